#!/bin/bash
# Carver benchmark on hostile files: an image of random bytes of SIZE_MIB
# (1024 by default) holding, twice each, files whose format checks would
# decode far past their own bytes or decode one stretch many times: a gzip of
# BOMB_MIB of zeros (1024 by default), a 7z of 4 x BOMB_MIB of zeros, a ZIP
# member of BOMB_MIB of zeros, a ZIP whose 1000 directory entries name one
# member, a TIFF whose 64 strips name one Deflate stream, and a PDF whose 256
# cross-reference sections reach one stream. Times our raw command (writing
# its finds) beside a plain read of the image (dd bs=4M) and photorec, warm
# page cache, with the CPU time and the most memory our run took, the bytes
# it wrote, and the ratios. Fails when a bomb made our run write more bytes
# than the image holds.
#   bench/raw/carve_bombs.sh BUILD_DIR [WORK_DIR] [SIZE_MIB] [BOMB_MIB]
set -euo pipefail
BUILD=${1:?build directory}
WORK=${2:-$(mktemp -d)}
SIZE_MIB=${3:-1024}
BOMB_MIB=${4:-1024}
SCAN="$BUILD/bin/kestrix-scan"
IMG="$WORK/bombs.img"
PART_START=$((1024 * 1024))
SIZE=$((SIZE_MIB * 1024 * 1024))
[ -x "$SCAN" ] || { echo "no $SCAN" >&2; exit 1; }
mkdir -p "$WORK/bombs"
B=$WORK/bombs

echo "making bombs of $BOMB_MIB MiB in $B"
head -c $((BOMB_MIB * 1048576)) /dev/zero | gzip -9 > "$B/zeros.gz"
rm -f "$WORK/zeros" "$B/zeros.7z" "$B/zeros.zip"
truncate -s $((4 * BOMB_MIB))M "$WORK/zeros"
7z a -bd "$B/zeros.7z" "$WORK/zeros" > /dev/null
truncate -s "${BOMB_MIB}M" "$WORK/zeros"
zip -q -9 -j "$B/zeros.zip" "$WORK/zeros"
rm -f "$WORK/zeros"
python3 - "$B" "$BOMB_MIB" <<'PY'
import os, struct, sys, zlib
out, mib = sys.argv[1], int(sys.argv[2])

def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()

