#!/usr/bin/env bash
# The Windows package is the same bytes from every checkout of a commit: two
# clean clones of the commit this checkout is at, in two folders of different
# names and depths, each make WhiteBalance.dll and the zip with
# scripts/package.sh win32 in their own build folder, with the commit's time;
# the two DLLs and the two zips must be identical. The zip must hold what a
# user needs, and its checksums must hold.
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

# The DLL records no time of its own: its PE header's time stamp is 0 (the
# linker would otherwise write SOURCE_DATE_EPOCH or the time of the build).
header=$(TZ=UTC0 i686-w64-mingw32-objdump -p "$a/build-package-win32/bin/WhiteBalance.dll")
grep -q '^Time/Date.*Jan  1 00:00:00 1970' <<<"$header" ||
  fail "WhiteBalance.dll carries a link time stamp: $(grep '^Time/Date' <<<"$header")"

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
cmp "$work/unpacked/$folder/WhiteBalance.dll" "$a/build-package-win32/bin/WhiteBalance.dll" ||
  fail "the zip's DLL is not the one built"
echo "50-reproducible: two checkouts, the same DLL and the same $zip_name"
