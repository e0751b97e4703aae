#!/usr/bin/env bash
# The Python package as a Debian user meets it: scripts/package.sh deb makes
# python3-whitebalance beside whitebalance; both install with apt-get (which
# must need nothing else); Debian's python3, in a folder outside the tree,
# imports whitebalance, which loads the installed module, corrects an array
# and writes a file byte for byte as the installed wb_host does. Both
# packages are purged at the end, whatever happened, and nothing of them is
# left.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
packages=(whitebalance python3-whitebalance)
fail() { echo "56-python-deb: FAIL: $*"; exit 1; }

# Packages of these names that are already there are someone's: leave them alone.
for package in "${packages[@]}"; do
  if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == *"ok installed"* ]]; then
    fail "the package $package is installed already; this test installs and removes it, so it leaves it alone (remove it first: apt-get purge $package)"
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wb-python-deb.XXXXXX")
apt_get=(apt-get -y -q -o DPkg::Lock::Timeout=600)
[ "$(id -u)" -eq 0 ] || apt_get=(sudo "${apt_get[@]}")
installed=0
cleanup() {
  if ((installed)); then
    "${apt_get[@]}" purge "${packages[@]}" >"$work/purge.log" 2>&1 || cat "$work/purge.log"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

WB_DIST_DIR=$work/dist bash "$root/scripts/package.sh" deb >/dev/null
deb=$(ls "$work"/dist/python3-whitebalance_*.deb) || fail "package.sh deb made no python3-whitebalance"
main=$(ls "$work"/dist/whitebalance_*.deb)
version=$(dpkg-deb -f "$main" Version)
echo "56-python-deb: $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "its version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for need in "whitebalance (= $version)" "python3 (>= " python3-numpy libvips42; do
  [[ $depends == *"$need"* ]] || fail "Depends lacks $need: $depends"
done
site=/usr/lib/python3/dist-packages/whitebalance
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in "$site/__init__.py" "$site/__main__.py" "$site/dask.py" "$site/_whitebalance.pyi" "$site/py.typed" \
  /usr/share/doc/python3-whitebalance/copyright; do
  grep -qx -- ".$path" <<<"$contents" || fail "the package lacks $path"
done
grep -q "^.$site/_whitebalance\.cpython-.*\.so\$" <<<"$contents" || fail "the package lacks the extension"

# Installing them must pull in nothing else.
others=$("${apt_get[@]}" install -s "$main" "$deb" | awk '/^Inst / {print $2}' |
  grep -vxF -e whitebalance -e python3-whitebalance || true)
[ -z "$others" ] || fail "installing them would also install: $others"
installed=1
"${apt_get[@]}" install "$main" "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install failed"; }

# Outside the tree, with Debian's python3 and nothing on PYTHONPATH.
mkdir "$work/user"
cp "$root/tests/data/small.png" "$work/user/photo.png"
cd "$work/user"
module=$(dpkg -L whitebalance | grep '/WhiteBalance\.so$')
env -u PYTHONPATH -u WHITEBALANCE_MODULE /usr/bin/python3 - "$module" <<'PYTHON' ||
import sys
import numpy as np
import whitebalance

assert whitebalance.__file__.startswith("/usr/lib/python3/dist-packages/"), whitebalance.__file__
# The module the package whitebalance installed.
assert whitebalance.module_path() == sys.argv[1], whitebalance.module_path()
assert [m.number for m in whitebalance.methods()] == [0, 1, 2, 3, 4, 5, 6, 7, 99]
image = np.arange(4 * 5 * 3, dtype=np.uint8).reshape(4, 5, 3)
assert whitebalance.apply(image, "grey-world").shape == image.shape
done = whitebalance.process_file("photo.png", "python.png", 3)
assert done.output == "python.png", done
import whitebalance.dask  # noqa: F401 (python3-distributed is only recommended)
PYTHON
  fail "the installed package does not work from $work/user"
wb_host --quiet -m 3 -o host.png photo.png
cmp python.png host.png || fail "process_file and the installed wb_host disagree"
# python -m whitebalance is the installed wb_host (on PATH).
env -u PYTHONPATH -u WHITEBALANCE_MODULE /usr/bin/python3 -m whitebalance --quiet -m 3 -o cli.png \
  photo.png || fail "python3 -m whitebalance failed"
cmp cli.png host.png || fail "python3 -m whitebalance and the installed wb_host disagree"
echo "installed: imported outside the tree, the installed module loaded, the same file as wb_host (also by python3 -m whitebalance)"

# Purged, nothing of them is left.
cd "$root"
files=$(dpkg -L "${packages[@]}" | while read -r f; do [ ! -f "$f" ] || echo "$f"; done)
"${apt_get[@]}" purge "${packages[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge failed"; }
installed=0
left=$(while read -r f; do [ ! -e "$f" ] || echo "$f"; done <<<"$files")
[ -z "$left" ] || fail "left after purge: $left"
[ ! -e "$site" ] || fail "left after purge: $site ($(ls -A "$site"))"
echo "purged: nothing left"
