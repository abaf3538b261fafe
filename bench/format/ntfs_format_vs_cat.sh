#!/usr/bin/env bash
# NTFS format search against cat on the same partition, in one run: an NTFS
# volume of SIZE_MIB (1024 by default) holding 2,000 files of 200 kB a GiB,
# quick-formatted again by mkntfs, then `kestrix-scan format` (which reads the
# whole partition) and `cat` of the image, each from a warm cache. Prints both
# times and our share of cat's throughput.
# Usage: bench/format/ntfs_format_vs_cat.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
size_mib=${2:-1024}
files=$(( size_mib * 2000 / 1024 ))
folders=$(( (files + 99) / 100 ))
export PATH=$PATH:/usr/sbin
scan=$build/bin/kestrix-scan
fixture=$build/bin/kx-ntfs-fixture
[ -x "$scan" ] && [ -x "$fixture" ] || { echo "build kestrix-scan and kx-ntfs-fixture first ($build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/ntfs.img
truncate -s "${size_mib}M" "$img"
mkntfs -F -Q -q -c 4096 "$img"
head -c 200000 /dev/urandom >"$work/src"
ops=()
for d in $(seq 1 "$folders"); do
  ops+=(mkdir "/d$d")
  for f in $(seq 1 $(( files - (d - 1) * 100 < 100 ? files - (d - 1) * 100 : 100 ))); do
    ops+=(add "/d$d/f$f.bin" "$work/src")
  done
done
"$fixture" "$img" "${ops[@]}"
mkntfs -F -Q -q -c 4096 "$img"
cat "$img" >/dev/null
t() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f", b - a }'; }
ours=$(t "$scan" --disks "$img" format 0)
peer=$(t cat "$img")
found=$("$scan" --disks "$img" format 0 | tail -1)
echo "image: $size_mib MiB NTFS, $files files of 200 kB, quick-formatted again"
printf "kestrix-scan format: %6.2f s (%s)\n" "$ours" "$found"
printf "cat:                 %6.2f s\n" "$peer"
awk -v p="$peer" -v o="$ours" 'BEGIN { printf "share of cat'"'"'s throughput: %.2f\n", p / o }'
