#!/usr/bin/env bash
# The whole suite once more with an engine whose Process runs the plain version
# of every method (WB_PLAIN_ONLY=ON): the reference passes the same tests as
# the fast versions do. The same build keeps the fast versions to their
# baseline paths (WB_BASELINE_ISA=ON: SSE2, no AVX2/AVX-512), so that the
# differential tests compare those with the plain versions too.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_BUILD_DIR:-$root/build}-plain
WB_BUILD_DIR=$build "$root/scripts/build.sh" -DWB_PLAIN_ONLY=ON -DWB_BASELINE_ISA=ON
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
