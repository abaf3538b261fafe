#!/usr/bin/env bash
# Makes a small sample disk image to try Kestrix on: an MBR disk with a FAT32,
# an NTFS and an ext2 partition, each holding a few files of which some were
# deleted. Nothing is mounted: files are added and deleted with mtools, our
# libntfs-3g fixture helper and debugfs.
#
#   bash scripts/make-sample-disk.sh OUTPUT_IMAGE [BUILD_DIR]
#
# BUILD_DIR (default build) supplies the fixture helper (bin/kx-ntfs-fixture,
# compiled into BUILD_DIR/sample when the build has no tests) and the
# program's pictures used as sample photos. An existing OUTPUT_IMAGE is kept.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:?usage: make-sample-disk.sh OUTPUT_IMAGE [BUILD_DIR]}
build=${2:-build}
if [ -s "$out" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$(dirname "$out")" "$build/sample"

# Partition layout in MiB: FAT32 needs at least 65525 clusters.
fat_start=1 fat_size=40
ntfs_start=41 ntfs_size=16
ext_start=57 ext_size=16
disk_size=74

# ---- sample content ----
images="$build/Kestrix.app/Contents/Resources/image"
photo() {  # photo NAME DEST: one of the program's own pictures, or a stand-in
  if [ -f "$images/$1" ]; then cp "$images/$1" "$2"; else printf 'sample picture %s\n' "$1" >"$2"; fi
}
mkdir -p "$work/files"
photo main_bg.png "$work/files/holiday.png"
photo aboutDlg.png "$work/files/beach.png"
photo logo.png "$work/files/kestrel.png"
printf 'Dear Sam,\nthe meeting moved to Thursday.\n' >"$work/files/letter.txt"
printf 'Quarterly report: all numbers are up.\n' >"$work/files/report.txt"
printf 'This file was never deleted.\n' >"$work/files/keep.txt"
seq 1 5000 >"$work/files/numbers.csv"

# ---- FAT32 ----
fat="$work/fat.img"
truncate -s "${fat_size}M" "$fat"
mkfs.fat -F 32 -s 1 -n SAMPLEFAT "$fat" >/dev/null
mmd -i "$fat" ::/Photos ::/Documents
mcopy -i "$fat" "$work/files/holiday.png" "$work/files/kestrel.png" ::/Photos/
mcopy -i "$fat" "$work/files/letter.txt" "$work/files/keep.txt" "$work/files/numbers.csv" ::/Documents/
mdel -i "$fat" ::/Photos/holiday.png ::/Documents/letter.txt ::/Documents/numbers.csv

# ---- NTFS ----
fixture="$build/bin/kx-ntfs-fixture"
if [ ! -x "$fixture" ]; then
  fixture="$build/sample/kx-ntfs-fixture"
  if [ ! -x "$fixture" ]; then
    # shellcheck disable=SC2046
    cc -O2 -o "$fixture" tests/support/tools/ntfs_fixture.c $(pkg-config --cflags --libs libntfs-3g)
  fi
fi
ntfs="$work/ntfs.img"
truncate -s "${ntfs_size}M" "$ntfs"
mkntfs -F -Q -q -L SAMPLENTFS -p $((ntfs_start * 2048)) -H 255 -S 63 "$ntfs" 2>"$work/mkntfs.log" ||
  { cat "$work/mkntfs.log" >&2; exit 1; }
"$fixture" "$ntfs" mkdir /Photos mkdir /Docs \
  add /Photos/beach.png "$work/files/beach.png" add /Photos/kestrel.png "$work/files/kestrel.png" \
  add /Docs/report.txt "$work/files/report.txt" add /Docs/keep.txt "$work/files/keep.txt" \
  rm /Photos/beach.png rm /Docs/report.txt >/dev/null

# ---- ext2 ----
mkdir -p "$work/ext/notes" "$work/ext/pictures"
cp "$work/files/letter.txt" "$work/files/keep.txt" "$work/ext/notes/"
cp "$work/files/kestrel.png" "$work/ext/pictures/"
ext="$work/ext2.img"
mke2fs -q -F -t ext2 -b 1024 -L SAMPLEEXT -d "$work/ext" "$ext" "${ext_size}M" >/dev/null
debugfs -w -R "rm /notes/letter.txt" "$ext" >/dev/null 2>&1
debugfs -w -R "rm /pictures/kestrel.png" "$ext" >/dev/null 2>&1

# ---- the disk ----
disk="$work/disk.img"
truncate -s "${disk_size}M" "$disk"
sfdisk -q "$disk" <<TABLE
label: dos
unit: sectors
start=$((fat_start * 2048)), size=$((fat_size * 2048)), type=c
start=$((ntfs_start * 2048)), size=$((ntfs_size * 2048)), type=7
start=$((ext_start * 2048)), size=$((ext_size * 2048)), type=83
TABLE
dd if="$fat" of="$disk" bs=1M seek="$fat_start" conv=notrunc,sparse status=none
dd if="$ntfs" of="$disk" bs=1M seek="$ntfs_start" conv=notrunc,sparse status=none
dd if="$ext" of="$disk" bs=1M seek="$ext_start" conv=notrunc,sparse status=none
mv "$disk" "$out"
echo "sample disk: $out (FAT32, NTFS and ext2 partitions with deleted files)"
