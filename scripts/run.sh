#!/usr/bin/env bash
# Sets up, builds, and white-balances images through the plug-in module.
# With no arguments it writes sample-sheet.png, the contact sheet of the
# built-in sample picture (every method side by side). Any arguments are
# passed to the host program (see: scripts/run.sh --help).
#
# It builds only what it runs: the module and wb_host, in build/ (or
# $WB_BUILD_DIR), the tree scripts/test.sh uses too. What it says goes to
# stderr, so that `scripts/run.sh - -o - <in.jpg >out.jpg` works.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WB_BUILD_DIR:-$root/build}
say() { echo "run.sh: $*" >&2; }

first=0
[ -f "$build/CMakeCache.txt" ] || first=1
# Missing Debian packages are installed with one line saying which; the
# package manager's output is shown only if that fails.
"$root/scripts/setup.sh" --quiet base host >&2

if ((first)); then
  say "configuring the build in $build"
  log=$(mktemp)
  if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    say "configuring failed"
    exit 1
  fi
  rm -f "$log"
fi

# The build goes quietly into a log; a build that takes more than a moment
# is announced.
log=$build/run-build.log
cmake --build "$build" -j "$(nproc)" --target WhiteBalance wb_host >"$log" 2>&1 &
builder=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do
  kill -0 "$builder" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$builder" 2>/dev/null; then
  say "building the plug-in module and wb_host (compiler output in $log)"
fi
if ! wait "$builder"; then
  tail -n 40 "$log" >&2
  say "the build failed; the whole log is $log"
  exit 1
fi
((first)) && say "built; running wb_host"
exec "$build/bin/wb_host" "$@"
