#!/usr/bin/env bash
# The Python package: builds it in the native build folder (build/python/,
# with wb_host beside the module), then runs its pytest suite
# (python/tests) with Debian's Python against the module and the wb_host of
# that build. pytest exits 5 when it collects no tests: that is a failure
# here, not a pass.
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
