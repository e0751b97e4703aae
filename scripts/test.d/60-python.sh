#!/usr/bin/env bash
# The Python package: builds it in the native build folder (build/python/,
# with wb_host beside the module), then runs its pytest suite
# (python/tests) with Debian's Python against the module and the wb_host of
# that build. pytest exits 5 when it collects no tests: that is a failure
# here, not a pass. Then Debian's mypy --strict on the package and on a
# typed user's script (python/tests/typed_use.py), and a script its hints
# must refuse. Last, `pip install --no-build-isolation --no-index .`
# into a virtual environment that sees Debian's packages (offline: nothing
# is fetched), and the installed package imported from outside the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_BUILD_DIR:-$root/build}
python=/usr/bin/python3

"$root/scripts/setup.sh" --quiet python
cmake -S "$root" -B "$build" -DWB_BUILD_PYTHON=ON >/dev/null
cmake --build "$build" -j 2 --target whitebalance_python wb_host
[ -d "$build/python/whitebalance" ] ||
  { echo "60-python: the package was not built (see cmake's 'Python package' line)" >&2; exit 1; }

status=0
(
  cd "$build/python"
  PYTHONPATH=$build/python${PYTHONPATH:+:$PYTHONPATH} WB_HOST=$build/bin/wb_host \
    WHITEBALANCE_MODULE= "$python" -m pytest -p no:cacheprovider -q "$root/python/tests"
) || status=$?
case $status in
  0) ;;
  5) echo "60-python: pytest collected no tests" >&2; exit 1 ;;
  *) echo "60-python: pytest failed (exit $status)" >&2; exit 1 ;;
esac

# The package's type hints, strict, and as a user's typed script meets them.
(
  cd "$build/python"
  "$python" -m mypy --strict --cache-dir=/dev/null -p whitebalance
  "$python" -m mypy --strict --cache-dir=/dev/null "$root/python/tests/typed_use.py"
  wrong=$(mktemp -d "${TMPDIR:-/tmp}/wb-mypy.XXXXXX")
  trap 'rm -rf "$wrong"' EXIT
  printf '%s\n' 'import numpy as np, whitebalance' \
    'whitebalance.apply(np.zeros((1, 1, 3), np.uint8), 3, order="RGBA")' > "$wrong/wrong.py"
  if "$python" -m mypy --strict --cache-dir=/dev/null "$wrong/wrong.py" > "$wrong/out" 2>&1; then
    echo "60-python: mypy took order=\"RGBA\"" >&2; exit 1
  fi
  grep -q 'Literal' "$wrong/out" || { cat "$wrong/out" >&2; exit 1; }
) || { echo "60-python: mypy --strict failed" >&2; exit 1; }
echo "60-python: mypy --strict: the package and a typed user's script"

venv=$(mktemp -d "${TMPDIR:-/tmp}/wb-pip.XXXXXX")
trap 'rm -rf "$venv"' EXIT
"$python" -m venv --system-site-packages "$venv"
(cd "$root" && "$venv/bin/pip" install --no-build-isolation --no-index --quiet .) ||
  { echo "60-python: pip install failed" >&2; exit 1; }
(
  cd "$venv"
  env -u PYTHONPATH -u WHITEBALANCE_MODULE "$venv/bin/python" - "$venv" "$root/tests/data/small.png" <<'PYTHON'
import os, sys
import numpy as np
import whitebalance
from PIL import Image

venv, photo = sys.argv[1:]
assert whitebalance.__file__.startswith(venv), whitebalance.__file__
# The module came with it, in the package's folder module/.
assert whitebalance.module_path() == os.path.join(os.path.dirname(whitebalance.__file__),
                                                  "module", "WhiteBalance.so"), \
    whitebalance.module_path()
image = np.asarray(Image.open(photo).convert("RGB")).copy()
assert whitebalance.apply(image, 3).shape == image.shape
PYTHON
  # The command line came with it: wb_host beside the extension.
  env -u PYTHONPATH -u WHITEBALANCE_MODULE PATH=/usr/bin:/bin "$venv/bin/python" -m whitebalance --list |
    grep -q modified-grey
) || { echo "60-python: the package pip installed does not work" >&2; exit 1; }
echo "60-python: pip installed the package offline; it imports and runs outside the tree"
