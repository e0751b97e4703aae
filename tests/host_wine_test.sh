#!/usr/bin/env bash
# The Windows host program end to end under Wine, with the Windows module
# beside it: a contact sheet (all nine methods), a two-thread batch into BMP,
# the method list and a missing input, each compared with the native host
# program on the same files. The results must be the same bytes.
#
#   host_wine_test.sh NATIVE_WB_HOST INPUT.png SCRATCH_DIR -- RUNNER... WB_HOST.exe
#
# RUNNER is how to start a Windows program here (e.g. a Wine wrapper).
set -euo pipefail
native=$(realpath "$1") input=$(realpath "$2") scratch=$3
shift 3
[ "${1-}" = -- ] && shift
windows=("$@")
windows[-1]=$(realpath "${windows[-1]}")

rm -rf "$scratch"
mkdir -p "$scratch/native" "$scratch/windows"
cp "$input" "$scratch/a.png"
# A second input in another format, made by the native host.
"$native" --quiet -m stretch "$scratch/a.png" -o "$scratch/b.bmp"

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

run_both ../a.png -o sheet.png
same sheet.png
same status

run_both -m grey-world -j 2 -d out -o '{name}_{n}.bmp' ../a.png ../b.bmp
same out/a_2.bmp
same out/b_2.bmp
same status

run_both --list
same stdout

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
echo "the Windows host wrote the same files as the native host"
