#!/usr/bin/env bash
# Builds the Process fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and fuzzes for a bounded time
# (WB_FUZZ_SECONDS, default 60) starting from the committed seeds in
# fuzz/corpus/. New inputs go to build-fuzz/corpus/, never to the seeds. Any
# finding (crash, sanitizer report, failed check, hang) fails the stage and
# leaves the input in build-fuzz/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${WB_FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWB_BUILD_TESTS=OFF -DWB_BUILD_HOST=OFF -DWB_BUILD_FUZZ=ON \
  -DWB_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$build" -j 2 --target wb_fuzz_process

mkdir -p "$build/corpus" "$build/findings"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/bin/wb_fuzz_process" -max_total_time="$seconds" -timeout=10 -max_len=2048 \
  -print_final_stats=1 -artifact_prefix="$build/findings/" \
  "$build/corpus" "$root/fuzz/corpus"
