#!/usr/bin/env bash
# The GIMP 2.10 plug-in inside GIMP itself, headless: gimp-console-2.10 runs
# Script-Fu batch commands (tests/gimp_batch.scm) in GIMP profile folders of
# the test's own. First the per-user install as docs/gimp.md gives it
# (scripts/install-gimp-plugin.sh) into a fresh home folder where GIMP never
# ran: GIMP's profile must be whole (brushes, gradients, menurc), a quit must
# print no error, and the plug-in sits in the profile's plug-ins folder beside
# the module. In that profile, checking that:
#  - the procedure plug-in-white-balance is registered under its name with
#    its four arguments (scripts written for it go on working), and
#    plug-in-white-balance-opacity with a fifth, the opacity; with its help
#    pages (the help domain in pluginrc, its page in the map);
#  - for every method the module offers (as wb_host --list shows them), on an
#    RGB picture and on an RGBA one with a soft transparent hole, the
#    procedure's result equals, pixel for pixel and alpha included, what the
#    module makes of the same file through wb_host;
#  - inside a rectangular selection the result is wb_host's, and outside it
#    the picture is unchanged;
#  - grey and indexed images, a layer with locked pixels, a layer group, a
#    layer mask, an unknown method and an opacity out of 0..100 are refused
#    with an error status and a message that names the image (its file, or
#    its ID), and GIMP carries on (a last run after them still works);
#  - every precision (8, 16 and 32-bit integer, half, float and double,
#    linear and not, with alpha and without) is taken: at 100 % the result
#    equals the 8-bit result converted to that precision, and at 0 % the
#    image stays as it was, bit for bit (the stage's probe plug-in,
#    gimp/tests/probe.cpp, compares the layers in GIMP);
#  - the help map, read as GIMP reads it, sends the plug-in's help id to a
#    page that is there;
#  - the progress the plug-in starts, it ends;
#  - without the module, the error names only the places the plug-in
#    looked: its own folder and the installed module's.
# Then the dialog on a virtual display (Xvfb): in a new profile it opens on
# method 3 (README's first suggestion) and OK gives wb_host's method 3;
# method 4 chosen from the keyboard gives wb_host's method 4, and so does the
# next run with the last values. Then as a system-wide install lays it out (cmake
# --install, component gimp, staged under DESTDIR, with the module in its
# installed folder, not beside the plug-in): the plug-in finds the module
# there and gives wb_host's result. Last, from the packages (package.sh deb,
# installed with apt-get and removed after): the plug-in is in GIMP's own
# plug-ins folder and gives wb_host's result with the packaged module.
# Uses the native build (build/ or $WB_BUILD_DIR); the files it makes stay in
# its gimp-test/ folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_BUILD_DIR:-$root/build}
# A hung GIMP is stopped after this many seconds; the batch of every precision
# takes minutes on a busy two-processor machine.
limit=${WB_GIMP_TIMEOUT:-900}

if ! command -v gimp-console-2.10 Xvfb xdotool >/dev/null || ! pkg-config --exists gimpui-2.0; then
  echo "50-gimp: needs GIMP 2.10 and libgimp2.0-dev: bash scripts/setup.sh gimp" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DWB_BUILD_GIMP=ON >/dev/null
cmake --build "$build" -j 2 --target wb_gimp wb_gimp_probe wb_gimp_progress_log WhiteBalance \
  wb_host wb_compare_pixels wb_changelog

bin=$build/bin
work=$build/gimp-test
out=$work/out
rm -rf "$work"
mkdir -p "$out"

log=
fail() {
  echo "50-gimp: $*" >&2
  if [ -n "$log" ]; then
    echo "---- $log" >&2
    cat "$log" >&2
  fi
  exit 1
}

# The system's plug-ins folder of a GIMP run: of GIMP's own plug-ins only the
# two the batches need (Script-Fu and PNG), since a fresh profile queries
# every plug-in at start, which takes far longer than the test itself.
system_plugins=$(pkg-config --variable=gimplibdir gimp-2.0)/plug-ins
link_gimp_plugins() {
  mkdir -p "$1/plug-ins"
  for plugin in script-fu file-png; do ln -s "$system_plugins/$plugin" "$1/plug-ins/$plugin"; done
}

