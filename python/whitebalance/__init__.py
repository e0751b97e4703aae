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

import operator
import os
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Literal, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _whitebalance

__all__ = ["Method", "methods", "apply", "module_path", "process_file", "ProcessedFile",
           "ProcessError", "RequestError", "OutputExistsError", "InputNotFoundError",
           "__version__"]

# The version of the package, the extension and the module it comes with (the
# project's version; a test holds it to the build's).
__version__ = "1.0.0"

PathLike = Union[str, "os.PathLike[str]"]
Order = Literal["RGB", "BGR"]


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


# A method as apply and process_file take it: a number, a short name or a
# label, or one of the Method objects that methods() returns.
MethodSpec = Union[int, str, Method]


def methods() -> list[Method]:
    """Every method the module offers: its list, then the unlisted one.

    Each is a :class:`Method` (number, short name, label, hint, whether it is
    experimental, whether the module's list shows it), in the order and with
    the names of ``wb_host --list``.
    """
    return [Method(*row) for row in _whitebalance.methods()]


def module_path() -> str:
    """The path of the plug-in module in use.

    It is ``$WHITEBALANCE_MODULE`` when that is set, else
    ``module/WhiteBalance.so`` in the package when there is one (a build
    folder, a pip install), else the installed module.
    """
    return _whitebalance.module_path()


def _method_value(method: Any) -> Union[int, str]:
    """`method` as the extension takes it: a Method by its number."""
    return method.number if isinstance(method, Method) else method


def _check_method(method: Any) -> int:
    """The number of `method`; a one-line ValueError when it is unknown, a
    TypeError when it is neither a number, a str nor a Method."""
    return _whitebalance.resolve_method(_method_value(method))


# What apply takes and gives: uint8 arrays.
Image = npt.NDArray[np.uint8]


def _order(order: Any) -> str:
    if not isinstance(order, str):
        raise TypeError(f"order must be 'RGB' or 'BGR' (a str), not {type(order).__name__}")
    return order.upper()


def apply(image: Image, method: MethodSpec, *, order: Order = "RGB",
          out: Optional[Image] = None) -> Image:
    """White-balance an 8-bit colour image by one of the module's methods.

    Parameters
    ----------
    image:
        A ``numpy.uint8`` array of shape (height, width, 3) or (height, width,
        4), its rows' pixels and each pixel's channels side by side; its rows
        may lie apart, as in a crop (``rgb[10:100, 10:100]``), which is taken
        as it is. Or a stack of such images, (count, height, width, 3 or 4):
        each image of a stack is corrected on its own (its own statistics),
        several at once in threads. It is not changed (unless it is also
        ``out``).
    method:
        A number (``3``), a short name (``"modified-grey"``) or a label
        (``"RGB Modified Grey"``), as ``wb_host -m`` takes them, or one of
        the :class:`Method` objects :func:`methods` returns.
    order:
        ``"RGB"`` (PIL, imageio, scikit-image) or ``"BGR"`` (OpenCV), in any
        case: the order of the first three channels. A fourth channel is kept
        as it was.
    out:
        An array to write the result into instead of a new one: writable,
        uint8, of the image's shape and laid out as ``image`` may be (a crop
        of a larger array too). It may be ``image`` itself, to correct in
        place.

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
        A shape other than (height, width, 3 or 4), an array whose pixels or
        channels are not side by side (a step along a row, reversed or
        repeated rows, Fortran order), a read-only ``out``, an ``out`` of another shape or
        overlapping ``image`` without being it, an unknown method, or an
        ``order`` other than "RGB" and "BGR". ``out`` is left untouched.

    The module runs without the GIL, so threads over many images use every
    core. Images in the module's own layout (4 channels, ``order="BGR"``:
    OpenCV's BGRA) go to the module as they are; any other layout is
    converted on the way in and out.
    """
    number_or_name = _method_value(method)
    order_text = _order(order)
    if isinstance(image, np.ndarray) and image.ndim == 4:
        return _apply_stack(image, number_or_name, order_text, out)
    return _whitebalance.apply(image, number_or_name, order=order_text, out=out)


