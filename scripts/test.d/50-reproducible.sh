#!/usr/bin/env bash
# The Windows package is the same bytes from every checkout of a commit: two
# clean clones of the commit this checkout is at, in two folders of different
# names and depths, each make WhiteBalance.dll and the zip with
# scripts/package.sh win32 in their own build folder, with the commit's time;
# the two DLLs and the two zips must be identical. The zip must hold what a
# user needs, and its checksums must hold; its DLL is the built one stripped
# (no symbols, no .debug sections, the five exports still there), and every
# text in it has CRLF line ends, as Windows editors expect.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

if ! commit=$(git -C "$root" rev-parse --verify HEAD 2>/dev/null); then
  echo "50-reproducible: $root is not a git checkout, so there is no commit to clone: skipped"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/wb-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "50-reproducible: FAIL: $*"; exit 1; }

checkouts=("$work/a/WhiteBalance" "$work/second/place/white-balance-$commit")
for dir in "${checkouts[@]}"; do
  git clone -q --no-checkout "$root" "$dir"
  git -C "$dir" -c advice.detachedHead=false checkout -q --detach "$commit"
  # No SOURCE_DATE_EPOCH from outside: each clone takes its commit's time.
  env -u SOURCE_DATE_EPOCH WB_DIST_DIR="$dir/dist" bash "$dir/scripts/package.sh" win32 >/dev/null
done

a=${checkouts[0]} b=${checkouts[1]}
zip_name=$(cd "$a/dist" && ls WhiteBalance-*-win32.zip)
for file in "build-package-win32/bin/WhiteBalance.dll" "dist/$zip_name"; do
  sha256sum "$a/$file" "$b/$file" | sed "s|$work/||"
  cmp "$a/$file" "$b/$file" || fail "$file differs between the two checkouts"
done


# What is inside: the four files in their order, each at the commit's time.
folder=${zip_name%.zip}
listing=$(unzip -Z1 "$a/dist/$zip_name")
expected=$(printf '%s\n' "$folder/WhiteBalance.dll" "$folder/INSTALL.txt" "$folder/LICENSE" \
  "$folder/SHA256SUMS")
[ "$listing" = "$expected" ] || fail "the zip holds"$'\n'"$listing"$'\n'"instead of"$'\n'"$expected"
# (Zip keeps times to 2 seconds.)
commit_time=$(git -C "$a" log -1 --format=%ct)
for t in $(unzip -Z -T "$a/dist/$zip_name" | awk '/^-/ {print $7}'); do
  entry_time=$(TZ=UTC0 date -d "${t:0:8} ${t:9:2}:${t:11:2}:${t:13:2}" +%s)
  ((entry_time - commit_time <= 2 && commit_time - entry_time <= 2)) ||
    fail "an entry's time $t (UTC) is not the commit's, $(TZ=UTC0 date -d "@$commit_time")"
done
mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$a/dist/$zip_name" && cd "$folder" &&
  sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
unpacked=$work/unpacked/$folder

# The DLL, built and in the zip, records no time of its own: its PE header's
# time stamp is 0 (the linker, and strip, would otherwise write
# SOURCE_DATE_EPOCH or the time of the day).
for dll in "$a/build-package-win32/bin/WhiteBalance.dll" "$unpacked/WhiteBalance.dll"; do
  header=$(TZ=UTC0 i686-w64-mingw32-objdump -p "$dll")
  grep -q '^Time/Date.*Jan  1 00:00:00 1970' <<<"$header" ||
    fail "${dll#"$work/"} carries a time stamp: $(grep '^Time/Date' <<<"$header")"
done

SOURCE_DATE_EPOCH=0 i686-w64-mingw32-strip --strip-all -o "$work/stripped.dll" \
  "$a/build-package-win32/bin/WhiteBalance.dll"
cmp "$unpacked/WhiteBalance.dll" "$work/stripped.dll" || fail "the zip's DLL is not the one built, stripped"

# Stripped: no debug section and no symbol table, yet the same exports.
sections=$(i686-w64-mingw32-objdump -h "$unpacked/WhiteBalance.dll" | awk '$1 ~ /^[0-9]+$/ {print $2}')
debug=$(grep '^\.debug' <<<"$sections" || true)
[ -z "$debug" ] || fail "the zip's DLL has debug sections: $(paste -sd ' ' <<<"$debug")"
symbols=$(i686-w64-mingw32-objdump -t "$unpacked/WhiteBalance.dll")
! grep -q '^\[' <<<"$symbols" || fail "the zip's DLL has a symbol table"
exports() { i686-w64-mingw32-objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p'; }
[ "$(exports "$unpacked/WhiteBalance.dll")" = "$(exports "$a/build-package-win32/bin/WhiteBalance.dll")" ] ||
  fail "stripping changed the DLL's exports"
echo "50-reproducible: the zip's DLL is stripped: $(stat -c %s "$unpacked/WhiteBalance.dll") bytes," \
  "the built one $(stat -c %s "$a/build-package-win32/bin/WhiteBalance.dll")"

# Every text file has CRLF line ends: no line ends in a bare LF.
texts=()
for name in $(LC_ALL=C ls "$unpacked"); do
  file=$unpacked/$name
  grep -qI . "$file" || continue
  bare=$(grep -c $'[^\r]$\|^$' "$file" || true)
  ((bare == 0)) || fail "$name has $bare lines with LF line ends, not CRLF"
  [ "$(tail -c 2 "$file" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$name does not end in CRLF"
  texts+=("$name")
done
[ "${texts[*]}" = "INSTALL.txt LICENSE SHA256SUMS" ] || fail "the text files are ${texts[*]}"
# The title's underline is as long as the title.
title=$(sed -n 1p "$unpacked/INSTALL.txt" | tr -d '\r') rule=$(sed -n 2p "$unpacked/INSTALL.txt" | tr -d '\r')
[ "$rule" = "$(tr -c '\n' = <<<"$title" | tr -d '\n')" ] || fail "INSTALL.txt's title '$title' is underlined by '$rule'"
echo "50-reproducible: CRLF line ends in ${texts[*]}"
echo "50-reproducible: two checkouts, the same DLL and the same $zip_name"
