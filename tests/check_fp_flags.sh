#!/bin/sh
# Every compiled source of a 32-bit x86 build carries the floating-point flags
# that make results bit-exact: SSE2 arithmetic instead of x87, no fused
# multiply-add contraction, stack realignment for 4-byte aligned callers, and
# nothing that lets the compiler reassociate.
#   check_fp_flags.sh compile_commands.json
set -eu
db=$1
[ -s "$db" ] || { echo "no compilation database at $db"; exit 1; }
awk '
  /"command":/ {
    n++
    missing = ""
    split("-msse2 -mfpmath=sse -mstackrealign -ffp-contract=off -fno-fast-math", need, " ")
    for (i in need) if (index($0, " " need[i] " ") == 0) missing = missing " " need[i]
    if ($0 ~ /-ffast-math|-Ofast|-mfpmath=387|-mfpmath=both|-ffp-contract=fast|-funsafe-math/)
      missing = missing " (and a forbidden flag)"
    if (missing != "") { bad++; print "missing" missing ": " $0 }
  }
  END {
    if (n == 0) { print "no compile commands"; exit 1 }
    if (bad) exit 1
    print n " compile commands carry the floating-point flags"
  }' "$db"
