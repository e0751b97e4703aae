#!/bin/sh
# The host library is reached through its face, host/include/whitebalance/,
# and nothing else of host/: the Python package, the GIMP plug-in, the
# benchmarks, the fuzzers and the command line include only its headers
# (the command line its own too). A caller that reached past the face would
# tie itself to the library's inside and restate its rules. Fails, naming
# each include that does.
#   check_host_face.sh SOURCE_DIR
set -eu
root=$1
failed=0
check() {  # FOLDER ALLOWED-PATTERN
  folder=$1
  allowed=$2
  [ -d "$root/$folder" ] || return 0
  found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"host/' "$root/$folder" \
            --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.inc' |
          grep -vE "\"($allowed)" || true)
  if [ -n "$found" ]; then
    echo "$folder reaches past the host library's face (include whitebalance/host.h or whitebalance/pixels.h instead):"
    echo "$found" | sed "s|^$root/||"
    failed=1
  fi
}
check python "whitebalance/"
check gimp "whitebalance/"
check bench "whitebalance/"
check fuzz "whitebalance/"
check host/cli "whitebalance/|host/cli/"
# Every front end does include the face.
for folder in python/src gimp host/cli; do
  if ! grep -rqE '#[[:space:]]*include[[:space:]]*"whitebalance/' "$root/$folder"; then
    echo "$folder does not include the host library's face"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "every front end reaches the host library through its face"
exit "$failed"
