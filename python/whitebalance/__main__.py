"""``python -m whitebalance``: wb_host's command line, the same options,
messages and exit statuses (``python -m whitebalance --help``).

It runs the ``wb_host`` program that came with the package: beside it (a pip
install), beside the module it loads (a build folder), else the one on PATH
(the Debian package ``whitebalance``), with the package's module unless
``--module`` is given.
"""

from __future__ import annotations

import os
import shutil
import sys
from typing import Optional, Sequence


def find_wb_host() -> Optional[str]:
    """The wb_host that goes with this package, or None."""
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [os.path.join(here, "wb_host")]
    try:
        from . import module_path
    except ImportError:  # the module cannot be loaded: wb_host says why
        pass
    else:
        candidates.append(os.path.join(os.path.dirname(os.path.realpath(module_path())),
                                       "wb_host"))
    for candidate in candidates:
        if os.access(candidate, os.X_OK):
            return candidate
    return shutil.which("wb_host")


def command(args: Sequence[str]) -> list[str]:
    """The wb_host command line for `args`: the module the package loads is
    wb_host's too, unless `args` names one."""
    program = find_wb_host()
    if program is None:
        raise FileNotFoundError("python -m whitebalance: no wb_host beside the package nor on "
                                "PATH (install the package whitebalance, or pip install it)")
    if any(a == "--module" or a.startswith("--module=") for a in args):
        return [program, *args]
    chosen = os.environ.get("WHITEBALANCE_MODULE") or _package_module()
    return [program, "--module", chosen, *args] if chosen else [program, *args]


def _package_module() -> Optional[str]:
    """The module the package loads, or None when it cannot load one (wb_host
    then looks for its own and says why it finds none)."""
    try:
        from . import module_path
    except ImportError:
        return None
    return module_path()


def main(args: Sequence[str]) -> int:
    try:
        argv = command(args)
    except FileNotFoundError as e:
        print(e, file=sys.stderr)
        return 127
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(argv[0], argv)  # wb_host's own process: its messages, signals and status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
