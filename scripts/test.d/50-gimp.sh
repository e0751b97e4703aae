#!/usr/bin/env bash
# The GIMP 2.10 plug-in inside GIMP itself, headless: installs the plug-in
# (cmake --install, component gimp) into a GIMP profile folder of the test's
# own, beside the module, and runs gimp-console-2.10 with Script-Fu batch
# commands (tests/gimp_batch.scm) that check:
#  - the procedure plug-in-white-balance is registered under its name;
#  - for every method the module offers (as wb_host --list shows them), on an
#    RGB picture and on an RGBA one with a soft transparent hole, the
#    procedure's result equals, pixel for pixel and alpha included, what the
#    module makes of the same file through wb_host;
#  - inside a rectangular selection the result is wb_host's, and outside it
#    the picture is unchanged;
#  - grey, indexed, 16-bit, floating-point and 8-bit linear images and an
#    unknown method are refused with an error status and a message, and GIMP
#    carries on (a last run after them still works).
# Uses the native build (build/ or $WB_BUILD_DIR); the files it makes stay in
# its gimp-test/ folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WB_BUILD_DIR:-$root/build}
gimp=gimp-console-2.10
limit=${WB_GIMP_TIMEOUT:-300}

if ! command -v "$gimp" >/dev/null || ! pkg-config --exists gimpui-2.0; then
  echo "50-gimp: needs GIMP 2.10 and libgimp2.0-dev: bash scripts/setup.sh gimp" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DWB_BUILD_GIMP=ON >/dev/null
cmake --build "$build" -j 2 --target wb_gimp WhiteBalance wb_host wb_compare_pixels

work=$build/gimp-test
rm -rf "$work"
mkdir -p "$work/out" "$work/profile/plug-ins" "$work/profile/gradients"
cmake --install "$build" --component gimp --prefix "$work/prefix" >/dev/null
installed=$work/prefix/lib/gimp/2.0/plug-ins/white-balance
[ -x "$installed/white-balance" ] || { echo "50-gimp: the install put no plug-in in $installed" >&2; exit 1; }
cp -r "$installed" "$work/profile/plug-ins/"
cp "$build/bin/WhiteBalance.so" "$work/profile/plug-ins/white-balance/"
# Of GIMP's own plug-ins only the two the batch needs (Script-Fu and PNG):
# a fresh profile queries every plug-in at start, which takes far longer
# than the test itself.
system_plugins=$(pkg-config --variable=gimplibdir gimp-2.0)/plug-ins
mkdir -p "$work/system/plug-ins"
for plugin in script-fu file-png; do
  ln -s "$system_plugins/$plugin" "$work/system/plug-ins/$plugin"
done

bin=$build/bin
methods=$("$bin/wb_host" --list | awk '$1 ~ /^[0-9]+$/ { print $1 }' | paste -sd ' ')
rgb=$root/tests/data/coffee.png
rgba=$work/out/input-rgba.png
sel=(100 60 200 150)  # x y width height
sel_method=3
out=$work/out

load="(load \"$root/tests/gimp_batch.scm\")"
batch=(
  "(begin $load (wb-registered))"
  "(begin $load (wb-make-rgba \"$rgb\" \"$rgba\"))"
  "(begin $load (wb-run-methods \"$rgb\" \"$out/gimp-rgb-\" '($methods)))"
  "(begin $load (wb-run-methods \"$rgba\" \"$out/gimp-rgba-\" '($methods)))"
  "(begin $load (wb-run-selection \"$rgba\" \"$out/gimp-selection.png\" $sel_method ${sel[*]}))"
)
refused=(grey indexed 16-bit float 8-bit-linear)
for kind in "${refused[@]}"; do
  batch+=("(begin $load (wb-try \"$kind\" \"$rgb\" 3))")
done
batch+=("(begin $load (wb-try \"method-8\" \"$rgb\" 8))")
batch+=("(begin $load (wb-run-methods \"$rgb\" \"$out/gimp-after-\" '(2)))")
args=()
for command in "${batch[@]}"; do args+=(-b "$command"); done

log=$work/gimp.log
start=$SECONDS
status=0
GIMP2_DIRECTORY=$work/profile GIMP2_PLUGINDIR=$work/system timeout -k 10 "$limit" \
  "$gimp" --no-interface --no-data --no-fonts "${args[@]}" -b '(gimp-quit 0)' \
  </dev/null >"$log" 2>&1 || status=$?
echo "gimp-console ran ${#batch[@]} batch commands in $((SECONDS - start)) s (exit $status)"

fail() {
  echo "50-gimp: $*" >&2
  echo "---- $log" >&2
  cat "$log" >&2
  exit 1
}
((status == 0)) || fail "gimp-console exited with $status (124: timed out after $limit s)"
ok=$(grep -c '^batch command executed successfully' "$log" || true)
((ok == ${#batch[@]})) || fail "$ok of ${#batch[@]} batch commands succeeded"
grep -q "wb-check: registered plug-in-white-balance type 1 arguments 4" "$log" ||
  fail "plug-in-white-balance is not registered as a plug-in with 4 arguments"

# Each of these calls is refused, and says why.
for kind in "${refused[@]}" method-8; do
  grep -q "wb-check: refused $kind\$" "$log" || fail "a $kind call was not refused"
done
reasons=(
  "grey:White Balance works on RGB layers only"
  "indexed:White Balance works on RGB layers only"
  "16-bit:this image is 16-bit gamma integer, and converting it to 8 bits would lose precision"
  "float:this image is 32-bit linear floating point, and converting it to 8 bits would lose"
  "8-bit-linear:this image is 8-bit linear integer, and the methods work on perceptual"
  "method-8:no method 8; the module offers ${methods// /, }"
)
for entry in "${reasons[@]}"; do
  kind=${entry%%:*} reason=${entry#*:}
  # The error GIMP prints for the call comes before the line that reports it.
  grep -B4 "wb-check: refused $kind\$" "$log" | grep -qF "$reason" ||
    fail "the $kind refusal does not say: $reason"
done
echo "refused with their reasons: ${refused[*]} method-8"

# Pixel for pixel against wb_host, which runs the same module on the same file.
compared=0
for input in rgb rgba; do
  file=$rgb
  [ "$input" = rgba ] && file=$rgba
  for m in $methods; do
    "$bin/wb_host" --quiet -m "$m" -o "$out/host-$input-$m.png" "$file"
    result=$("$bin/wb_compare_pixels" "$out/gimp-$input-$m.png" "$out/host-$input-$m.png") ||
      fail "method $m on the $input picture: $result"
    compared=$((compared + 1))
  done
done
"$bin/wb_host" --quiet -m 2 -o "$out/host-after-2.png" "$rgb"
"$bin/wb_compare_pixels" "$out/gimp-after-2.png" "$out/host-after-2.png" >/dev/null ||
  fail "the run after the refusals differs from wb_host"
result=$("$bin/wb_compare_pixels" "$out/gimp-selection.png" "$out/host-rgba-$sel_method.png" \
  "${sel[@]}" "$rgba") || fail "selection: $result"
echo "pixel for pixel equal to wb_host: methods $methods on RGB and RGBA ($compared pictures)," \
  "the selection and the run after the refusals"
