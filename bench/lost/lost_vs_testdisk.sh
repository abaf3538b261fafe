#!/bin/bash
# Lost-partition benchmark: a 260 MiB disk image holding FAT32, NTFS and ext2
# partitions whose MBR entries were zeroed. Quick mode against the peer's
# partition search on the same image, and complete mode's read speed against
# a plain sequential read (cat), both on a warm page cache.
#   bench/lost/lost_vs_testdisk.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
BUILD=${1:?build directory}
WORK=${2:-$(mktemp -d)}
mkdir -p "$WORK"
SCAN="$BUILD/bin/kestrix-scan"
IMG="$WORK/disk.img"
MIB=$((1024 * 1024))
# Partitions in 512-byte sectors: FAT32 at 1 MiB (100 MiB), NTFS (80 MiB), ext2 (to the end).
FAT_START=2048;   FAT_LEN=204800
NTFS_START=206848; NTFS_LEN=163840
EXT_START=370688; EXT_LEN=$((260 * 2048 - 370688 - 2048))

echo "making the image in $WORK"
rm -f "$IMG" "$WORK"/fs_*.img
truncate -s $((260 * MIB)) "$IMG"
printf 'label: dos\nstart=%d, size=%d, type=c\nstart=%d, size=%d, type=7\nstart=%d, size=%d, type=83\n' \
  $FAT_START $FAT_LEN $NTFS_START $NTFS_LEN $EXT_START $EXT_LEN | sfdisk -q --no-reread --no-tell-kernel "$IMG"
truncate -s $((FAT_LEN * 512)) "$WORK/fs_fat.img";  mkfs.fat -F 32 -s 1 "$WORK/fs_fat.img" > /dev/null
truncate -s $((NTFS_LEN * 512)) "$WORK/fs_ntfs.img"; mkntfs -q -F -Q "$WORK/fs_ntfs.img" > /dev/null 2>&1
truncate -s $((EXT_LEN * 512)) "$WORK/fs_ext.img";  mke2fs -q -F -t ext2 "$WORK/fs_ext.img"
dd if="$WORK/fs_fat.img"  of="$IMG" bs=512 seek=$FAT_START  conv=notrunc,sparse status=none
dd if="$WORK/fs_ntfs.img" of="$IMG" bs=512 seek=$NTFS_START conv=notrunc,sparse status=none
dd if="$WORK/fs_ext.img"  of="$IMG" bs=512 seek=$EXT_START  conv=notrunc,sparse status=none
# Zero the four MBR entries: the partitions are lost.
dd if=/dev/zero of="$IMG" bs=1 seek=446 count=64 conv=notrunc status=none
cat "$IMG" > /dev/null  # warm the page cache

EXPECTED=$(printf '3\t%d\t%d\n4\t%d\t%d\n6\t%d\t%d\n' \
  $((FAT_START * 512)) $((FAT_LEN * 512)) $((NTFS_START * 512)) $((NTFS_LEN * 512)) \
  $((EXT_START * 512)) $((EXT_LEN * 512)))

now() { date +%s.%N; }

echo "kestrix quick"
T0=$(now); OUT=$("$SCAN" --disks "$IMG" lost 0); T1=$(now)
QUICK_T=$(echo "$T1 - $T0" | bc -l)
GOT=$(echo "$OUT" | grep -v '^found' | awk -F'\t' '{print $2"\t"$3"\t"$4}')
echo "$OUT"
if [ "$GOT" = "$EXPECTED" ]; then QUICK_OK=yes; else QUICK_OK=no; fi

echo "testdisk quick search"
T0=$(now)
testdisk /log /cmd "$IMG" partition_i386,analyze,search > /dev/null 2>&1 || true
T1=$(now)
TD_T=$(echo "$T1 - $T0" | bc -l)
TD_FOUND=$(grep -cE 'FAT32|NTFS|ext2' testdisk.log 2>/dev/null || echo 0)
rm -f testdisk.log

echo "kestrix complete"
OUT=$("$SCAN" --disks "$IMG" lost 0 --complete)
echo "$OUT"
COMPLETE_T=$(echo "$OUT" | tail -1 | awk '{print $5}')
GOTC=$(echo "$OUT" | grep -v '^found' | awk -F'\t' '{print $2"\t"$3"\t"$4}')
if [ "$GOTC" = "$EXPECTED" ]; then COMPLETE_OK=yes; else COMPLETE_OK=no; fi

echo "cat"
T0=$(now); cat "$IMG" > /dev/null; T1=$(now)
CAT_T=$(echo "$T1 - $T0" | bc -l)

SIZE_MB=$(echo "260 * $MIB / 1000000" | bc -l)
echo
echo "quick:    all three exact: $QUICK_OK, $QUICK_T s (whole command)"
echo "testdisk: $TD_T s (log lines naming the three: $TD_FOUND)"
echo "ratio (testdisk / quick): $(echo "$TD_T / $QUICK_T" | bc -l | cut -c1-6)"
echo "complete: all three exact: $COMPLETE_OK, $COMPLETE_T s ($(echo "$SIZE_MB / $COMPLETE_T" | bc -l | cut -c1-7) MB/s)"
echo "cat:      $CAT_T s ($(echo "$SIZE_MB / $CAT_T" | bc -l | cut -c1-7) MB/s)"
echo "speed ratio (complete / cat): $(echo "$CAT_T / $COMPLETE_T" | bc -l | cut -c1-6)"
