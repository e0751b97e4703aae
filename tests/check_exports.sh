#!/bin/sh
# Lists the module's exported names and compares them with the five names the
# host looks up.
#   check_exports.sh MODULE.so              ELF: defined dynamic symbols (nm -D)
#   check_exports.sh MODULE.dll OBJDUMP     PE: the export name table (objdump -p)
set -eu
module=$1
objdump=${2-}
if [ -n "$objdump" ]; then
  # The name table follows the line "[Ordinal/Name Pointer] Table" and its
  # rows read "[   0] Create_Plugin"; a blank line ends it.
  actual=$("$objdump" -p "$module" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ {in_table = 1; next}
         in_table && NF == 0 {in_table = 0}
         in_table {print $NF}' | sort)
else
  actual=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
fi
expected=$(printf '%s\n' Create_Plugin GetCategory GetPluginID GetPluginName Release_Plugin)
if [ "$actual" != "$expected" ]; then
  echo "exports of $module differ:"
  echo "--- expected"; echo "$expected"
  echo "--- actual"; echo "$actual"
  exit 1
fi
echo "exports: $(echo $actual)"
