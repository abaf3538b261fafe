#!/bin/bash
# Carver benchmark: an image of random bytes of SIZE_MIB (1024 by default, at
# least 64) with 200 planted jpg, png, pdf and zip files a GiB (at least 8) in
# one partition; our raw command against photorec on the same partition, warm
# page cache, and a plain read of the image (dd bs=4M) as the floor. Prints
# counts of byte-identical recoveries, the finds our scan tells as not whole
# (their own format's check), the three times and the ratios.
#   bench/raw/carve_vs_photorec.sh BUILD_DIR [WORK_DIR] [SIZE_MIB]
set -euo pipefail
BUILD=${1:?build directory}
WORK=${2:-$(mktemp -d)}
SCAN="$BUILD/bin/kestrix-scan"
IMG="$WORK/image.img"
PART_START=$((1024 * 1024))
SIZE_MIB=${3:-1024}
SIZE=$((SIZE_MIB * 1024 * 1024))
COUNT=$(( SIZE_MIB * 200 / 1024 < 8 ? 8 : SIZE_MIB * 200 / 1024 ))
mkdir -p "$WORK/samples"

echo "making samples in $WORK/samples"
for i in $(seq 0 $((COUNT - 1))); do
  case $((i % 4)) in
    0) convert -size 320x240 plasma:fractal -seed "$i" "$WORK/samples/s$i.jpg" ;;
    1) convert -size 160x120 plasma:fractal -seed "$i" "$WORK/samples/s$i.png" ;;
    2) python3 - "$WORK/samples/s$i.pdf" "$i" <<'PY'
import sys, random
random.seed(int(sys.argv[2]))
text = " ".join(str(random.random()) for _ in range(2000 + 40 * int(sys.argv[2])))
content = "BT /F1 10 Tf 20 700 Td (" + text + ") Tj ET"
objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)]
out = "%PDF-1.4\n"
offs = []
for n, o in enumerate(objs, 1):
    offs.append(len(out)); out += "%d 0 obj\n%s\nendobj\n" % (n, o)
x = len(out)
out += "xref\n0 5\n0000000000 65535 f \n" + "".join("%010d 00000 n \n" % o for o in offs)
out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % x
open(sys.argv[1], "w").write(out)
PY
       ;;
    3) head -c $((20000 + i * 37)) /dev/urandom > "$WORK/samples/r$i.bin"
       zip -q -j "$WORK/samples/s$i.zip" "$WORK/samples/r$i.bin" "$WORK/samples/s$((i - 1)).pdf"
       rm "$WORK/samples/r$i.bin" ;;
  esac
done

echo "making the image"
head -c "$SIZE" /dev/urandom > "$IMG"
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$IMG"
# A small ext2 head makes the partition one the device list recognises; the
# rest of it stays random.
mke2fs -q -F -t ext2 -N 64 -m 0 -E offset=$PART_START,nodiscard,lazy_itable_init=1 "$IMG" $(( (SIZE - PART_START) / 1024 ))k
# Planted at sector starts spread over the partition.
python3 - "$IMG" "$WORK/samples" "$PART_START" "$SIZE" <<'PY'
import os, sys, random
img, folder, start, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
files = sorted(os.listdir(folder))
random.seed(1)
step = (size - start - 16 * 1024 * 1024) // len(files)
with open(img, 'r+b') as f:
    for i, name in enumerate(files):
        at = (start + 8 * 1024 * 1024 + i * step + random.randrange(0, step // 2)) // 512 * 512
        f.seek(at)
        f.write(open(os.path.join(folder, name), 'rb').read())
PY
( cd "$WORK/samples" && sha256sum * | awk '{print $1}' | sort > "$WORK/planted.sha" )
cat "$IMG" > /dev/null  # warm the page cache

identical() { find "$1" -type f -exec sha256sum {} + | awk '{print $1}' | sort -u | comm -12 - "$WORK/planted.sha" | wc -l; }

echo "dd bs=4M"
T0=$(date +%s.%N)
dd if="$IMG" of=/dev/null bs=4M status=none
T1=$(date +%s.%N)
DD_T=$(echo "$T1 - $T0" | bc -l)

echo "kestrix raw"
rm -rf "$WORK/ours"
# A find told as not whole makes the status 1: that is counted, not a failure of the run.
OURS_LOG=$("$SCAN" --disks "$IMG" raw 0 --out "$WORK/ours" 2> "$WORK/ours.err" | tail -1) || true
OURS_T=$("$SCAN" --disks "$IMG" raw 0 2> /dev/null | tail -1 | awk '{print $5}') || true
OURS_N=$(identical "$WORK/ours")
OURS_TOLD=$(grep -c '^not written whole: ' "$WORK/ours.err" || true)

echo "photorec"
rm -rf "$WORK/pr" "$WORK/pr".*
T0=$(date +%s.%N)
photorec /log /d "$WORK/pr" /cmd "$IMG" \
  1,options,paranoid,keep_corrupted_file_no,fileopt,everything,disable,jpg,enable,png,enable,pdf,enable,zip,enable,search \
  > /dev/null 2>&1 || true
T1=$(date +%s.%N)
PR_T=$(echo "$T1 - $T0" | bc -l)
PR_N=$(identical "$WORK"/pr*)

echo "ours:     $OURS_N byte-identical of $COUNT, $OURS_TOLD told as not whole, scan $OURS_T s ($OURS_LOG)"
echo "photorec: $PR_N byte-identical of $COUNT, $PR_T s"
echo "dd bs=4M: $DD_T s"
echo "speed ratio (photorec / ours): $(echo "$PR_T / $OURS_T" | bc -l | cut -c1-5)"
echo "ours / dd: $(echo "$OURS_T / $DD_T" | bc -l | cut -c1-5)"
