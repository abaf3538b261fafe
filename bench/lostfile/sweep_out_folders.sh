#!/usr/bin/env bash
# Benchmark (not a test): copy-out time against find time when every deleted
# file has its own folder, and when all share one. A FAT32 image and an NTFS
# image each hold N deleted files in N folders and N deleted files in one
# folder (the folders stay); kestrix-scan sweep is timed without --out (the
# find) and with --out (find and copy). Prints both and their ratio.
#   bench/lostfile/sweep_out_folders.sh [BUILD_DIR] [N] [WORK_DIR]
set -euo pipefail
build=${1:-build}
n=${2:-9000}
work=${3:-$(mktemp -d)}
scan="$build/bin/kestrix-scan"
fixture="$build/bin/kx-ntfs-fixture"
export MTOOLS_SKIP_CHECK=1
for t in "$scan" "$fixture"; do
  [ -x "$t" ] || { echo "missing $t (build kestrix-scan and kx-ntfs-fixture)" >&2; exit 1; }
done
mkdir -p "$work"

fat_image() {  # $1 image, $2 layout: spread|one
  local img=$1 layout=$2 tree="$work/tree-$2"
  [ -f "$img" ] && return
  rm -rf "$tree"
  mkdir -p "$tree/top"
  for i in $(seq 1 "$n"); do
    if [ "$layout" = spread ]; then
      mkdir "$tree/top/d$i"
      printf 'file %d\n' "$i" > "$tree/top/d$i/f.dat"
    else
      printf 'file %d\n' "$i" > "$tree/top/f$i.dat"
    fi
  done
  truncate -s 512M "$img"
  mkfs.fat -F 32 -s 8 "$img" > /dev/null
  mcopy -s -i "$img" "$tree/top" ::/
  (cd "$tree" && find top -type f | sed 's|^|::/|' | xargs -d '\n' mdel -i "$img")
}

ntfs_image() {  # $1 image, $2 layout
  local img=$1 layout=$2 add=() rm=()
  [ -f "$img" ] && return
  head -c 600 /dev/urandom > "$work/host"
  truncate -s $(( 256 + n / 128 ))M "$img"
  PATH=$PATH:/usr/sbin mkntfs -F -Q -q -c 4096 "$img" > /dev/null 2>&1
  [ "$layout" = one ] && add+=(mkdir /top)
  for i in $(seq 1 "$n"); do
    if [ "$layout" = spread ]; then
      add+=(mkdir "/d$i" add "/d$i/f.bin" "$work/host")
      rm+=(rm "/d$i/f.bin")
    else
      add+=(add "/top/f$i.bin" "$work/host")
      rm+=(rm "/top/f$i.bin")
    fi
  done
  "$fixture" "$img" "${add[@]}"
  "$fixture" "$img" "${rm[@]}"
}

now() { date +%s.%N; }

for fs in fat ntfs; do
  for layout in one spread; do
    img="$work/$fs-$layout.img"
    "${fs}_image" "$img" "$layout"
    index=$("$scan" --disks "$img" list | awk -F'\t' '$3 ~ /FAT32/ || $2 == 4 {print $1; exit}')
    [ -n "$index" ] || { echo "no partition listed in $img" >&2; exit 1; }
    # A folder left by an earlier run goes before the clock starts.
    rm -rf "$work/out-$fs-$layout"
    t0=$(now)
    "$scan" --disks "$img" sweep "$index" > "$work/$fs-$layout-list.txt"
    t1=$(now)
    "$scan" --disks "$img" sweep "$index" --out "$work/out-$fs-$layout" > "$work/$fs-$layout-out.txt"
    t2=$(now)
    find_s=$(echo "$t1 - $t0" | bc -l)
    out_s=$(echo "$t2 - $t1" | bc -l)
    printf '%-4s %-6s %s | find %.3f s, with --out %.3f s = %.1f x\n' "$fs" "$layout" \
      "$(tail -1 "$work/$fs-$layout-out.txt")" "$find_s" "$out_s" "$(echo "$out_s / $find_s" | bc -l)"
  done
done
