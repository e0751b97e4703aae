#!/usr/bin/env bash
# Sets up, builds, and white-balances images through the plug-in module.
# With no arguments it writes sample-sheet.png, the contact sheet of the
# built-in sample picture (every method side by side). Any arguments are
# passed to the host program (see: scripts/run.sh --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" base
"$root/scripts/build.sh" >/dev/null
exec "${WB_BUILD_DIR:-$root/build}/bin/wb_host" "$@"
