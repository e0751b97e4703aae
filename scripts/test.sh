#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the native build first, then
# every further stage in scripts/test.d/ in name order (each a script that
# builds and tests one more configuration). Any failure stops the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --quiet

echo "== native build and tests"
"$root/scripts/build.sh"
ctest --test-dir "${WB_BUILD_DIR:-$root/build}" --output-on-failure -j "$(nproc)"

for stage in "$root"/scripts/test.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $(basename "$stage" .sh)"
  bash "$stage"
done
echo "== all test stages passed"
