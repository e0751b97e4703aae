"""Builds the Python package's extension and the plug-in module with CMake.

`pip install --no-build-isolation .` (see pyproject.toml) lands here: the
project is configured in build-pip/cmake for the running Python, the targets
_whitebalance, WhiteBalance and wb_host are built, and all three go into the
package: the module in the package's folder module/ (where the extension
looks for it first, and where Python does not take it for a submodule), and
wb_host beside the extension (`python -m whitebalance` runs it, with the
package's module).
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
(ROOT / "build-pip").mkdir(exist_ok=True)  # setup.cfg's egg_base


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(WhiteBalance VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = ROOT / "build-pip" / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPYTHON_EXECUTABLE={sys.executable}", "-DWB_BUILD_PYTHON=ON",
                        "-DWB_BUILD_TESTS=OFF", "-DWB_BUILD_BENCH=OFF", "-DWB_BUILD_GIMP=OFF"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "-j", str(os.cpu_count() or 1),
                        "--target", "_whitebalance", "WhiteBalance", "wb_host"], check=True)
        built = build / "python" / "whitebalance"
        target = Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        extension = next(built.glob("_whitebalance*.so"))
        shutil.copy(extension, self.get_ext_fullpath(ext.name))
        (target / "module").mkdir(exist_ok=True)
        shutil.copy(build / "bin" / "WhiteBalance.so", target / "module" / "WhiteBalance.so")
        shutil.copy(build / "bin" / "wb_host", target / "wb_host")


setup(
    version=version(),
    packages=["whitebalance"],
    package_dir={"": "python"},
    package_data={"whitebalance": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("whitebalance._whitebalance", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
