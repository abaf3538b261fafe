#!/usr/bin/env bash
# Benchmark of the lost-file window on an NTFS image with N deleted files in
# N/100 folders (default 100,000 in 1,000): the window's whole scan against
# the library's sweep alone in the same run, the worst GUI stall, peak memory,
# the final build of both trees and the table of the largest class node.
# Usage: [KX_BENCH_IMAGE=PATH] bench/lostfile/window_vs_sweep.sh [BUILD_DIR] [FILES]   (default: build 100000)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
files=${2:-100000}
bench=$build/bin/lostfile-window-bench
fixture=$build/bin/kx-ntfs-fixture
for t in "$bench" "$fixture"; do
  [[ -x $t ]] || { echo "missing $t (build the lostfile-window-bench and kx-ntfs-fixture targets)" >&2; exit 1; }
done
command -v mkntfs >/dev/null || [[ -x /usr/sbin/mkntfs ]] || { echo "missing tool mkntfs" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# KX_BENCH_IMAGE names an image to keep between runs: made there when absent,
# reused as it stands when present (two builds compared on one image).
img=${KX_BENCH_IMAGE:-$work/bench.img}
if [[ ! -s $img ]]; then
  # Each file takes a record and a cluster: room for them all, at least 2 GiB.
  size=$(( files * 6 * 1024 + (1 << 30) ))
  (( size < (2 << 30) )) && size=$((2 << 30))
  truncate -s "$size" "$img"
  PATH=$PATH:/usr/sbin mkntfs -F -Q -q -c 4096 "$img" >/dev/null 2>&1
  head -c 2000 /dev/urandom >"$work/host"
  folders=$(( (files + 99) / 100 ))
  # All files are added before any is deleted, so no deleted record is reused;
  # the helper takes every operation in one mount from its standard input.
  awk -v files="$files" -v folders="$folders" -v host="$work/host" 'BEGIN {
    split("jpg png mp3 mov txt doc", ext, " ")
    for (d = 0; d < folders; d++) {
      printf "mkdir\t/d%d\n", d
      for (f = 0; f < 100 && d * 100 + f < files; f++) printf "add\t/d%d/f%d.%s\t%s\n", d, f, ext[f % 6 + 1], host
    }
    for (d = 0; d < folders; d++)
      for (f = 0; f < 100 && d * 100 + f < files; f++) printf "rm\t/d%d/f%d.%s\n", d, f, ext[f % 6 + 1]
  }' | "$fixture" "$img" -
fi
# Qt's offscreen plugin keeps its screen until exit: no leak report for it.
KESTRIX_DISKS=$img QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "$bench" | grep -v -e "^enter " -e "^ "