# run_gimp NAME PROFILE SYSTEM_DIR COMMAND...: runs the batch commands in a
# profile, then quits; the output goes to $work/NAME.log. Fails unless GIMP
# exits 0 and every command succeeds.
run_gimp() {
  local name=$1 profile=$2 system=$3
  shift 3
  local args=() command status=0 start=$SECONDS
  for command in "$@"; do args+=(-b "(begin (load \"$root/tests/gimp_batch.scm\") $command)"); done
  log=$work/$name.log
  GIMP2_DIRECTORY=$profile GIMP2_PLUGINDIR=$system timeout -k 10 "$limit" \
    gimp-console-2.10 --no-interface --no-data --no-fonts "${args[@]}" -b '(gimp-quit 0)' \
    </dev/null >"$log" 2>&1 || status=$?
  echo "gimp-console ($name) ran $# batch commands in $((SECONDS - start)) s (exit $status)"
  ((status == 0)) || fail "gimp-console exited with $status (124: timed out after $limit s)"
  local ok
  ok=$(grep -c '^batch command executed successfully' "$log" || true)
  (($# == ok)) || fail "$ok of $# batch commands succeeded"
}

# same ACTUAL EXPECTED [X Y W H OUTSIDE] WHAT: pixel for pixel.
same() {
  local what=${*: -1} result
  result=$("$bin/wb_compare_pixels" "${@:1:$#-1}") || fail "$what: $result"
}

# --- Installed per user as docs/gimp.md says, into a home where GIMP never ran.
# The stage's own probe (gimp/tests/probe.cpp: drawables compared bit for bit,
# the filter's progress calls) sits among the system's plug-ins of these runs.
link_gimp_plugins "$work/system"
ln -s "$build/gimp-probe/wb-probe" "$work/system/plug-ins/wb-probe"
home=$work/home
mkdir -p "$home"
log=$work/install-user.log
HOME=$home GIMP2_PLUGINDIR=$work/system \
  env -u XDG_CONFIG_HOME -u GIMP2_DIRECTORY bash "$root/scripts/install-gimp-plugin.sh" "$build" \
  >"$log" 2>&1 || fail "scripts/install-gimp-plugin.sh failed"
profile=$home/.config/GIMP/2.10
for path in brushes gradients patterns menurc pluginrc; do
  [ -e "$profile/$path" ] || fail "GIMP's new profile lacks $path: it was not set up"
done
for path in white-balance WhiteBalance.so white-balance-help/en/gimp-help.xml; do
  [ -e "$profile/plug-ins/white-balance/$path" ] || fail "the per-user install put no $path"
done
# A plain start and quit in that home says nothing about missing folders.
log=$work/quit.log
HOME=$home GIMP2_PLUGINDIR=$work/system env -u XDG_CONFIG_HOME -u GIMP2_DIRECTORY \
  timeout -k 10 "$limit" gimp-console-2.10 --no-interface -b '(gimp-quit 0)' </dev/null >"$log" 2>&1 ||
  fail "GIMP did not start and quit in the new profile"
! grep -qiE 'error|does not exist' "$log" || fail "a quit in the new profile printed errors"
echo "per-user install into a fresh home: GIMP set its profile up first ($(cd "$profile" &&
  ls -d brushes gradients menurc | paste -sd ' ')), a quit prints nothing, the plug-in in plug-ins/white-balance"

