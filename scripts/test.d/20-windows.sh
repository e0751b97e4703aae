#!/usr/bin/env bash
# The 32-bit Windows build: cross-compiles the module, the host program and the
# test programs with MinGW-w64 into build-win32/ (or $WB_WIN32_BUILD_DIR) and
# runs the whole suite there under Wine, in a Wine prefix inside that build
# tree. The digest test and the host test compare this build's output with the
# native build's (built first by scripts/test.sh, in $WB_BUILD_DIR or build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_WIN32_BUILD_DIR:-$root/build-win32}
native=${WB_BUILD_DIR:-$root/build}

cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DWB_BUILD_HOST=ON -DWB_BUILD_TESTS=ON \
  -DWB_NATIVE_BUILD_DIR="$native" >/dev/null
cmake --build "$build" -j 2

# A fresh machine has no Wine prefix: make it once, before the first test
# (it takes a while), rather than inside a test's time limit.
export WINEDEBUG=-all
"$build/wine-run.sh" --init
"$build/wine-run.sh" --start
trap '"$build/wine-run.sh" --stop' EXIT
ctest --test-dir "$build" --output-on-failure -j 2
