#!/usr/bin/env bash
# Benchmark (not a test): recall on deleted folders larger than one cluster.
# A FAT32 image with 4 KiB clusters holds one folder of 100 files and one of
# BIG files (1,000 by default), both deleted with mdeltree; kestrix-scan's sweep against
# `fls -r -d` (which lists the files of a deleted folder's later clusters as
# orphans). Prints both counts per folder and both times.
#   bench/fat/deleted_folders_vs_fls.sh [BUILD_DIR] [WORK_DIR] [BIG]
set -euo pipefail
build=${1:-build}
work=${2:-$(mktemp -d)}
big=${3:-1000}
scan="$build/bin/kestrix-scan"
img="$work/fat32_4k.img"
export MTOOLS_SKIP_CHECK=1
[ -x "$scan" ] || { echo "no $scan" >&2; exit 1; }

if [ ! -f "$img" ]; then
  rm -rf "$work/tree"
  for n in 100 "$big"; do
    d="$work/tree/folder$n"
    mkdir -p "$d"
    for f in $(seq 1 $n); do
      head -c $(( (f * 37) % 3000 + 100 )) /dev/urandom > "$d/file number $f.dat"
    done
  done
  truncate -s 512M "$img"
  mkfs.fat -F 32 -s 8 -i 12345678 "$img" > /dev/null
  mcopy -s -i "$img" "$work/tree"/* ::/
  mcopy -i "$img" "$work/tree/folder100/file number 1.dat" ::/kept.dat
  mdeltree -i "$img" ::/folder100 "::/folder$big"
fi

index=$("$scan" --disks "$img" list | awk -F'\t' '$3 ~ /FAT32/ {print $1; exit}')
[ -n "$index" ] || { echo "no FAT32 partition listed" >&2; exit 1; }

t0=$(date +%s.%N)
"$scan" --disks "$img" sweep "$index" > "$work/ours.txt"
t1=$(date +%s.%N)
fls -r -d -p "$img" > "$work/fls.txt"
t2=$(date +%s.%N)

# Our lines: "<size>\t<path>"; fls: files under their folder, or orphans (the
# entries of a deleted folder's later clusters).
ours_total=$(awk -F'\t' 'NF>=2 && $1 ~ /^[0-9]+$/' "$work/ours.txt" | wc -l)
peer_total=$(grep -c '^r/r \*\|^-/r \*' "$work/fls.txt" || true)
for n in 100 "$big"; do
  ours_n=$(awk -F'\t' -v d="folder$n/" 'NF>=2 && $1 ~ /^[0-9]+$/ && index(tolower($2), d) == 1' "$work/ours.txt" | wc -l)
  peer_n=$(grep '^r/r \*' "$work/fls.txt" | grep -ci "folder$n/" || true)
  echo "folder of $n files: kestrix-scan $ours_n under the folder; fls $peer_n under the folder"
done
echo "deleted files in all: kestrix-scan $ours_total, fls $peer_total (orphans included)"
printf 'kestrix-scan sweep: %.3f s\nfls -r -d:          %.3f s\n' "$(echo "$t1 - $t0" | bc -l)" "$(echo "$t2 - $t1" | bc -l)"
tail -1 "$work/ours.txt"
[ "$ours_total" -ge "$peer_total" ] || { echo "sweep found fewer deleted files than the peer" >&2; exit 1; }
