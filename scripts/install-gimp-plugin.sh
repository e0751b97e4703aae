#!/usr/bin/env bash
# Installs the GIMP 2.10 plug-in for the current user, from a build folder
# (build/, or the folder given, or $WB_BUILD_DIR): the plug-in white-balance,
# the module WhiteBalance.so beside it and its help pages go into the GIMP
# profile's folder plug-ins/white-balance (~/.config/GIMP/2.10, or
# $GIMP2_DIRECTORY when set).
#
#   bash scripts/install-gimp-plugin.sh [BUILD_DIR]
#
# GIMP sets a profile up (brushes, gradients, menurc, ...) only when its folder
# does not exist yet, and making plug-ins/ inside it first would stop that. So
# where GIMP never ran, this runs it once without a window
# (gimp-console-2.10, which quits at once) and adds the plug-in after.
# An older copy of the plug-in's own files is replaced; nothing else in the
# profile is touched. To remove it: rm -r PROFILE/plug-ins/white-balance.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${WB_BUILD_DIR:-$root/build}}
bin=$build/bin
say() { echo "install-gimp-plugin: $*"; }
fail() { echo "install-gimp-plugin: $*" >&2; exit 1; }

files=(white-balance WhiteBalance.so white-balance-help)
for file in "${files[@]}"; do
  [ -e "$bin/$file" ] ||
    fail "$bin/$file is missing: build the plug-in first (bash scripts/setup.sh gimp, then bash scripts/build.sh)"
done
command -v gimp-console-2.10 >/dev/null || fail "GIMP 2.10 is not installed (bash scripts/setup.sh gimp)"

# Where GIMP keeps the profile: GIMP2_DIRECTORY (relative to the home folder
# unless absolute), else the configuration folder's GIMP/2.10.
if [ -n "${GIMP2_DIRECTORY:-}" ]; then
  profile=$GIMP2_DIRECTORY
  [[ $profile == /* ]] || profile=$HOME/$profile
else
  profile=${XDG_CONFIG_HOME:-$HOME/.config}/GIMP/2.10
fi

if [ ! -e "$profile" ]; then
  say "GIMP never ran here: running it once so that it sets up its profile $profile"
  log=$(mktemp "${TMPDIR:-/tmp}/install-gimp-plugin.XXXXXX")
  if ! gimp-console-2.10 --no-interface --batch '(gimp-quit 0)' </dev/null >"$log" 2>&1 ||
    [ ! -d "$profile/gradients" ]; then
    cat "$log" >&2
    fail "GIMP did not set up its profile $profile (its output is above, and in $log)"
  fi
  rm -f "$log"
elif [ ! -d "$profile/gradients" ] || [ ! -d "$profile/brushes" ]; then
  # Made by hand before GIMP first ran: GIMP will not set it up now.
  fail "$profile is not a profile GIMP set up (it has no brushes or gradients folder), and GIMP will not set it up while the folder exists; move it away (mv $profile $profile.old), run this again, then copy back what you need"
fi

target=$profile/plug-ins/white-balance
mkdir -p "$target"
# Each file copied beside its place, then moved over the old copy.
for file in "${files[@]}"; do
  rm -rf "$target/.$file.new"
  cp -R "$bin/$file" "$target/.$file.new"
  rm -rf "$target/$file"
  mv "$target/.$file.new" "$target/$file"
done
say "installed the plug-in into $target"
say "(re)start GIMP: the filter is Colors > White Balance by Method..."
