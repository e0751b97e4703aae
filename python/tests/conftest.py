"""Shared fixtures: the wb_host that runs the same module, and the photographs."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import whitebalance

DATA = Path(__file__).resolve().parents[2] / "tests" / "data"
PHOTOS = ["astronaut.png", "coffee.png"]


def find_wb_host():
    """$WB_HOST, else the wb_host beside the module in use (a build folder),
    else the one on PATH."""
    given = os.environ.get("WB_HOST")
    if given:
        return os.path.abspath(given) if os.sep in given else given
    beside = Path(os.path.realpath(whitebalance.module_path())).parent / "wb_host"
    if beside.exists():
        return str(beside)
    return shutil.which("wb_host")


@pytest.fixture(scope="session")
def wb_host():
    path = find_wb_host()
    if not path:
        pytest.fail("no wb_host to compare with: set WB_HOST")
    return path


@pytest.fixture(scope="session")
def run_host(wb_host):
    """run_host(*args): runs wb_host with the module the package uses."""

    def run(*args, check=True):
        result = subprocess.run([wb_host, "--module", whitebalance.module_path(), *map(str, args)],
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"wb_host {args} exited {result.returncode}: {result.stderr}")
        return result

    return run


def read_rgb(path):
    """The pixels of a picture as an H x W x C uint8 array (RGB or RGBA)."""
    with Image.open(path) as image:
        return np.asarray(image).copy()