# A ZIP of one member of zeros whose directory names it 1000 times.
member = bytes(mib * 1048576 // 16)
packed = raw_deflate(member)
crc = zlib.crc32(member)
z = struct.pack('<4sHHHHHIIIHH', b'PK\x03\x04', 20, 0, 8, 0, 0x21, crc, len(packed), len(member), 5, 0) + b'a.bin' + packed
cd = len(z)
for i in range(1000):
    name = b'm%04d' % i
    z += struct.pack('<4sHHHHHHIIIHHHHHII', b'PK\x01\x02', 20, 20, 0, 8, 0, 0x21, crc, len(packed), len(member),
                     len(name), 0, 0, 0, 0, 0, 0) + name
z += struct.pack('<4sHHHHIIH', b'PK\x05\x06', 0, 0, 1000, 1000, len(z) - cd, cd, 0)
open(os.path.join(out, 'shared.zip'), 'wb').write(z)

# A grey TIFF whose 64 strips all name one Deflate stream of zeros.
width, strips = 4096, 64
rows = max(1, mib * 1048576 // 4 // width)
stream = zlib.compress(bytes(width * rows), 9)
entries = [(256, 3, 1, width), (257, 4, 1, rows * strips), (258, 3, 1, 8), (259, 3, 1, 8), (262, 3, 1, 1),
           (273, 4, strips, 0), (277, 3, 1, 1), (278, 4, 1, rows), (279, 4, strips, 0)]
arrays = 8 + 2 + 12 * len(entries) + 4
data = arrays + 8 * strips
t = b'II*\x00' + struct.pack('<IH', 8, len(entries))
for tag, typ, count, value in entries:
    if tag == 273: value = arrays
    if tag == 279: value = arrays + 4 * strips
    t += struct.pack('<HHI', tag, typ, count) + (struct.pack('<HH', value, 0) if typ == 3 else struct.pack('<I', value))
t += struct.pack('<I', 0) + struct.pack('<%dI' % strips, *([data] * strips)) + struct.pack('<%dI' % strips, *([len(stream)] * strips))
open(os.path.join(out, 'shared.tif'), 'wb').write(t + stream)

# A PDF whose 256 cross-reference sections each reach one Flate stream of free entries.
s = b'%PDF-1.5\n'
catalog = len(s)
s += b'1 0 obj\n<< /Type /Catalog >>\nendobj\n'
count = max(2, mib * 1048576 // 16 // 7)
entries = b'\x00\x00\x00\x00\x00\xff\xff' + b'\x01' + struct.pack('>IH', catalog, 0) + bytes(7 * (count - 2))
packed = zlib.compress(entries, 9)
at = []
for k in range(256):
    at.append(len(s) + 0)
    s += b'%d 0 obj\n<< /Prev %010d\n' % (2 + k, 0)
body = bytearray(s)
for k in range(255):
    mark = body.index(b'/Prev 0000000000', at[k])
    body[mark + 6:mark + 16] = b'%010d' % at[k + 1]
last = body.rindex(b'/Prev 0000000000')
body[last:last + 16] = b' ' * 16
s = bytes(body) + b'%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Filter /FlateDecode /Length %d >>\nstream\n' % (
    258, count, len(packed)) + packed + b'\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n' % at[0]
open(os.path.join(out, 'shared.pdf'), 'wb').write(s)
PY
ls -l "$B" | awk 'NR > 1 {print "  " $5 "\t" $9}'

echo "making the image"
head -c "$SIZE" /dev/urandom > "$IMG"
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$IMG"
mke2fs -q -F -t ext2 -N 64 -m 0 -E offset=$PART_START,nodiscard,lazy_itable_init=1 "$IMG" $(( (SIZE - PART_START) / 1024 ))k
python3 - "$IMG" "$B" "$PART_START" "$SIZE" <<'PY'
import os, sys, random
img, folder, start, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
files = sorted(os.listdir(folder)) * 2
random.seed(1)
step = (size - start - 16 * 1024 * 1024) // len(files)
with open(img, 'r+b') as f:
    for i, name in enumerate(files):
        data = open(os.path.join(folder, name), 'rb').read()
        assert len(data) < step, name + ' does not fit its stretch of the image'
        # Clear of the first blocks of a block group, which the volume keeps for itself.
        f.seek((start + 8 * 1024 * 1024 + 256 * 1024 + i * step) // 512 * 512)
        f.write(data)
PY
cat "$IMG" > /dev/null  # warm the page cache

echo "dd bs=4M"
T0=$(date +%s.%N)
dd if="$IMG" of=/dev/null bs=4M status=none
T1=$(date +%s.%N)
DD_T=$(echo "$T1 - $T0" | bc -l)

echo "kestrix raw"
rm -rf "$WORK/ours"
T0=$(date +%s.%N)
# Finds told as not whole make the status 1: counted, not a failure of the run.
/usr/bin/time -f '%U %S %M' -o "$WORK/ours.time" "$SCAN" --disks "$IMG" raw 0 --out "$WORK/ours" \
  > "$WORK/ours.txt" 2> "$WORK/ours.err" || true
T1=$(date +%s.%N)
OURS_T=$(echo "$T1 - $T0" | bc -l)
read -r USER_T SYS_T MAX_KB < <(tail -1 "$WORK/ours.time")
OURS_FILES=$(find "$WORK/ours" -type f | wc -l)
OURS_BYTES=$(du -sb "$WORK/ours" | awk '{print $1}')
OURS_TOLD=$(grep -c '^not written whole: ' "$WORK/ours.err" || true)

echo "photorec"
rm -rf "$WORK/pr" "$WORK"/pr.*
T0=$(date +%s.%N)
photorec /log /d "$WORK/pr" /cmd "$IMG" \
  1,options,paranoid,keep_corrupted_file_no,fileopt,everything,disable,gz,enable,7z,enable,zip,enable,tif,enable,pdf,enable,search \
  > /dev/null 2>&1 || true
T1=$(date +%s.%N)
PR_T=$(echo "$T1 - $T0" | bc -l)
PR_FILES=$( (find "$WORK"/pr* -type f -not -name '*.xml' 2>/dev/null || true) | wc -l)
rm -f photorec.log

echo "image: $SIZE_MIB MiB with $(( $(ls "$B" | wc -l) * 2 )) planted bombs of $BOMB_MIB MiB"
echo "ours:     $OURS_FILES files, $((OURS_BYTES / 1048576)) MiB written, $OURS_TOLD told as not whole, $(echo "$OURS_T" | cut -c1-6) s (cpu $USER_T s user, $SYS_T s sys, $((MAX_KB / 1024)) MiB at most)"
echo "photorec: $PR_FILES files, $(echo "$PR_T" | cut -c1-6) s"
echo "dd bs=4M: $(echo "$DD_T" | cut -c1-6) s"
echo "ours / dd: $(echo "$OURS_T / $DD_T" | bc -l | cut -c1-5)"
echo "ours / photorec: $(echo "$OURS_T / $PR_T" | bc -l | cut -c1-5)"
if [ "$OURS_BYTES" -gt "$SIZE" ]; then
  echo "bench: our run wrote $OURS_BYTES bytes from an image of $SIZE" >&2
  exit 1
fi