def _apply_stack(images: Image, method: Union[int, str], order: str,
                 given: Optional[Image]) -> Image:
    """apply on each image of a stack (count, height, width, channels), in
    threads (the extension runs without the GIL)."""
    _check_method(method)
    if given is None:
        out: Image = np.empty(images.shape, np.uint8)
    elif not isinstance(given, np.ndarray) or given.shape != images.shape:
        shape = getattr(given, "shape", type(given).__name__)
        raise ValueError(f"out has shape {shape}; it must have the stack's shape {images.shape}")
    else:
        out = given
    if len(images) == 0:
        return out
    # The first image alone: a refusal (dtype, layout, a read-only out) comes
    # before any other image is written.
    _whitebalance.apply(images[0], method, order=order, out=out[0])
    rest = range(1, len(images))
    with ThreadPoolExecutor(max_workers=min(len(rest) or 1, os.cpu_count() or 1)) as pool:
        list(pool.map(lambda i: _whitebalance.apply(images[i], method, order=order, out=out[i]),
                      rest))
    return out


class ProcessedFile(NamedTuple):
    """What :func:`process_file` wrote."""

    source: str
    """The input file, as given."""
    output: str
    """The file written."""
    width: int
    height: int
    notes: list[str]
    """Remarks that did not stop the work, as wb_host prints them after
    "note:" (samples written at 8 bits, metadata the output format cannot
    hold, a contact sheet's first page)."""
    message: str
    """The line wb_host prints for it: "IN -> OUT (WxH, method)"."""


class ProcessError(Exception):
    """A file that :func:`process_file` did not write, with wb_host's message.

    ``status`` is the exit status wb_host gives for the same call (1: the
    input could not be read or the output not written; 2 and 4 are the
    subclasses below), ``source`` and ``output`` the files concerned (output
    is ``None`` when the call was refused before any file was named).
    """

    def __init__(self, message: str, status: int, source: str, output: Optional[str]):
        super().__init__(message)
        self.message = message
        self.status = status
        self.source = source
        self.output = output


class RequestError(ProcessError, ValueError):
    """The request itself is wrong and nothing was done (wb_host's status 2):
    an unknown method, a bad output pattern, an output that is the input, a
    number out of its range."""


class OutputExistsError(ProcessError, FileExistsError):
    """The output exists and ``overwrite`` is False: it was kept, and the
    input was not processed (wb_host's status 4)."""

    def __str__(self) -> str:
        return self.message


class InputNotFoundError(ProcessError, FileNotFoundError):
    """The input file does not exist (wb_host's status 1)."""

    def __str__(self) -> str:
        return self.message


# wb_host's status for a refused request, as the library gives it.
_REFUSED = _whitebalance.exit_statuses()[1]

# The library's names for how a file ended, as the exception each raises.
_FILE_ERRORS: dict[str, type[ProcessError]] = {
    "kept": OutputExistsError,
    "not-found": InputNotFoundError,
    "failed": ProcessError,
}


def _path_text(path: PathLike, what: str) -> str:
    text = os.fspath(path)
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str or an os.PathLike of str, not {type(path).__name__}")
    if text in ("", "-"):
        raise ValueError(f"{what} is {text!r}; process_file reads and writes files only "
                         "(no built-in sample, no standard input or output)")
    return text


def _number(value: Optional[int], what: str) -> int:
    """An integer argument as the library takes it (None: 0, the default);
    its range is the library's to check."""
    if value is None:
        return 0
    if isinstance(value, bool):
        raise TypeError(f"{what} must be a number, not bool {value!r}")
    return operator.index(value)


