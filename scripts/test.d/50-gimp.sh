#!/usr/bin/env bash
# The GIMP 2.10 plug-in inside GIMP itself, headless: gimp-console-2.10 runs
# Script-Fu batch commands (tests/gimp_batch.scm) in GIMP profile folders of
# the test's own. First with the plug-in installed into the profile's
# plug-ins folder beside the module, checking that:
#  - the procedure plug-in-white-balance is registered under its name;
#  - for every method the module offers (as wb_host --list shows them), on an
#    RGB picture and on an RGBA one with a soft transparent hole, the
#    procedure's result equals, pixel for pixel and alpha included, what the
#    module makes of the same file through wb_host;
#  - inside a rectangular selection the result is wb_host's, and outside it
#    the picture is unchanged;
#  - grey, indexed, 16-bit, floating-point and 8-bit linear images, a layer
#    with locked pixels, a layer group and an unknown method are refused with
#    an error status and a message, and GIMP carries on (a last run after
#    them still works).
# Then the dialog on a virtual display (Xvfb): method 3 chosen from the
# keyboard and OK pressed give wb_host's method 3, and so does the next run
# with the last values. Last, as a system-wide install lays it out (cmake
# --install, component gimp, with the module in the prefix's library folder,
# not beside the plug-in): the plug-in finds the module there and gives
# wb_host's result.
# Uses the native build (build/ or $WB_BUILD_DIR); the files it makes stay in
# its gimp-test/ folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_BUILD_DIR:-$root/build}
limit=${WB_GIMP_TIMEOUT:-300}

if ! command -v gimp-console-2.10 Xvfb xdotool >/dev/null || ! pkg-config --exists gimpui-2.0; then
  echo "50-gimp: needs GIMP 2.10 and libgimp2.0-dev: bash scripts/setup.sh gimp" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DWB_BUILD_GIMP=ON >/dev/null
cmake --build "$build" -j 2 --target wb_gimp WhiteBalance wb_host wb_compare_pixels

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
# fresh profile, then quits; the output goes to $work/NAME.log. Fails unless
# GIMP exits 0 and every command succeeds.
run_gimp() {
  local name=$1 profile=$2 system=$3
  shift 3
  local args=() command status=0 start=$SECONDS
  for command in "$@"; do args+=(-b "(begin (load \"$root/tests/gimp_batch.scm\") $command)"); done
  mkdir -p "$profile/gradients"  # GIMP saves into it at exit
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

# --- The plug-in in the profile's plug-ins folder, beside the module.
cmake --install "$build" --component gimp --prefix "$work/prefix" >/dev/null
installed=$work/prefix/lib/gimp/2.0/plug-ins/white-balance
[ -x "$installed/white-balance" ] || fail "the install put no plug-in in $installed"
mkdir -p "$work/profile/plug-ins"
cp -r "$installed" "$work/profile/plug-ins/"
cp "$bin/WhiteBalance.so" "$work/profile/plug-ins/white-balance/"
link_gimp_plugins "$work/system"

methods=$("$bin/wb_host" --list | awk '$1 ~ /^[0-9]+$/ { print $1 }' | paste -sd ' ')
unknown=0  # the least number that selects no method
while [[ " $methods " == *" $unknown "* ]]; do unknown=$((unknown + 1)); done
rgb=$root/tests/data/coffee.png
rgba=$out/input-rgba.png
sel=(100 60 200 150)  # x y width height
sel_method=3
refused=(grey indexed 16-bit float 8-bit-linear locked group)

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
run_gimp profile "$work/profile" "$work/system" "${batch[@]}"

grep -q "wb-check: registered plug-in-white-balance type 1 arguments 4" "$log" ||
  fail "plug-in-white-balance is not registered as a plug-in with 4 arguments"

# Each of these calls is refused, and says why.
reasons=(
  "grey:White Balance works on RGB layers only"
  "indexed:White Balance works on RGB layers only"
  "16-bit:this image is 16-bit gamma integer, and converting it to 8 bits would lose precision"
  "float:this image is 32-bit linear floating point, and converting it to 8 bits would lose"
  "8-bit-linear:this image is 8-bit linear integer, and the methods work on perceptual"
  "locked:White Balance cannot change this layer: its pixels are locked"
  "group:White Balance cannot change a layer group"
  "method-$unknown:no method $unknown; the module offers ${methods// /, }"
)
for entry in "${reasons[@]}"; do
  kind=${entry%%:*} reason=${entry#*:}
  grep -q "wb-check: refused $kind\$" "$log" || fail "a $kind call was not refused"
  # The error GIMP prints for the call comes just before the line that reports it.
  context=$(grep -B4 "wb-check: refused $kind\$" "$log")
  grep -qF "$reason" <<<"$context" || fail "the $kind refusal does not say: $reason"
done
echo "refused with their reasons: ${refused[*]} method-$unknown"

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

# --- The dialog, on a virtual display of its own. A fresh profile has no
# last values: the dialog opens on the module's first method; Alt+M and three
# times Down choose method 3, Alt+O presses OK.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(cat "$work/display")
mkdir -p "$work/profile-dialog"
cp -r "$work/profile/plug-ins" "$work/profile-dialog/"
(
  timeout "$limit" xdotool search --sync --name "^White Balance\$" >/dev/null &&
    sleep 2 &&
    xdotool search --name "^White Balance\$" windowfocus --sync \
      key --delay 200 alt+m Down Down Down alt+o
) >"$work/xdotool.log" 2>&1 &
keys=$!
run_gimp dialog "$work/profile-dialog" "$work/system" \
  "(wb-run-mode \"$rgb\" \"$out/dialog-3.png\" RUN-INTERACTIVE)" \
  "(wb-run-mode \"$rgb\" \"$out/last-values-3.png\" RUN-WITH-LAST-VALS)"
wait "$keys" || true  # xdotool may report the dialog gone once OK closed it
same "$out/dialog-3.png" "$out/host-rgb-3.png" "the dialog's method 3"
same "$out/last-values-3.png" "$out/host-rgb-3.png" "the run with the last values"
echo "the dialog: method 3 chosen and OK pressed, then the last values, equal wb_host's method 3"
kill "$xvfb" 2>/dev/null || true
unset DISPLAY

# --- Installed system-wide: the plug-in in <prefix>/lib/gimp/2.0/plug-ins,
# the module in the prefix's library folder.
module_dir=$(sed -n 's/^WB_GIMP_MODULE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ $module_dir == /* ]]; then
  echo "the installed layout is not checked: WB_GIMP_MODULE_DIR is absolute ($module_dir)"
  exit 0
fi
mkdir -p "$work/prefix/$module_dir"
cp "$bin/WhiteBalance.so" "$work/prefix/$module_dir/"
link_gimp_plugins "$work/prefix/lib/gimp/2.0"
run_gimp installed "$work/profile-installed" "$work/prefix/lib/gimp/2.0" \
  "(wb-run-methods \"$rgb\" \"$out/installed-\" '(4))"
same "$out/installed-4.png" "$out/host-rgb-4.png" "the installed plug-in"
echo "installed under a prefix, the plug-in finds the module in <prefix>/$module_dir"
