#!/bin/sh
# Lists the module's exported (defined, dynamic) symbols and compares them with
# the five names the host looks up.
set -eu
module=$1
actual=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
expected=$(printf '%s\n' Create_Plugin GetCategory GetPluginID GetPluginName Release_Plugin)
if [ "$actual" != "$expected" ]; then
  echo "exports of $module differ:"
  echo "--- expected"; echo "$expected"
  echo "--- actual"; echo "$actual"
  exit 1
fi
echo "exports: $(echo $actual)"
