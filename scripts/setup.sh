#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when
# they are missing. Safe to run again: it installs nothing that is there.
#
# The packages are listed in scripts/packages/*.list, one a line (# comments).
# With arguments, only those lists are used (e.g. `setup.sh base`).
#
# --quiet (first): the package manager's output goes to a log; one line says
# what is being installed, and the log is shown only when installing fails.
#
# When another package manager holds the lock (an unattended upgrade, a
# second setup), apt-get waits for it up to WB_APT_LOCK_TIMEOUT seconds
# (default 600; apt-get's DPkg::Lock::Timeout) instead of failing at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lock_timeout=${WB_APT_LOCK_TIMEOUT:-600}

quiet=0
if [ "${1:-}" = --quiet ]; then
  quiet=1
  shift
fi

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

install_missing() {
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if ((needs_i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386 || return
  fi
  local wait=(-o "DPkg::Lock::Timeout=$lock_timeout")
  "${sudo_cmd[@]}" apt-get "${wait[@]}" update -qq || return
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${wait[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}"
}

((${#missing[@]})) || exit 0
if ((quiet)); then
  log=$(mktemp "${TMPDIR:-/tmp}/whitebalance-setup.XXXXXX")
  n=${#missing[@]}
  echo "setup: installing $n Debian package$( ((n == 1)) || echo s) (apt-get's output in $log; waiting up to ${lock_timeout} s for another package manager's lock): ${missing[*]}"
  # sudo asks for a password on the terminal itself, not through the log.
  if ! install_missing >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup: installing the packages failed (apt-get's output above, also in $log)" >&2
    exit 1
  fi
else
  echo "setup: installing ${missing[*]} (waiting up to ${lock_timeout} s for another package manager's lock)"
  install_missing
fi
