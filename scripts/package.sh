#!/usr/bin/env bash
# Makes the release packages into dist/ (or $WB_DIST_DIR), each in a build
# folder of its own:
#
#   bash scripts/package.sh win32   dist/WhiteBalance-VERSION-win32.zip
#   bash scripts/package.sh deb     dist/whitebalance_VERSION_ARCH.deb,
#                                   dist/whitebalance-gimp_VERSION_ARCH.deb,
#                                   dist/python3-whitebalance_VERSION_ARCH.deb and
#                                   their -dbgsym .ddeb (debug information)
#   bash scripts/package.sh         both
#
# It makes every package README promises, or fails and says which one it
# cannot make and why (the `promised` list below).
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

# The Debian packages README promises: NAME:WHAT IT HOLDS:WHAT IT NEEDS.
promised=(
  "whitebalance:wb_host and the module:WB_BUILD_HOST=ON"
  "whitebalance-gimp:the GIMP plug-in:libgimp2.0-dev (bash scripts/setup.sh gimp) and WB_BUILD_GIMP=ON"
  "python3-whitebalance:the Python package:python3-pybind11 and python3-numpy (bash scripts/setup.sh python) and WB_BUILD_PYTHON=ON"
)

# The package names a configured build folder makes (its CPack set-up).
configured_packages() {
  sed -n 's/^set(CPACK_DEBIAN_[A-Z0-9_]*_PACKAGE_NAME "\([^"]*\)")$/\1/p' "$1/CPackConfig.cmake"
}

# Fails unless the build folder makes every promised package.
check_promised() {
  local build=$1 log=$2 made entry name what needs
  made=$(configured_packages "$build")
  for entry in "${promised[@]}"; do
    IFS=: read -r name what needs <<<"$entry"
    if ! grep -qx -- "$name" <<<"$made"; then
      say "cannot make the package $name ($what): it needs $needs; CMake's output is in $log" >&2
      exit 1
    fi
  done
}

# CPack's -dbgsym packages list their files in md5sums by the staging folder's
# absolute paths and carry no copyright or changelog. Repacked as Debian's own
# are: md5sums by path in the package, and usr/share/doc/NAME-dbgsym a link to
# the folder of the package it depends on.
repack_dbgsym() {
  local ddeb=$1 dir name
  dir=$(mktemp -d "$(dirname "$ddeb")/.dbgsym.XXXXXX")
  dpkg-deb -R "$ddeb" "$dir/root"
  name=$(dpkg-deb -f "$ddeb" Package)
  mkdir -p "$dir/root/usr/share/doc"
  ln -s "${name%-dbgsym}" "$dir/root/usr/share/doc/$name"
  (cd "$dir/root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0r md5sum) \
    >"$dir/root/DEBIAN/md5sums"
  dpkg-deb --root-owner-group --build "$dir/root" "$ddeb" >/dev/null
  rm -rf "$dir"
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
      # -g: debug information for the -dbgsym packages (it does not change
      # the code); CPack strips it from the binaries it packs.
      logged "$log" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g \
        -DCMAKE_INSTALL_PREFIX=/usr -DWB_BUILD_TESTS=OFF -DWB_BUILD_BENCH=OFF "$@"
      check_promised "$build" "$log"
      logged "$log" cmake --build "$build" -j 2
      rm -f "$build"/*.deb "$build"/*.ddeb
      logged "$log" cpack --config "$build/CPackConfig.cmake" -B "$build"
      for entry in "${promised[@]}"; do
        name=${entry%%:*}
        ls "$build/${name}_"*.deb >/dev/null 2>&1 ||
          { say "CPack made no package $name; see $log" >&2; exit 1; }
      done
      for ddeb in "$build"/*.ddeb; do
        [ -e "$ddeb" ] || continue
        logged "$log" repack_dbgsym "$ddeb"
      done
      for deb in "$build"/*.deb "$build"/*.ddeb; do
        [ -e "$deb" ] || continue
        cp -f "$deb" "$dist/"
        say "made $dist/$(basename "$deb")"
      done
      ;;
  esac
done
