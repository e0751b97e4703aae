#!/bin/sh
# A Windows module may import only from DLLs that every Windows has: the
# kernel and the C run time. Anything else (libgcc_s_*.dll, libstdc++-6.dll,
# libwinpthread-1.dll) would have to be shipped beside it.
#   check_imports.sh MODULE.dll OBJDUMP
set -eu
module=$1
objdump=$2
allowed='^(kernel32|msvcrt)\.dll$'
dlls=$("$objdump" -p "$module" | awk '/DLL Name:/ {print $3}' | sort -u)
if [ -z "$dlls" ]; then
  echo "no import table found in $module"
  exit 1
fi
bad=$(echo "$dlls" | tr 'A-Z' 'a-z' | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
  echo "$module imports from DLLs that Windows does not have:"
  echo "$bad"
  exit 1
fi
echo "imports from: $(echo $dlls)"
