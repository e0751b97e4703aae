#!/usr/bin/env bash
# Times, on a 24-megapixel picture (coffee.png scaled to 6000 x 4000 inside
# GIMP), GIMP's own Colors > Auto > White Balance against the plug-in with a
# method (3 unless given), twice each, each call as GIMP runs it (the probe
# plug-in gimp/tests/probe.cpp measures). Uses the native build (build/ or
# $WB_BUILD_DIR) and a GIMP profile of its own in its gimp-time/ folder.
#
#   bash gimp/tests/time_filters.sh [METHOD]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_BUILD_DIR:-$root/build}
method=${1:-3}
cmake --build "$build" -j 2 --target wb_gimp wb_gimp_probe WhiteBalance >/dev/null
work=$build/gimp-time
rm -rf "$work"
mkdir -p "$work/system/plug-ins"
system_plugins=$(pkg-config --variable=gimplibdir gimp-2.0)/plug-ins
for plugin in script-fu file-png; do ln -s "$system_plugins/$plugin" "$work/system/plug-ins/$plugin"; done
ln -s "$build/gimp-probe/wb-probe" "$work/system/plug-ins/wb-probe"
GIMP2_PLUGINDIR=$work/system GIMP2_DIRECTORY=$work/profile \
  bash "$root/scripts/install-gimp-plugin.sh" "$build" >"$work/install.log"
GIMP2_PLUGINDIR=$work/system GIMP2_DIRECTORY=$work/profile \
  gimp-console-2.10 --no-interface --no-data --no-fonts \
  -b "(begin (load \"$root/tests/gimp_batch.scm\") (wb-time \"$root/tests/data/coffee.png\" 6000 4000 $method))" \
  -b '(gimp-quit 0)' </dev/null 2>&1 | grep -o 'wb-check: time .*'