methods=$("$bin/wb_host" --list | awk '$1 ~ /^[0-9]+$/ { print $1 }' | paste -sd ' ')
unknown=0  # the least number that selects no method
while [[ " $methods " == *" $unknown "* ]]; do unknown=$((unknown + 1)); done
rgb=$root/tests/data/coffee.png
rgba=$out/input-rgba.png
sel=(100 60 200 150)  # x y width height
sel_method=3
refused=(grey indexed locked group unsaved opacity)
# Every precision, on the RGBA picture (alpha kept in its own precision) and
# 16 bits on the RGB one: KIND:PRECISION.
precisions=(rgba:U8-GAMMA rgba:U16-GAMMA rgba:FLOAT-LINEAR rgba:U8-LINEAR rgba:U32-LINEAR
  rgba:HALF-GAMMA rgb:U16-GAMMA rgb:FLOAT-GAMMA)

batch=(
  "(wb-registered)"
  "(wb-make-rgba \"$rgb\" \"$rgba\")"
  "(wb-run-methods \"$rgb\" \"$out/gimp-rgb-\" '($methods))"
  "(wb-run-methods \"$rgba\" \"$out/gimp-rgba-\" '($methods))"
  "(wb-run-selection \"$rgba\" \"$out/gimp-selection.png\" $sel_method ${sel[*]})"
)
for kind in "${refused[@]}"; do batch+=("(wb-try \"$kind\" \"$rgb\" 3)"); done
batch+=("(wb-try \"method-$unknown\" \"$rgb\" $unknown)")
batch+=("(wb-run-methods \"$rgb\" \"$out/gimp-after-\" '(2))")
batch+=("(wb-try \"mask\" \"$rgb\" 3)")
for entry in "${precisions[@]}"; do
  file=$rgb
  [ "${entry%%:*}" = rgba ] && file=$rgba
  batch+=("(wb-precision \"$file\" PRECISION-${entry#*:} 3 \"$entry\")")
done
run_gimp profile "$profile" "$work/system" "${batch[@]}"

grep -q "wb-check: registered plug-in-white-balance type 1 arguments 4" "$log" ||
  fail "plug-in-white-balance is not registered as a plug-in with its 4 arguments"
grep -q "wb-check: registered plug-in-white-balance-opacity type 1 arguments 5" "$log" ||
  fail "plug-in-white-balance-opacity is not registered as a plug-in with 5 arguments"
# The Help button's page: the plug-in registered its help domain, whose map
# sends the procedure's help id to a page that is there.
help=$profile/plug-ins/white-balance/white-balance-help
grep -qF "(help-def \"plug-in-white-balance-help\" \"file://$help\")" "$profile/pluginrc" ||
  fail "the plug-in registered no help domain for $help: $(grep help-def "$profile/pluginrc")"
# GIMP's help map reader keeps a <help-item> only with both an id and a ref
# (the page, relative to the map's folder) and ignores any other attribute:
# read it the same way.
page=$(python3 - "$help/en/gimp-help.xml" <<'PY'
import sys
import xml.etree.ElementTree as tree
for item in tree.parse(sys.argv[1]).getroot().iter("help-item"):
    if item.get("id") == "plug-in-white-balance" and item.get("ref"):
        print(item.get("ref"))
PY
) || fail "GIMP cannot read the help map $help/en/gimp-help.xml"
[ -n "$page" ] || fail "the help map has no item with id plug-in-white-balance and a ref: GIMP finds no page for the Help button"
[ -s "$help/en/$page" ] || fail "the help map sends plug-in-white-balance to $page, which is not there"

