#!/usr/bin/env bash
# scripts/setup.sh --quiet, with a stand-in apt-get that talks as much as the
# real one: on success one line says what is installed and none of apt-get's
# output shows; on failure apt-get's output is shown and the status is not 0.
# Without --quiet, apt-get's output shows as before.
#   setup_quiet_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the script beside a package list of names that are not installed.
mkdir -p "$work/scripts/packages" "$work/bin"
cp "$source_dir/scripts/setup.sh" "$work/scripts/"
printf '# test\nwb-no-such-package-a\nwb-no-such-package-b\n' >"$work/scripts/packages/fake.list"
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$APT_ARGS"
# As apt-get reads it: "-o NAME=VALUE" before the command.
while [ "$1" = -o ]; do shift 2; done
for i in $(seq 1 600); do echo "apt-get chatter $i"; done
echo "apt-get chatter on stderr" >&2
[ "$1" = install ] && [ -e "$APT_FAILS" ] && { echo "E: Unable to locate package"; exit 100; }
exit 0
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/apt-get" "$work/bin/sudo"
export PATH="$work/bin:$PATH" APT_FAILS="$work/fail" TMPDIR="$work" APT_ARGS="$work/args"

fail() { echo "FAIL: $*"; exit 1; }

# Quiet and succeeding: one line naming the packages, nothing of apt-get's.
out=$(bash "$work/scripts/setup.sh" --quiet fake 2>"$work/err") || fail "quiet run failed"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "quiet run printed more than one line: $(head -n 3 <<<"$out")"
[[ $out == *"wb-no-such-package-a wb-no-such-package-b"* ]] || fail "the line does not name the packages: $out"
! grep -q chatter <<<"$out$(cat "$work/err")" || fail "apt-get's output showed"
log=$(ls "$work"/whitebalance-setup.*)
grep -q "apt-get chatter 600" "$log" || fail "apt-get's output is not in the log $log"
grep -q "apt-get chatter on stderr" "$log" || fail "apt-get's errors are not in the log"
# Another package manager's lock is waited for, a bounded time, and the line
# says so.
[ "$(grep -c -- '-o DPkg::Lock::Timeout=600 ' "$work/args")" -eq 2 ] ||
  fail "apt-get update and install do not wait for the lock: $(cat "$work/args")"
[[ $out == *"waiting up to 600 s for another package manager's lock"* ]] || fail "no word of the wait: $out"
WB_APT_LOCK_TIMEOUT=5 bash "$work/scripts/setup.sh" --quiet fake >/dev/null 2>&1 || fail "quiet run failed"
grep -q -- '-o DPkg::Lock::Timeout=5 install' "$work/args" || fail "WB_APT_LOCK_TIMEOUT is not used"

# Quiet and failing: apt-get's output is shown, the status is not 0.
touch "$work/fail"
if bash "$work/scripts/setup.sh" --quiet fake >"$work/out" 2>"$work/err"; then
  fail "a failing install reported success"
fi
grep -q "E: Unable to locate package" "$work/err" || fail "the failure's log was not shown"
grep -q "installing the packages failed" "$work/err" || fail "no line says that installing failed"

# Not quiet: apt-get's output shows as it did.
rm "$work/fail"
bash "$work/scripts/setup.sh" fake >"$work/out" 2>&1 || fail "plain run failed"
grep -q "apt-get chatter 600" "$work/out" || fail "plain run hid apt-get's output"
echo "setup.sh --quiet: one line on success, the log on failure"
