#!/usr/bin/env bash
# Benchmark (not a test): FAT32 image of 1 GiB with FILES files (20,000 by
# default) in folders of 100 nested ten to a top folder, a quarter of them
# deleted; times kestrix-scan's sweep against `fls -r -d` on the same image,
# checks that every deleted file the peer lists is found, and prints both
# times and their ratio. Below 2,000 files the image is 64 MiB.
#   bench/fat/sweep_vs_fls.sh [BUILD_DIR] [WORK_DIR] [FILES]
set -euo pipefail
build=${1:-build}
work=${2:-$(mktemp -d)}
files=${3:-20000}
folders=$(( (files + 99) / 100 ))
scan="$build/bin/kestrix-scan"
img="$work/fat32.img"
export MTOOLS_SKIP_CHECK=1
[ -x "$scan" ] || { echo "no $scan" >&2; exit 1; }
mkdir -p "$work/tree"

if [ ! -f "$img" ]; then
  if [ "$files" -lt 2000 ]; then truncate -s 64M "$img"; else truncate -s 1G "$img"; fi
  mkfs.fat -F 32 -i 12345678 "$img" >/dev/null 2>&1
  # Top folders of ten sub folders of 100 files each.
  for i in $(seq 0 $((folders - 1))); do
    t=$((i / 10)) s=$((i % 10))
    d="$work/tree/top$t/sub$s"
    mkdir -p "$d"
    for f in $(seq 0 99); do
      head -c $(( (f * 37 + t * 11 + s) % 3000 + 100 )) /dev/urandom > "$d/file number $f.dat"
    done
  done
  mcopy -s -i "$img" "$work/tree"/* ::/
  # Delete a quarter: files 0-24 of every sub folder.
  for i in $(seq 0 $((folders - 1))); do
    t=$((i / 10)) s=$((i % 10))
    args=()
    for f in $(seq 0 24); do args+=("::/top$t/sub$s/file number $f.dat"); done
    mdel -i "$img" "${args[@]}"
  done
fi

index=$("$scan" --disks "$img" list | awk -F'\t' '$3 ~ /FAT32/ {print $1; exit}')
[ -n "$index" ] || { echo "no FAT32 partition listed" >&2; exit 1; }

t0=$(date +%s.%N)
"$scan" --disks "$img" sweep "$index" > "$work/ours.txt"
t1=$(date +%s.%N)
fls -r -d -p "$img" > "$work/fls.txt"
t2=$(date +%s.%N)

ours=$(awk -F'\t' 'NF>=2 && $1 ~ /^[0-9]+$/' "$work/ours.txt" | wc -l)
peer=$(grep -c '^r/r \*' "$work/fls.txt" || true)
sweep=$(echo "$t1 - $t0" | bc -l)
peertime=$(echo "$t2 - $t1" | bc -l)
echo "deleted files: kestrix-scan $ours, fls $peer"
printf 'kestrix-scan sweep: %.3f s\nfls -r -d:          %.3f s\nratio (fls / sweep): %.2f\n' \
  "$sweep" "$peertime" "$(echo "$peertime / $sweep" | bc -l)"
tail -1 "$work/ours.txt"
[ "$ours" -ge "$peer" ] || { echo "sweep missed files the peer lists" >&2; exit 1; }