def process_file(src: PathLike, dst: Optional[PathLike] = None,
                 method: Optional[MethodSpec] = None, *, overwrite: bool = False,
                 quality: int = 92, out_dir: Optional[PathLike] = None,
                 tile: Optional[int] = None, jobs: int = 0) -> ProcessedFile:
    """White-balance one image file as ``wb_host`` does, and write the result.

    This runs wb_host's own file pipeline: the same formats (PNG, JPEG,
    TIFF, WebP, GIF, HEIF...), the same metadata, frames and pages kept, the
    same safe writing (a temporary file renamed into place: never a
    half-written output, never a file you had replaced unless asked) and the
    same refusals, with the same messages. Equivalent to::

        wb_host [-m METHOD] [-o DST] [-d OUT_DIR] [-y] [-q QUALITY] SRC

    Parameters
    ----------
    src:
        The image file to read.
    dst:
        The file to write, or a pattern with ``{name}`` (the input's name
        without extension), ``{method}`` (short name), ``{n}`` (number) and
        ``{ext}`` (the input's extension); its extension sets the format.
        Default: ``{name}-{method}.{ext}`` beside the input (or in
        ``out_dir``), in the input's format.
    method:
        A number, short name, label or :class:`Method`, as for :func:`apply`
        (by keyword, or third after ``dst``). ``None``
        writes the contact sheet of every method instead (``{method}`` is
        then "sheet").
    overwrite:
        Replace an existing output (``-y``). An input is never replaced.
    quality:
        JPEG and WebP quality, 1 to 100.
    out_dir:
        The folder the output goes to, made when it is written (``-d``).
    tile:
        The largest tile side of a contact sheet (``--tile``), 16 to 4096.
    jobs:
        How many threads the file may use, 1 to 64 (0: one per processor):
        a contact sheet's methods, or a large JPEG decoded and coded in
        parts, side by side.

    Returns
    -------
    ProcessedFile
        The source, the output written, its size and any notes.

    Raises
    ------
    RequestError
        (a ``ValueError``) where wb_host refuses the request with status 2:
        an unknown method, a bad pattern, an output that would be the input,
        a quality, tile size or number of jobs out of its range.
    OutputExistsError
        (a ``FileExistsError``) where wb_host keeps an existing output
        (status 4).
    InputNotFoundError
        (a ``FileNotFoundError``) where the input does not exist (status 1).
    ProcessError
        where wb_host fails on the file otherwise (status 1): it cannot be
        read or the output cannot be written.
    TypeError, ValueError
        for arguments of the wrong kind (a ``method`` that is neither a
        number nor a str, ``"-"`` for standard input or output).
    IsADirectoryError
        ``src`` is a folder.

    The GIL is released while the file is processed.
    """
    if isinstance(dst, (int, Method)) and not isinstance(dst, bool):
        raise TypeError(f"dst is {dst!r}, a method: the method goes by keyword "
                        f"(method={dst!r}) or third, after dst (None for the default name)")
    source = _path_text(src, "src")
    if method is not None:
        try:
            method = _check_method(method)
        except ValueError as e:  # as wb_host refuses it, in apply's one line
            raise RequestError(str(e), _REFUSED, source, None) from None
    if os.path.isdir(source):
        raise IsADirectoryError(f"src {source!r} is a folder; process_file takes one file "
                                "(whitebalance.dask.process_files takes folders)")
    target = "" if dst is None else _path_text(dst, "dst")
    folder = "" if out_dir is None else _path_text(out_dir, "out_dir")
    run, status, refusal, files = _whitebalance.process_file(
        source, target, method, bool(overwrite), _number(quality, "quality"), folder,
        _number(tile, "tile"), _number(jobs, "jobs"))
    if refusal:
        error = RequestError if run == "refused" else ProcessError
        raise error(refusal.rstrip("\n"), status, source, None)
    (_, output, outcome, status, message, notes, width, height), = files
    if outcome == "written":
        return ProcessedFile(source, output, width, height, list(notes), message)
    raise _FILE_ERRORS[outcome](message, status, source, output)
