#!/usr/bin/env bash
# Makes a zip archive that is the same bytes wherever and whenever it is made
# from the same files: the entries in the order given, all under FOLDER/,
# each with one fixed time, the same permissions (rw-r--r--) and no owner or
# extra time fields; a SHA256SUMS of the files comes last. The archive is for
# Windows: every text file in it (any file that is not binary, and
# SHA256SUMS) has CRLF line ends.
#
#   make-zip.sh OUT.zip FOLDER SOURCE_DIR FILE...
#
# The time is SOURCE_DATE_EPOCH (seconds since 1970) when set, else the time
# of the commit SOURCE_DIR is checked out at.
set -euo pipefail
out=$1 folder=$2 source=$3
shift 3

epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ]; then
  if ! epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null) || [ -z "$epoch" ]; then
    echo "make-zip.sh: $source is not a git checkout: set SOURCE_DATE_EPOCH to the release's time" >&2
    exit 1
  fi
fi

stage=$(mktemp -d "$(dirname "$out")/.zip-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$folder"
names=()
for file in "$@"; do
  name=$(basename "$file")
  if grep -qI . "$file"; then
    sed 's/\r*$/\r/' "$file" >"$stage/$folder/$name"
  else
    cp "$file" "$stage/$folder/$name"
  fi
  names+=("$name")
done
(cd "$stage/$folder" && sha256sum -- "${names[@]}" | sed 's/$/\r/' >SHA256SUMS)
names+=(SHA256SUMS)

entries=()
for name in "${names[@]}"; do
  chmod 0644 "$stage/$folder/$name"
  touch -d "@$epoch" "$stage/$folder/$name"
  entries+=("$folder/$name")
done
# Zip keeps local time: in UTC every machine writes the same.
# -X: no owner or extended time fields; -D: no folder entries.
(cd "$stage" && TZ=UTC0 zip -q -X -D -9 archive.zip "${entries[@]}")
mv -f "$stage/archive.zip" "$out"
