#!/usr/bin/env bash
# The concurrency tests built with ThreadSanitizer in build-tsan/ (module
# included): many Process calls at once on several threads, and objects made
# and released from several threads. Any data race report fails the stage.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_TSAN_BUILD_DIR:-$root/build-tsan}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWB_BUILD_HOST=OFF \
  -DWB_SANITIZE=thread >/dev/null
cmake --build "$build" -j 2 --target wb_concurrency_tests WhiteBalance

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$build/bin/wb_concurrency_tests"
