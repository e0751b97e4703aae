#!/bin/sh
# Runs the digest program of two builds and compares what they print, line by
# line: any difference is an output byte that one build computes differently.
#   compare_digests.sh DIGEST MODULE -- COMMAND...
# DIGEST MODULE: the reference build's digest program and module.
# COMMAND...:    the other build's digest program (with its emulator, if any);
#                it loads the module built beside it.
set -eu
reference=$1
module=$2
shift 2
[ "${1-}" = -- ] && shift
[ $# -gt 0 ] || { echo "usage: $0 DIGEST MODULE -- COMMAND..."; exit 2; }
[ -x "$reference" ] || { echo "no reference digest program at $reference (build it first)"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$reference" "$module" >"$tmp/reference"
"$@" >"$tmp/other"
lines=$(wc -l <"$tmp/reference")
[ "$lines" -gt 0 ] || { echo "the reference printed nothing"; exit 1; }
if ! diff "$tmp/reference" "$tmp/other" >"$tmp/diff"; then
  echo "digests differ ($(grep -c '^<' "$tmp/diff") of $lines lines); reference < > other:"
  head -60 "$tmp/diff"
  exit 1
fi
echo "$lines digest lines agree"
