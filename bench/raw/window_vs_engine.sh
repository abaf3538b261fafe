#!/bin/bash
# Raw-scan window benchmark: a disk image of SIZE_MIB (2048 by default, at
# least 128) whose FAT32 partition holds 1,000 planted BMP pictures a GiB; the window scanning it offscreen (from Scan to
# the finished tree) against `kestrix-scan raw` alone on the same image, in
# the same run, warm page cache. Prints both times, the ratio (goal: at most
# 1.2), the longest GUI stall (goal: under 200 ms) and the peak memory.
#   bench/raw/window_vs_engine.sh BUILD_DIR [WORK_DIR] [SIZE_MIB]
set -euo pipefail
BUILD=${1:?build directory}
WORK=${2:-$(mktemp -d)}
SCAN="$BUILD/bin/kestrix-scan"
WINDOW="$BUILD/bin/kestrix-raw-window-bench"
IMG="$WORK/disk.img"
PART_START=$((1024 * 1024))
SIZE_MIB=${3:-2048}
DISK=$((SIZE_MIB * 1024 * 1024))
PART=$((DISK - 2 * 1024 * 1024))
mkdir -p "$WORK"

if [ ! -s "$IMG" ]; then
  echo "making $IMG"
  truncate -s "$PART" "$WORK/fat.img"
  mkfs.fat -F 32 -n BENCHRAW "$WORK/fat.img" >/dev/null
  truncate -s "$DISK" "$IMG"
  printf 'label: dos\nstart=%d, size=%d, type=c\n' $((PART_START / 512)) $((PART / 512)) | sfdisk -q "$IMG"
  dd if="$WORK/fat.img" of="$IMG" bs=1M seek=1 conv=notrunc,sparse status=none
  rm -f "$WORK/fat.img"
  # Small BMP pictures spread over the partition, each at a sector start.
  python3 - "$IMG" "$PART_START" "$PART" "$SIZE_MIB" <<'PY'
import struct, sys
img, start, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
count = int(sys.argv[4]) * 2000 // 2048
step = (size - 64 * 1024 * 1024) // count // 512 * 512
with open(img, "r+b") as f:
    for i in range(count):
        w, h = 32 + i % 64, 24 + i % 48
        row = (w * 3 + 3) // 4 * 4
        pixels = bytes(((x * 7 + i) & 0x7F) for x in range(row * h))
        data = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
        data += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels
        f.seek(start + 32 * 1024 * 1024 + i * step)
        f.write(data)
PY
fi

cat "$IMG" >/dev/null  # warm the page cache for both runs
engine_start=$(date +%s.%N)
"$SCAN" --disks "$IMG" raw 0 | tail -1
engine=$(echo "$(date +%s.%N) - $engine_start" | bc)
line=$(KESTRIX_DISKS="$IMG" QT_QPA_PLATFORM=offscreen "$WINDOW")
echo "$line"
window=$(echo "$line" | awk '{print $2}')
printf 'engine alone %.3f s, window %.3f s, ratio %.2f (goal <= 1.20)\n' "$engine" "$window" \
  "$(echo "$window / $engine" | bc -l)"
