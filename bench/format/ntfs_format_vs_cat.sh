#!/usr/bin/env bash
# NTFS format search against cat on the same partition, in one run: a 1 GiB
# NTFS volume filled with files, quick-formatted again by mkntfs, then
# `kestrix-scan format` (which reads the whole partition) and `cat` of the
# image, each from a warm cache. Prints both times and our share of cat's
# throughput.
# Usage: bench/format/ntfs_format_vs_cat.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
scan=$build/bin/kestrix-scan
fixture=$build/bin/kx-ntfs-fixture
[ -x "$scan" ] && [ -x "$fixture" ] || { echo "build kestrix-scan and kx-ntfs-fixture first ($build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/ntfs.img
truncate -s 1G "$img"
mkntfs -F -Q -q -c 4096 "$img"
head -c 200000 /dev/urandom >"$work/src"
ops=()
for d in $(seq 1 20); do
  ops+=(mkdir "/d$d")
  for f in $(seq 1 100); do ops+=(add "/d$d/f$f.bin" "$work/src"); done
done
"$fixture" "$img" "${ops[@]}"
mkntfs -F -Q -q -c 4096 "$img"
cat "$img" >/dev/null
t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f", b - a }'; }
ours=$(t "$scan" --disks "$img" format 0)
peer=$(t cat "$img")
found=$("$scan" --disks "$img" format 0 | tail -1)
echo "image: 1 GiB NTFS, 2000 files of 200 kB, quick-formatted again"
printf "kestrix-scan format: %6.2f s (%s)\n" "$ours" "$found"
printf "cat:                 %6.2f s\n" "$peer"
awk -v p="$peer" -v o="$ours" 'BEGIN { printf "share of cat'"'"'s throughput: %.2f\n", p / o }'
