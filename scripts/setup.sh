#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when
# they are missing. Safe to run again: it installs nothing that is there.
#
# The packages are listed in scripts/packages/*.list, one a line (# comments).
# With arguments, only those lists are used (e.g. `setup.sh base`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

lists=()
if (($#)); then
  for name in "$@"; do lists+=("$root/scripts/packages/$name.list"); done
else
  lists=("$root"/scripts/packages/*.list)
fi

missing=()
needs_i386=0
while read -r p; do
  [ -n "$p" ] || continue
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
    [[ $p == *:i386 ]] && needs_i386=1
  fi
done < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' "${lists[@]}" | grep -v '^[[:space:]]*$')

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if ((needs_i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
