#!/bin/sh
# Each kernel unit (engine/fast/kernels/<set>.cpp) is compiled for its own
# instruction set, and so is every inline function it emits. If two units
# emitted the same inline function (a weak symbol), the linker would keep one
# copy for both, and the baseline could end up calling code built for AVX-512.
# So a kernel unit must define no weak code symbol: fails on any. (Weak data
# is no such risk; instrumented builds emit one, the exception personality
# pointer DW.ref.__gxx_personality_v0.)
#   check_kernel_units.sh NM "OBJECT;OBJECT;..."
set -eu
nm=$1
shift
objects=$(echo "$@" | tr ';' ' ')
count=0
failed=0
for object in $objects; do
  case "$object" in
    */kernels/*) ;;
    *) continue ;;
  esac
  count=$((count + 1))
  weak=$("$nm" -C --defined-only "$object" | awk '$2 ~ /^[Ww]$/')
  if [ -n "$weak" ]; then
    echo "$object defines weak code (shared with other units):"
    echo "$weak" | head -20
    failed=1
  fi
done
[ "$count" -gt 0 ] || { echo "no kernel units among the objects"; exit 1; }
[ "$failed" -eq 0 ] || exit 1
echo "no weak code in $count kernel units"
