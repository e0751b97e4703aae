#!/usr/bin/env bash
# The Debian packages as a distribution and a user meet them:
# scripts/package.sh deb makes every package README promises, or fails and
# says which it cannot make; lintian finds nothing in any package made (.deb
# and -dbgsym .ddeb) but the tags listed below with the reason each is
# accepted; the binaries are stripped. The package whitebalance is installed
# with apt-get (which must need nothing else); wb_host runs from
# PATH (--version, --list, one picture, the same bytes as the build folder's
# wb_host makes) with the installed module; a wb_host with a module beside it
# still takes that one; man finds wb_host(1) and it shows every option of
# --help. The package is removed again at the end, whatever happened, and
# nothing of it is left.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=${WB_BUILD_DIR:-$root/build}
package=whitebalance
fail() { echo "55-deb-package: FAIL: $*"; exit 1; }

# A package of that name that is already there is someone's: leave it alone.
if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == *"ok installed"* ]]; then
  fail "the package $package is installed already; this test installs and removes it, so it leaves it alone (remove it first: apt-get purge $package)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/wb-deb.XXXXXX")
apt_get=(apt-get -y -q -o DPkg::Lock::Timeout=600)
[ "$(id -u)" -eq 0 ] || apt_get=(sudo "${apt_get[@]}")
installed=0
cleanup() {
  if ((installed)); then
    "${apt_get[@]}" purge "$package" >"$work/purge.log" 2>&1 || cat "$work/purge.log"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A build that cannot make a promised package fails, and says which and why.
status=0
WB_PACKAGE_BUILD_DIR=$work/no-gimp WB_DIST_DIR=$work/no-gimp/dist \
  bash "$root/scripts/package.sh" deb -DWB_BUILD_GIMP=OFF >"$work/no-gimp.out" 2>&1 || status=$?
((status != 0)) || fail "package.sh deb succeeded without the GIMP plug-in: $(cat "$work/no-gimp.out")"
grep -q "cannot make the package whitebalance-gimp (the GIMP plug-in): it needs libgimp2.0-dev" \
  "$work/no-gimp.out" || fail "package.sh deb without the GIMP plug-in did not say why: $(cat "$work/no-gimp.out")"
! ls "$work"/no-gimp/dist/*.deb >/dev/null 2>&1 || fail "package.sh deb made packages though it failed"
echo "55-deb-package: without the GIMP plug-in, package.sh deb fails: $(tail -n 1 "$work/no-gimp.out")"

WB_DIST_DIR=$work/dist bash "$root/scripts/package.sh" deb >/dev/null
for name in whitebalance whitebalance-gimp; do
  ls "$work"/dist/${name}_*.deb >/dev/null 2>&1 || fail "package.sh deb made no package $name"
done

# lintian, on every package made. Each tag it may report (error or warning)
# is listed with the reason it is accepted; none is, today.
accepted=(
  # "tag: why it is right for this package"
)
lint=$(lintian --fail-on none "$work"/dist/*.deb "$work"/dist/*.ddeb 2>&1 |
  grep -E '^[EW]: ' || true)
unexplained=$lint
for entry in "${accepted[@]}"; do
  unexplained=$(grep -v -- " ${entry%%:*}" <<<"$unexplained" || true)
done
[ -z "$unexplained" ] || fail "lintian:"$'\n'"$unexplained"
echo "55-deb-package: lintian on $(cd "$work/dist" && ls | paste -sd ' '): ${lint:-no errors or warnings}"

# Stripped: no symbol table and no debug information in any packed binary;
# the -dbgsym package holds the debug information, by build id.
for deb in "$work"/dist/*.deb; do
  mkdir -p "$work/unpacked" && rm -rf "${work:?}/unpacked/"*
  dpkg-deb -x "$deb" "$work/unpacked"
  while IFS= read -r -d '' file; do
    if file -b "$file" | grep -q '^ELF'; then
      sections=$(objdump -h "$file" | awk '{print $2}')
      ! grep -qE '^\.(symtab|debug_info)$' <<<"$sections" ||
        fail "$(basename "$deb"): ${file#"$work/unpacked"} is not stripped"
      # pybind11 strips the Python extension as it links it: there is no
      # debug information to keep, and so no python3-whitebalance-dbgsym.
      [[ $(basename "$deb") == python3-whitebalance_* ]] && continue
      id=$(readelf -n "$file" | awk '/Build ID/ {print $3}')
      debug=$(dpkg-deb -c "${deb%_*_*}-dbgsym_"*.ddeb)
      grep -q "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug\$" <<<"$debug" ||
        fail "no -dbgsym package holds the debug information of ${file#"$work/unpacked"}"
    fi
  done < <(find "$work/unpacked" -type f -print0)
done

deb=$(ls "$work"/dist/${package}_*.deb)
version=$(dpkg-deb -f "$deb" Version)
echo "55-deb-package: $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print "  " $6}' | grep -v '/$'

# What it holds, and that dpkg-shlibdeps found its libraries.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/wb_host "./usr/lib/$multiarch/whitebalance/WhiteBalance.so" \
  ./usr/share/man/man1/wb_host.1.gz ./usr/share/doc/whitebalance/copyright \
  ./usr/share/doc/whitebalance/changelog.gz; do
  grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libvips42; do
  [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
done

# Installing it must pull in nothing else: what the build needed is there.
others=$("${apt_get[@]}" install -s "$deb" | awk '/^Inst / {print $2}' | grep -vx "$package" || true)
[ -z "$others" ] || fail "installing it would also install: $others"
installed=1
"${apt_get[@]}" install "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install failed"; }

# From PATH, in a folder of the user's, with the installed module.
mkdir "$work/user"
cp "$root/tests/data/small.png" "$work/user/photo.png"
cd "$work/user"
[ "$(command -v wb_host)" = /usr/bin/wb_host ] || fail "wb_host on PATH is $(command -v wb_host)"
[ "$(wb_host --version)" = "wb_host $version" ] || fail "wb_host --version says $(wb_host --version)"
[[ $(wb_host --list) == *"Histogram Stretch"* ]] || fail "wb_host --list shows no methods"
wb_host photo.png -m grey-world >/dev/null || fail "wb_host could not process a picture"
[ -s photo-grey-world.png ] || fail "wb_host wrote no photo-grey-world.png"
if [ -x "$native/bin/wb_host" ]; then
  "$native/bin/wb_host" photo.png -m grey-world -o from-build.png >/dev/null
  cmp photo-grey-world.png from-build.png || fail "the installed wb_host and the build's disagree"
fi

# A module beside the program comes first: this one has no exports.
mkdir "$work/beside"
cp /usr/bin/wb_host "$work/beside/"
echo 'int not_a_plug_in;' | cc -shared -fPIC -x c - -o "$work/beside/WhiteBalance.so"
status=0
"$work/beside/wb_host" --list >"$work/beside.out" 2>&1 || status=$?
[ "$status" -eq 3 ] && grep -q "$work/beside/WhiteBalance.so" "$work/beside.out" ||
  fail "wb_host did not take the module beside it (status $status): $(cat "$work/beside.out")"

# The manual page: found by man, and it shows every option --help lists.
[ "$(man -w wb_host)" = /usr/share/man/man1/wb_host.1.gz ] || fail "man -w wb_host says $(man -w wb_host)"
page=$(MANWIDTH=200 man wb_host 2>/dev/null | col -b)
for option in $(wb_host --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
  grep -q -- "$option" <<<"$page" || fail "the manual page lacks $option"
done
grep -q "wb_host $version" <<<"$page" || fail "the manual page is not of version $version"

# Removed, nothing of it is left.
cd "$root"
"${apt_get[@]}" purge "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge failed"; }
installed=0
for path in /usr/bin/wb_host "/usr/lib/$multiarch/whitebalance" /usr/share/man/man1/wb_host.1.gz \
  /usr/share/doc/whitebalance; do
  [ ! -e "$path" ] || fail "$path is left after removing the package"
done
echo "55-deb-package: installed, run from PATH (wb_host $version), manual page found, removed"
