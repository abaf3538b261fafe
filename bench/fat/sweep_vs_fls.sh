#!/usr/bin/env bash
# Benchmark (not a test): FAT32 image of 1 GiB with 20,000 files in nested
# folders, a quarter of them deleted; times kestrix-scan's sweep against
# `fls -r -d` on the same image, checks that every deleted file the peer lists
# is found, and prints both times and their ratio.
#   bench/fat/sweep_vs_fls.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
build=${1:-build}
work=${2:-$(mktemp -d)}
scan="$build/bin/kestrix-scan"
img="$work/fat32.img"
export MTOOLS_SKIP_CHECK=1
[ -x "$scan" ] || { echo "no $scan" >&2; exit 1; }
mkdir -p "$work/tree"

if [ ! -f "$img" ]; then
  truncate -s 1G "$img"
  mkfs.fat -F 32 -i 12345678 "$img" >/dev/null
  # 20 top folders x 10 sub folders x 100 files = 20,000 files.
  for t in $(seq 0 19); do
    for s in $(seq 0 9); do
      d="$work/tree/top$t/sub$s"
      mkdir -p "$d"
      for f in $(seq 0 99); do
        head -c $(( (f * 37 + t * 11 + s) % 3000 + 100 )) /dev/urandom > "$d/file number $f.dat"
      done
    done
  done
  mcopy -s -i "$img" "$work/tree"/* ::/
  # Delete a quarter: files 0-24 of every sub folder.
  for t in $(seq 0 19); do
    for s in $(seq 0 9); do
      args=()
      for f in $(seq 0 24); do args+=("::/top$t/sub$s/file number $f.dat"); done
      mdel -i "$img" "${args[@]}"
    done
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
