#!/usr/bin/env bash
# The kernel-set suites of the native tests on processors that have no more
# than a set needs, under user-mode QEMU: a model with AVX2 and no AVX-512,
# and one with SSE2 and no AVX. The build machine may have every set, so its
# own run cannot show that a row uses nothing beyond its set (one AVX-512
# instruction in the AVX2 row dies here with an illegal instruction) or that
# detection finds exactly the sets a processor has (WB_EXPECTED_KERNEL_SETS:
# KernelSets.AreExactlyThoseTheRunExpects). Small images only
# (WB_SMALL_IMAGES), the two models side by side: a few minutes on two cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_BUILD_DIR:-$root/build}

if [ "$(uname -m)" != x86_64 ]; then
  echo "25-cpu-models: not an x86-64 machine, nothing to emulate; skipped"
  exit 0
fi
cmake --build "$build" --target wb_tests -j "$(nproc)" >/dev/null

# Model, the sets it must find (best first), the sets whose rows to run.
# QEMU 7.2's TCG emulates AVX2 but no AVX-512: "max" is every feature it
# emulates. qemu64 has SSE3 beside SSE2, and nothing the sets look for.
models=(
  "max|avx2 baseline|avx2 baseline"
  "qemu64|baseline|baseline"
)
# Every suite parameterised by kernel set, and the detection tests, with the
# host's pixel-layout passes (qemu64 has no SSSE3: their word set runs
# there); the suites whose images pass 2^24 pixels take minutes natively and
# are left out.
exclude='*MoreThanTwoTo24Pixels*:*PastTwoTo24Pixels*'

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for entry in "${models[@]}"; do
  IFS='|' read -r model expected sets <<<"$entry"
  filter='KernelSets.*:PixelLayouts.*'
  for set in $sets; do filter+=":KernelSets/*/$set"; done
  (
    WB_SMALL_IMAGES=1 WB_EXPECTED_KERNEL_SETS="$expected" \
      qemu-x86_64 -cpu "$model" "$build/bin/wb_tests" --gtest_filter="$filter:-$exclude" \
      >"$logs/$model.log" 2>&1
  ) &
  pids+=("$!")
done

failed=0
i=0
for entry in "${models[@]}"; do
  model=${entry%%|*}
  if wait "${pids[$i]}"; then
    echo "-- $model: $(grep -c '^\[       OK \]' "$logs/$model.log") tests passed" \
         "($(grep -m1 'kernel sets tested here' "$logs/$model.log"))"
  else
    echo "-- $model: FAILED (exit status $?)"
    grep -v "TCG doesn't support" "$logs/$model.log" | tail -40
    failed=1
  fi
  i=$((i + 1))
done
exit "$failed"
