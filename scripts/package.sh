#!/usr/bin/env bash
# Makes the release packages into dist/ (or $WB_DIST_DIR), each in a build
# folder of its own:
#
#   bash scripts/package.sh win32   dist/WhiteBalance-VERSION-win32.zip
#   bash scripts/package.sh deb     dist/whitebalance_VERSION_ARCH.deb (and
#                                   python3-whitebalance_VERSION_ARCH.deb)
#   bash scripts/package.sh         both
#
# Further arguments go to cmake when it configures. The zip's times are
# SOURCE_DATE_EPOCH, by default the time of the commit the checkout is at: one
# commit gives the same DLL and the same zip, byte for byte, wherever it is
# built. What the compiler says goes to a log, shown when something fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${WB_DIST_DIR:-$root/dist}
say() { echo "package.sh: $*"; }

kinds=(win32 deb)
case "${1:-}" in
  win32 | deb) kinds=("$1"); shift ;;
  all) shift ;;
  -* | "") ;;
  *) echo "usage: scripts/package.sh [win32|deb|all] [CMAKE-ARGUMENT]..." >&2; exit 2 ;;
esac

if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$epoch
fi

# Runs a step with its output in a log; on failure shows the log's end.
logged() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    say "failed; the whole log is $log"
    exit 1
  fi
}

lists=(base package)
for kind in "${kinds[@]}"; do
  case $kind in win32) lists+=(windows) ;; deb) lists+=(host python) ;; esac
done
"$root/scripts/setup.sh" --quiet "${lists[@]}"
mkdir -p "$dist"

for kind in "${kinds[@]}"; do
  case $kind in
    win32)
      build=${WB_PACKAGE_WIN32_BUILD_DIR:-$root/build-package-win32}
      mkdir -p "$build"
      log=$build/package.log
      : >"$log"
      rm -f "$build"/WhiteBalance-*-win32.zip
      say "building WhiteBalance.dll in $build"
      logged "$log" cmake -S "$root" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DWB_BUILD_HOST=OFF -DWB_BUILD_TESTS=OFF \
        -DWB_BUILD_BENCH=OFF "$@"
      logged "$log" cmake --build "$build" -j 2 --target win32_zip
      for zip in "$build"/WhiteBalance-*-win32.zip; do
        cp -f "$zip" "$dist/"
        say "made $dist/$(basename "$zip")"
      done
      ;;
    deb)
      build=${WB_PACKAGE_BUILD_DIR:-$root/build-package}
      mkdir -p "$build"
      log=$build/package.log
      : >"$log"
      say "building wb_host and the module in $build"
      logged "$log" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX=/usr -DWB_BUILD_TESTS=OFF -DWB_BUILD_BENCH=OFF "$@"
      logged "$log" cmake --build "$build" -j 2
      rm -f "$build"/*.deb
      logged "$log" cpack --config "$build/CPackConfig.cmake" -B "$build"
      for deb in "$build"/*.deb; do
        cp -f "$deb" "$dist/"
        say "made $dist/$(basename "$deb")"
      done
      ;;
  esac
done
