#!/usr/bin/env bash
# Instructions a pixel of each method's fast version (both passes, one call),
# per kernel set, under cachegrind: the count of two calls less that of one,
# over the pixels, so that reading the photograph counts for nothing.
# Valgrind runs the baseline and AVX2 sets, not AVX-512.
#
#   bench/instructions_per_pixel.sh [BUILD_DIR] [--random]
#   WB_MODES="4 99" WB_SETS="avx2" bench/instructions_per_pixel.sh build
set -euo pipefail
build=${1:-build}
image=${2:-}
modes=${WB_MODES:-"0 1 2 3 4 5 6 7 99"}
sets=${WB_SETS:-"baseline avx2"}
tool=$build/bin/wb_call_count

refs() {  # instructions of a run of wb_call_count with the given arguments
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$tool" "$@" 2>&1 |
    sed -n 's/.*I *refs: *//p' | tr -d ,
}

printf '| mode |'; for s in $sets; do printf ' %s |' "$s"; done; printf '\n|---|'
for s in $sets; do printf -- '---:|'; done; printf '\n'
for m in $modes; do
  printf '| %s |' "$m"
  for s in $sets; do
    pixels=$("$tool" "$m" "$s" $image | sed -n 's/ pixels//p')
    one=$(refs "$m" "$s" $image --calls 1)
    two=$(refs "$m" "$s" $image --calls 2)
    awk -v a="$one" -v b="$two" -v p="$pixels" 'BEGIN { printf " %.1f |", (b - a) / p }'
  done
  printf '\n'
done
