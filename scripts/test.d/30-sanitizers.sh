#!/usr/bin/env bash
# The whole native test suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (with float-to-integer overflow checks) in
# build-asan/. Nothing recovers: the first report ends the test that made it,
# and so fails the stage.
# The large-image test is left to the plain native build (its 2 GB image would
# be slow under instrumentation and adds nothing the small sizes do not).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_ASAN_BUILD_DIR:-$root/build-asan}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWB_BUILD_HOST=ON \
  -DWB_SANITIZE=address,undefined,float-cast-overflow >/dev/null
cmake --build "$build" -j 2

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
ASAN_OPTIONS+=:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j 2 -LE large
