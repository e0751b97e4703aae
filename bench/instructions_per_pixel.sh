#!/usr/bin/env bash
# Instructions a pixel of each method's fast version (both passes, one call),
# per kernel set, under Valgrind: callgrind counts only inside
# wb::RunFastMethod (--toggle-collect), so reading the photograph counts for
# nothing, and the count is the same on every run. Valgrind runs the baseline
# and AVX2 sets, not AVX-512.
#
#   bench/instructions_per_pixel.sh [BUILD_DIR] [--random]
#   WB_MODES="4 99" WB_SETS="avx2" bench/instructions_per_pixel.sh build
set -euo pipefail
build=${1:-build}
image=${2:-}
modes=${WB_MODES:-"0 1 2 3 4 5 6 7 99"}
sets=${WB_SETS:-"baseline avx2"}
tool=$build/bin/wb_call_count

count() {  # instructions inside wb::RunFastMethod in one call
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --toggle-collect='wb::RunFastMethod*' --callgrind-out-file="$out" \
    "$tool" "$@" >/dev/null 2>&1
  sed -n 's/^totals: *//p' "$out"
  rm -f "$out"
}

printf '| mode |'; for s in $sets; do printf ' %s |' "$s"; done; printf '\n|---|'
for s in $sets; do printf -- '---:|'; done; printf '\n'
for m in $modes; do
  printf '| %s |' "$m"
  for s in $sets; do
    pixels=$("$tool" "$m" "$s" $image | sed -n 's/ pixels//p')
    awk -v n="$(count "$m" "$s" $image)" -v p="$pixels" 'BEGIN { printf " %.1f |", n / p }'
  done
  printf '\n'
done
