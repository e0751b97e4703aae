#!/usr/bin/env bash
# The whole suite once more with an engine whose Process runs the plain version
# of every method (WB_PLAIN_ONLY=ON): the reference passes the same tests as
# the fast versions do. (The differential tests run every kernel set the
# processor supports against the plain versions in every build.)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_BUILD_DIR:-$root/build}-plain
WB_BUILD_DIR=$build "$root/scripts/build.sh" -DWB_PLAIN_ONLY=ON
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