# Each of these calls is refused, and says why.
reasons=(
  "grey:White Balance works on RGB layers only"
  "indexed:White Balance works on RGB layers only"
  "opacity:the opacity is a per cent, from 0 to 100, not 150"
  "locked:White Balance cannot change this layer: its pixels are locked"
  "group:White Balance cannot change a layer group"
  "mask:White Balance works on a layer's colours, not on its layer mask"
  "method-$unknown:no method $unknown; the module offers ${methods// /, }"
)
# Each message names the image: by its file's name, or by its ID when it has
# none (the unsaved copy).
for entry in "${reasons[@]}" "unsaved:White Balance works on RGB layers only"; do
  kind=${entry%%:*} reason=${entry#*:}
  name="${rgb##*/}: "
  [ "$kind" = unsaved ] && name="image [0-9]+ \(not saved in a file\): "
  grep -q "wb-check: refused $kind\$" "$log" || fail "a $kind call was not refused"
  # The error GIMP prints for the call comes just before the line that reports it.
  context=$(grep -B4 "wb-check: refused $kind\$" "$log")
  grep -qF "$reason" <<<"$context" || fail "the $kind refusal does not say: $reason"
  grep -qE "$name" <<<"$context" || fail "the $kind refusal does not name the image ($name): $context"
done
echo "refused with their reasons: ${refused[*]} method-$unknown mask"

# Every precision is taken. At 100 % the result is the 8-bit result converted
# to the image's precision, bit for bit; at 0 % the image stays as it was, bit
# for bit; 50 % is neither. 8-bit linear loses shades on the way to 8-bit
# non-linear and back, so there the full correction is the module's on what
# GEGL hands it, not the 8-bit picture's.
for entry in "${precisions[@]}"; do
  checks=("at 0% same" "at 50% vs original differs" "at 50% vs full differs")
  [ "${entry#*:}" = U8-LINEAR ] || checks+=("at 100% same")
  [ "${entry%%:*}" = rgb ] || [ "${entry#*:}" = U8-GAMMA ] || checks+=("fine alpha kept same")
  for check in "${checks[@]}"; do
    grep -qF "wb-check: $entry $check" "$log" ||
      fail "$entry: not '$check': $(grep -F "wb-check: $entry ${check%% *} ${check#* }" "$log" || grep -F "wb-check: $entry" "$log")"
  done
done
echo "every precision (${precisions[*]}): 100 % is the 8-bit result converted, 0 % leaves" \
  "the image as it was, bit for bit, 50 % is between"


# Pixel for pixel against wb_host, which runs the same module on the same file.
for input in rgb rgba; do
  file=$rgb
  [ "$input" = rgba ] && file=$rgba
  for m in $methods; do
    "$bin/wb_host" --quiet -m "$m" -o "$out/host-$input-$m.png" "$file"
    same "$out/gimp-$input-$m.png" "$out/host-$input-$m.png" "method $m on the $input picture"
  done
done
same "$out/gimp-selection.png" "$out/host-rgba-$sel_method.png" "${sel[@]}" "$rgba" "selection"
same "$out/gimp-after-2.png" "$out/host-rgb-2.png" "the run after the refusals"
echo "equal to wb_host pixel for pixel: methods $methods on RGB and on RGBA," \
  "the selection (only its inside changed), the run after the refusals"

# --- The progress the plug-in starts, it ends: else GIMP's status bar keeps
# it, with a Cancel button, after the plug-in has gone. Batch mode has no
# status bar, so the plug-in runs here with a library preloaded
# (gimp/tests/progress_log.cpp) that logs its progress calls.
GIMP2_PLUGINDIR=$work/system GIMP2_DIRECTORY=$work/profile-progress \
  bash "$root/scripts/install-gimp-plugin.sh" "$build" >"$work/install-progress.log" 2>&1 ||
  fail "scripts/install-gimp-plugin.sh failed: $(cat "$work/install-progress.log")"
# The plug-in itself moves out of GIMP's sight; in its place a script runs it
# with the library preloaded, under the script's own name (so that it finds
# the module beside it).
plugin=$work/profile-progress/plug-ins/white-balance/white-balance
mkdir -p "$work/progress-plugin"
mv "$plugin" "$work/progress-plugin/white-balance"
progress_log=$work/progress-calls.txt
printf '#!/bin/bash\nWB_PROGRESS_LOG=%s LD_PRELOAD=%s exec -a "$0" %s "$@"\n' \
  "$progress_log" "$build/gimp-probe/wb-progress-log.so" "$work/progress-plugin/white-balance" \
  >"$plugin"
chmod +x "$plugin"
run_gimp progress "$work/profile-progress" "$work/system" \
  "(wb-run-methods \"$rgb\" \"$out/progress-\" '(3))"
same "$out/progress-3.png" "$out/host-rgb-3.png" "the run with its progress logged"
calls=$(grep -v update "$progress_log" | paste -sd ' ')
[ "$calls" = "init end" ] || fail "the plug-in's progress calls were '$calls', not 'init end'"
[ "$(tail -n 1 "$progress_log")" = end ] || fail "the plug-in updated its progress after ending it"
echo "the progress: started, updated $(grep -c update "$progress_log") times and ended"

# --- The dialog, on a virtual display of its own. A fresh profile has no
# last values: the dialog opens on method 3, the one README suggests trying
# first, and Alt+O (OK) alone gives it. In the next run Alt+M and Down choose
# method 4; the run after that, with the last values, gives 4 again. The last
# opens on 4, goes down to 5, and Alt+R (Reset) brings it back to 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(cat "$work/display")
GIMP2_PLUGINDIR=$work/system GIMP2_DIRECTORY=$work/profile-dialog \
  bash "$root/scripts/install-gimp-plugin.sh" "$build" >"$work/install-dialog.log" 2>&1 ||
  fail "scripts/install-gimp-plugin.sh failed: $(cat "$work/install-dialog.log")"
# dialog_keys KEYS...: for each argument in turn, waits for the dialog, types
# those keys into it and waits for it to close (the next one may well get
# the same window id).
dialog_keys() {
  (
    for keys in "$@"; do
      window=$(timeout "$limit" xdotool search --sync --name "^White Balance\$" | head -n 1)
      [ -n "$window" ] || exit 1
      sleep 2
      # shellcheck disable=SC2086
      xdotool windowfocus --sync "$window" key --delay 200 $keys || true
      for _ in $(seq $((limit * 5))); do
        xdotool search --name "^White Balance\$" >/dev/null 2>&1 || break
        sleep 0.2
      done
    done
  ) >"$work/xdotool.log" 2>&1 &
  keys=$!
}
dialog_keys "alt+o" "alt+m Down alt+o" "alt+m Down alt+r alt+o"
run_gimp dialog "$work/profile-dialog" "$work/system" \
  "(wb-run-mode \"$rgb\" \"$out/dialog-default.png\" RUN-INTERACTIVE)" \
  "(wb-run-mode \"$rgb\" \"$out/dialog-4.png\" RUN-INTERACTIVE)" \
  "(wb-run-mode \"$rgb\" \"$out/last-values-4.png\" RUN-WITH-LAST-VALS)" \
  "(wb-run-mode \"$rgb\" \"$out/dialog-reset.png\" RUN-INTERACTIVE)"
wait "$keys" || true
same "$out/dialog-default.png" "$out/host-rgb-3.png" "the dialog's first method in a new profile (3)"
same "$out/dialog-4.png" "$out/host-rgb-4.png" "the dialog's method 4"
same "$out/last-values-4.png" "$out/host-rgb-4.png" "the run with the last values"
same "$out/dialog-reset.png" "$out/host-rgb-3.png" "the dialog's Reset (method 3)"
echo "the dialog: opens on method 3 in a new profile; method 4 chosen from the keyboard, then the" \
  "last values, equal wb_host's; Reset goes back to method 3"
kill "$xvfb" 2>/dev/null || true
unset DISPLAY

# --- Without the module: the error names the places looked, and only them.
GIMP2_PLUGINDIR=$work/system GIMP2_DIRECTORY=$work/profile-no-module \
  bash "$root/scripts/install-gimp-plugin.sh" "$build" >"$work/install-no-module.log" 2>&1 ||
  fail "scripts/install-gimp-plugin.sh failed: $(cat "$work/install-no-module.log")"
rm "$work/profile-no-module/plug-ins/white-balance/WhiteBalance.so"
run_gimp no-module "$work/profile-no-module" "$work/system" "(wb-try \"no-module\" \"$rgb\" 3)"
grep -q "wb-check: refused no-module$" "$log" || fail "the plug-in ran without a module"
looked=$(grep -o 'cannot find the module WhiteBalance.so (looked for [^)]*)' "$log" | head -n 1)
installed_module=$(awk -F= '/^WB_MODULE_INSTALL_FULL_DIR=/ {print $2}' "$build/gimp/install-dirs.txt")/WhiteBalance.so
expected="cannot find the module WhiteBalance.so (looked for $work/profile-no-module/plug-ins/white-balance/WhiteBalance.so, $installed_module)"
[ "$looked" = "$expected" ] || fail "without the module the plug-in says '$looked', not '$expected'"
echo "without the module: $looked"

# --- Installed system-wide, staged under DESTDIR: the plug-in where GIMP
# looks (gimplibdir), the module in its own installed folder.
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --component gimp >/dev/null
plugin_dir=$(awk -F= '/^WB_GIMP_PLUGIN_FULL_DIR=/ {print $2}' "$build/gimp/install-dirs.txt")
[ "$plugin_dir" = "$(pkg-config --variable=gimplibdir gimp-2.0)/plug-ins/white-balance" ] ||
  fail "the plug-in installs into $plugin_dir, not GIMP's plug-ins folder"
[ -x "$stage$plugin_dir/white-balance" ] || fail "the install put no plug-in in $stage$plugin_dir"
[ -s "$stage$plugin_dir/white-balance-help/en/index.html" ] || fail "the install put no help page"
mkdir -p "$stage$(dirname "$installed_module")"
cp "$bin/WhiteBalance.so" "$stage$installed_module"
system=$(dirname "$(dirname "$stage$plugin_dir")")
link_gimp_plugins "$system"
run_gimp installed "$work/profile-installed" "$system" \
  "(wb-run-methods \"$rgb\" \"$out/installed-\" '(4))"
same "$out/installed-4.png" "$out/host-rgb-4.png" "the installed plug-in"
echo "installed (staged) in $plugin_dir, the plug-in finds the module in $(dirname "$installed_module")"

# --- From the packages, installed with apt-get and removed again.
for package in whitebalance whitebalance-gimp; do
  if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == *"ok installed"* ]]; then
    echo "the packages are not checked: $package is installed already, and this test leaves it alone"
    exit 0
  fi
