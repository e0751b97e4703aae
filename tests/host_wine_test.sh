#!/usr/bin/env bash
# The Windows host program end to end under Wine, with the Windows module
# beside it: a contact sheet (every method), a two-thread batch, the
# method list, a file named outside the ANSI code page and a missing input,
# each compared with the native host program
# on the same files. The pictures must be the same pixels (read back by
# PIXELS, the native wb_image_pixels: the two hosts encode PNG differently),
# the messages and statuses the same bytes.
#
#   host_wine_test.sh NATIVE_WB_HOST PIXELS INPUT.png SCRATCH_DIR -- RUNNER... WB_HOST.exe
#
# RUNNER is how to start a Windows program here (e.g. a Wine wrapper).
set -euo pipefail
native=$(realpath "$1") pixels=$(realpath "$2") input=$(realpath "$3") scratch=$4
shift 4
[ "${1-}" = -- ] && shift
windows=("$@")
windows[-1]=$(realpath "${windows[-1]}")

rm -rf "$scratch"
mkdir -p "$scratch/native" "$scratch/windows"
cp "$input" "$scratch/a.png"
# A second input, written by the native host's own encoder.
"$native" --quiet -m stretch "$scratch/a.png" -o "$scratch/b.png"

failed=0
check() {  # check WHAT COMMAND...: fails the test if the command fails
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failed=1
  fi
}

run_both() {  # run_both ARGS...: runs both hosts in their folders, keeps output and status
  local side
  for side in native windows; do
    local status=0
    if [ $side = native ]; then
      (cd "$scratch/$side" && "$native" "$@" >stdout 2>stderr) || status=$?
    else
      (cd "$scratch/$side" && "${windows[@]}" "$@" >stdout 2>stderr) || status=$?
    fi
    echo "$status" >"$scratch/$side/status"
  done
}

same() {  # same FILE: the file exists on both sides with the same bytes
  check "$1 written by the native host" test -s "$scratch/native/$1"
  check "$1 identical from the Windows host" cmp "$scratch/native/$1" "$scratch/windows/$1"
}

same_picture() {  # same_picture FILE: the image exists on both sides with the same pixels
  check "$1 written by the native host" test -s "$scratch/native/$1"
  check "$1 the same picture from the Windows host" \
    cmp <("$pixels" "$scratch/native/$1") <("$pixels" "$scratch/windows/$1")
}

run_both ../a.png -o sheet.png
same_picture sheet.png
same status

run_both -m grey-world -j 2 -d out -o '{name}_{n}.png' ../a.png ../b.png
same_picture out/a_2.png
same_picture out/b_2.png
same status

run_both --list
same stdout

# A name outside the ANSI code page (Greek and Japanese): read, written
# under a name made from it, and named in the message, as the native host
# does. Through the narrow Windows calls it would not even be found.
name='Ωmega-日本'
cp "$input" "$scratch/$name.png"
run_both -m grey-world "../$name.png" -d out
same_picture "out/$name-grey-world.png"
same status
# (Windows joins -d's folder and the name with a backslash.)
check "the Windows host names the file" \
  grep -qF "../$name.png -> out\\$name-grey-world.png (" "$scratch/windows/stdout"

run_both missing.png -m lms
same status
check "missing input gives exit status 1" grep -qx 1 "$scratch/windows/status"
check "missing input is named" grep -q "missing.png: no such file" "$scratch/windows/stderr"
check "no output for a missing input" test ! -e "$scratch/windows/missing-lms.png"

if [ $failed -ne 0 ]; then
  echo "--- Windows host stderr:" >&2
  cat "$scratch/windows/stderr" >&2
  exit 1
fi
echo "the Windows host wrote the same pictures as the native host"
