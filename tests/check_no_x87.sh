#!/bin/sh
# Disassembles object files and fails on any x87 arithmetic, whose 80-bit
# intermediates would round differently from SSE2 doubles. What is exact stays
# allowed: loads and stores (fld, fstp; the 32-bit calling convention returns
# a double in st(0)), comparisons, and conversions between integers and
# doubles (fild, fistp: 32-bit code has no SSE2 instruction for 64-bit
# integers).
#   check_no_x87.sh OBJDUMP "OBJECT;OBJECT;..." ["OBJECT;..."]
set -eu
objdump=$1
shift
objects=$(echo "$@" | tr ';' ' ')
[ -n "$objects" ] || { echo "no objects given"; exit 1; }
# objdump -d rows: "  addr:<TAB>mnemonic operands", after "addr <function>:".
found=$("$objdump" -d --no-show-raw-insn $objects |
  awk -F '\t' '
    / file format / { file = $0; sub(/: +file format.*/, "", file) }
    /^[0-9a-f]+ <.*>:$/ { function_name = $0 }
    /^ *[0-9a-f]+:\t/ {
      split($2, w, " ")
      if (w[1] ~ /^f(add|sub|mul|div|iadd|isub|imul|idiv|sqrt|prem|rndint|scale|2xm1|yl2x|ptan|patan|sin|cos|chs|abs)/)
        print file ": " function_name " " $0
    }')
if [ -n "$found" ]; then
  echo "x87 arithmetic in the module code:"
  echo "$found" | head -40
  exit 1
fi
echo "no x87 arithmetic in: $(echo $objects | wc -w) objects"
