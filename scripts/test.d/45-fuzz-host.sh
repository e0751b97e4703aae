#!/usr/bin/env bash
# Builds the fuzz target for the host's image reading with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz-host/, and
# fuzzes for a bounded time (WB_FUZZ_HOST_SECONDS, default 45) starting from
# the committed seeds in fuzz/corpus-host/ (small files of every format the
# host reads). New inputs go to build-fuzz-host/corpus/, never to the seeds.
# Any finding (crash, sanitizer report, failed check, hang) fails the stage
# and leaves the input in build-fuzz-host/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_FUZZ_HOST_BUILD_DIR:-$root/build-fuzz-host}
seconds=${WB_FUZZ_HOST_SECONDS:-45}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWB_BUILD_TESTS=OFF -DWB_BUILD_HOST=ON -DWB_BUILD_BENCH=OFF -DWB_BUILD_FUZZ=ON \
  -DWB_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$build" -j 2 --target wb_fuzz_host_image

mkdir -p "$build/corpus" "$build/findings"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One decoding thread: findings reproduce, and the time goes to inputs.
export VIPS_CONCURRENCY=1
"$build/bin/wb_fuzz_host_image" -max_total_time="$seconds" -timeout=20 -max_len=8192 \
  -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$build/findings/" \
  "$build/corpus" "$root/fuzz/corpus-host"
