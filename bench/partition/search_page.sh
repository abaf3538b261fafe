#!/bin/bash
# Benchmark (not a test): the lost-partition search page against the driver's
# `lost` command and the peer partition finder on one image: a 260 MiB disk
# holding FAT32, NTFS and ext2 partitions whose MBR entries were zeroed. The
# page should add at most 10 % to the driver's time and never hold the GUI
# thread for more than 200 ms. Build without the sanitizers for figures.
#   bench/partition/search_page.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
BUILD=${1:?build directory}
WORK=${2:-$(mktemp -d)}
mkdir -p "$WORK"
SCAN="$BUILD/bin/kestrix-scan"
PAGE="$BUILD/bin/kx-partition-search-bench"
IMG="$WORK/disk.img"
MIB=$((1024 * 1024))
FAT_START=2048;    FAT_LEN=204800
NTFS_START=206848; NTFS_LEN=163840
EXT_START=370688;  EXT_LEN=$((260 * 2048 - 370688 - 2048))

rm -f "$IMG" "$WORK"/fs_*.img
truncate -s $((260 * MIB)) "$IMG"
printf 'label: dos\nstart=%d, size=%d, type=c\nstart=%d, size=%d, type=7\nstart=%d, size=%d, type=83\n' \
  $FAT_START $FAT_LEN $NTFS_START $NTFS_LEN $EXT_START $EXT_LEN | sfdisk -q --no-reread --no-tell-kernel "$IMG"
truncate -s $((FAT_LEN * 512)) "$WORK/fs_fat.img";   mkfs.fat -F 32 -s 1 "$WORK/fs_fat.img" > /dev/null
truncate -s $((NTFS_LEN * 512)) "$WORK/fs_ntfs.img"; mkntfs -q -F -Q "$WORK/fs_ntfs.img" > /dev/null 2>&1
truncate -s $((EXT_LEN * 512)) "$WORK/fs_ext.img";   mke2fs -q -F -t ext2 "$WORK/fs_ext.img"
dd if="$WORK/fs_fat.img"  of="$IMG" bs=512 seek=$FAT_START  conv=notrunc,sparse status=none
dd if="$WORK/fs_ntfs.img" of="$IMG" bs=512 seek=$NTFS_START conv=notrunc,sparse status=none
dd if="$WORK/fs_ext.img"  of="$IMG" bs=512 seek=$EXT_START  conv=notrunc,sparse status=none
dd if=/dev/zero of="$IMG" bs=1 seek=446 count=64 conv=notrunc status=none
cat "$IMG" > /dev/null

now() { date +%s.%N; }
export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
best() { sort -n | head -1; }

CLI=$(for i in 1 2 3; do T0=$(now); "$SCAN" --disks "$IMG" lost 0 > /dev/null; T1=$(now); echo "$T1 - $T0" | bc -l; done | best)
PAGE_OUT=$(for i in 1 2 3; do KESTRIX_DISKS="$IMG" "$PAGE" 0; done)
echo "$PAGE_OUT"
PAGE_T=$(echo "$PAGE_OUT" | awk -F'\t' '{print $3}' | awk '{print $1}' | best)
STALL=$(echo "$PAGE_OUT" | awk -F'\t' '{print $5}' | awk '{print $4}' | sort -n | tail -1)
T0=$(now); (cd "$WORK" && testdisk /log /cmd "$IMG" partition_i386,analyze,search > /dev/null 2>&1 || true); T1=$(now)
PEER=$(echo "$T1 - $T0" | bc -l)

printf 'driver lost (quick)   %.3f s\n' "$CLI"
printf 'search page (quick)   %.3f s  (%+.1f %%)\n' "$PAGE_T" "$(echo "($PAGE_T - $CLI) * 100 / $CLI" | bc -l)"
printf 'peer quick search     %.3f s\n' "$PEER"
printf 'longest GUI stall     %s ms (limit 200)\n' "$STALL"
