"""A user's script with type hints, checked by `mypy --strict` in the Python
stage (scripts/test.d/60-python.sh): the package's hints must let a careful
user's code through. Not a pytest module; it runs as a script too."""

from __future__ import annotations

import sys
from pathlib import Path

import numpy as np
import numpy.typing as npt

import whitebalance
import whitebalance.dask


def correct(image: npt.NDArray[np.uint8], name: str) -> npt.NDArray[np.uint8]:
    chosen: whitebalance.Method = next(m for m in whitebalance.methods() if m.short_name == name)
    fixed = whitebalance.apply(image, chosen, order="BGR")
    return whitebalance.apply(fixed, 3, out=fixed)


def write(source: Path) -> str | None:
    try:
        done: whitebalance.ProcessedFile = whitebalance.process_file(source, method="grey-world",
                                                                     quality=90)
    except FileNotFoundError as e:
        print(e, file=sys.stderr)
        return None
    except whitebalance.RequestError as e:
        print(e.message, e.status, file=sys.stderr)
        return None
    return done.output


def failed(folder: str) -> list[str]:
    records: list[whitebalance.dask.FileRecord] = whitebalance.dask.process_files(
        folder, "modified-grey", progress=False)
    return [r.source for r in records if r.error is not None]


if __name__ == "__main__":
    stack = np.zeros((2, 4, 5, 3), np.uint8)
    print(correct(stack, "grey-world").shape, whitebalance.__version__)
