#!/usr/bin/env bash
# The host program end to end beside the codec library's own copy, in the same
# run: one large photograph (17.9 MP, made by tiling a sample photograph) read
# and written as JPEG at quality 92 by `vips copy` (decode + encode, nothing
# else) and by wb_host with one method: each as it runs by default (the host
# with every processor for one file, which codes a large JPEG in bands side by
# side), wb_host on one thread (-j 1), and both pinned to one core; then a
# batch of four such photographs with -j 1 and -j 2. Timings by hyperfine; a
# benchmark, not a test. Other work on the machine makes the figures noisy:
# compare rows of one run.
#
#   bench/host_end_to_end.sh [BUILD_DIR] [RUNS]     BUILD_DIR defaults to build/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-10}
host=$build/bin/wb_host
photos=${WB_PHOTOS_DIR:-$root/../shared/photos}
for tool in hyperfine vips; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/packages/bench.list)" >&2; exit 1; }
done
[ -x "$host" ] || { echo "no $host: build it first (scripts/build.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 9 x 9 copies of a 600 x 400 photograph, cut to a camera's 5184 x 3456.
vips replicate "$photos/coffee.png" "$work/tiled.v" 9 9
vips crop "$work/tiled.v" "$work/photo.jpg[Q=92]" 0 0 5184 3456
for i in 1 2 3 4; do cp "$work/photo.jpg" "$work/batch$i.jpg"; done
echo "photo: $(vipsheader "$work/photo.jpg"), $(stat -c %s "$work/photo.jpg") bytes"

export VIPS_CONCURRENCY=1
cd "$work"
# Even at concurrency 1 the library's copy decodes on one thread while a
# second encodes behind it; the host cannot overlap the two (the methods need
# the whole picture first), but codes the output in bands on the processors
# it has. Pinned to one core, both get one processor.
hyperfine --warmup 1 --runs "$runs" --export-markdown one.md \
  --prepare 'rm -f vips.jpg host.jpg' \
  -n 'vips copy (decode + encode)' 'vips copy photo.jpg vips.jpg[Q=92]' \
  -n 'wb_host -m grey-world' "$host --quiet -m grey-world -q 92 photo.jpg -o host.jpg" \
  -n 'wb_host -j 1 (one thread)' "$host -j 1 --quiet -m grey-world -q 92 photo.jpg -o host.jpg" \
  -n 'one core: vips copy' 'taskset -c 0 vips copy photo.jpg vips.jpg[Q=92]' \
  -n 'one core: wb_host' "taskset -c 0 $host -j 1 --quiet -m grey-world -q 92 photo.jpg -o host.jpg"
hyperfine --warmup 1 --runs "$(( (runs + 1) / 2 ))" --export-markdown batch.md \
  --prepare 'rm -rf out' \
  -n 'wb_host batch of 4, -j 1' "$host -j 1 --quiet -m grey-world -d out batch1.jpg batch2.jpg batch3.jpg batch4.jpg" \
  -n 'wb_host batch of 4, -j 2' "$host -j 2 --quiet -m grey-world -d out batch1.jpg batch2.jpg batch3.jpg batch4.jpg"
cat one.md batch.md
