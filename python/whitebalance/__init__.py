"""White balance for NumPy arrays and image files.

The methods of the White Balance plug-in module, run through the module itself
(the same loader and the same bytes as ``wb_host`` and the GIMP plug-in):

>>> import numpy as np, whitebalance
>>> image = np.zeros((2, 3, 3), np.uint8)           # H x W x 3, RGB
>>> fixed = whitebalance.apply(image, "modified-grey")
>>> [m.short_name for m in whitebalance.methods()][:2]
['stretch', 'brightest']

``whitebalance.process_file`` runs wb_host's file pipeline on one picture,
and ``whitebalance.dask.process_files`` runs it over a collection on a Dask
cluster.
"""

from __future__ import annotations

from typing import NamedTuple, Optional, Union

import numpy as np

from . import _whitebalance

__all__ = ["Method", "methods", "apply", "module_path"]

MethodSpec = Union[int, str]


class Method(NamedTuple):
    """One method of the module, as ``wb_host --list`` shows it."""

    number: int
    """The value that selects it (0 to 7 in the module's list, 99 unlisted)."""
    short_name: str
    """The host's command-line name, e.g. ``"grey-world"``."""
    label: str
    """As the module's list shows it, e.g. ``"RGB Grey World"``."""
    hint: str
    """What it does to a photograph, in a line."""
    experimental: bool
    """True for the methods not to use on pictures you care about."""
    listed: bool
    """False for the method the module's list does not show (99)."""


def methods() -> list[Method]:
    """Every method the module offers: its list, then the unlisted one.

    Each is a :class:`Method` (number, short name, label, hint, whether it is
    experimental, whether the module's list shows it), in the order and with
    the names of ``wb_host --list``.
    """
    return [Method(*row) for row in _whitebalance.methods()]


def module_path() -> str:
    """The path of the plug-in module in use.

    It is ``$WHITEBALANCE_MODULE`` when that is set, else ``WhiteBalance.so``
    beside the extension when there is one, else the installed module.
    """
    return _whitebalance.module_path()


def apply(image: np.ndarray, method: MethodSpec, *, order: str = "RGB",
          out: Optional[np.ndarray] = None) -> np.ndarray:
    """White-balance an 8-bit colour image by one of the module's methods.

    Parameters
    ----------
    image:
        A C-contiguous ``numpy.uint8`` array of shape (height, width, 3) or
        (height, width, 4). It is not changed (unless it is also ``out``).
    method:
        A number (``3``), a short name (``"modified-grey"``) or a label
        (``"RGB Modified Grey"``), as ``wb_host -m`` takes them; see
        :func:`methods`.
    order:
        ``"RGB"`` (PIL, imageio, scikit-image) or ``"BGR"`` (OpenCV): the
        order of the first three channels. A fourth channel is kept as it was.
    out:
        An array to write the result into instead of a new one: writable,
        C-contiguous, uint8, of the image's shape. It may be ``image``
        itself, to correct in place.

    Returns
    -------
    numpy.ndarray
        ``out`` when given, else a new array.

    Raises
    ------
    TypeError
        ``image`` or ``out`` is not a NumPy array, or not of dtype uint8
        (nothing is converted: a 16-bit image is never reduced in silence), or
        ``method`` is neither a number nor a str.
    ValueError
        A shape other than (height, width, 3 or 4), an array that is not
        C-contiguous, a read-only ``out``, an ``out`` of another shape or
        overlapping ``image`` without being it, an unknown method, or an
        ``order`` other than "RGB" and "BGR". ``out`` is left untouched.

    The module runs without the GIL, so threads over many images use every
    core. Images in the module's own layout (4 channels, ``order="BGR"``:
    OpenCV's BGRA) go to the module as they are; any other layout is
    converted on the way in and out.
    """
    return _whitebalance.apply(image, method, order=order, out=out)