done
apt_get=(apt-get -y -q -o DPkg::Lock::Timeout=600)
[ "$(id -u)" -eq 0 ] || apt_get=(sudo "${apt_get[@]}")
WB_DIST_DIR=$work/dist bash "$root/scripts/package.sh" deb >"$work/package.log" 2>&1 ||
  fail "package.sh deb failed: $(tail -n 5 "$work/package.log")"
purge() { "${apt_get[@]}" purge whitebalance whitebalance-gimp >"$work/purge.log" 2>&1 || cat "$work/purge.log"; }
trap 'kill "$xvfb" 2>/dev/null || true; purge' EXIT
"${apt_get[@]}" install "$work"/dist/whitebalance_*.deb "$work"/dist/whitebalance-gimp_*.deb \
  >"$work/apt.log" 2>&1 || fail "apt-get install of the packages failed: $(tail -n 5 "$work/apt.log")"
gimp_plugins=$(pkg-config --variable=gimplibdir gimp-2.0)/plug-ins
[ -x "$gimp_plugins/white-balance/white-balance" ] || fail "the package put no plug-in in $gimp_plugins"
mkdir -p "$work/system-package/plug-ins"
ln -s "$gimp_plugins/white-balance" "$work/system-package/plug-ins/white-balance"
link_gimp_plugins "$work/system-package"
run_gimp package "$work/profile-package" "$work/system-package" \
  "(wb-run-methods \"$rgb\" \"$out/package-\" '(3))"
same "$out/package-3.png" "$out/host-rgb-3.png" "the packaged plug-in"
purge
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
[ ! -e "$gimp_plugins/white-balance" ] || fail "$gimp_plugins/white-balance is left after removing the package"
echo "from the packages: the plug-in in $gimp_plugins/white-balance with the packaged module gives wb_host's result"
