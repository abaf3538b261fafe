#!/bin/bash
# Carver benchmark on damaged data: three images of random bytes (2 GiB by
# default) with the same planted jpg, png, pdf and zip files; the damaged ones
# also hold 40 truncated copies whose ends are gone, spread over the disk
# ("damaged") or all in its first 10 % ("front", the planted files after them).
# Times our raw command on each and on photorec's run of the spread one (warm
# page cache), counts byte-identical recoveries and finds that match no
# planted file (and how many finds their own format's check told as not
# whole), and gives the bytes each scan read (/proc/PID/io rchar).
# SIZE_MIB may be small (256) for a quick run.
# BACKGROUND=zero fills the images with zeros instead (a wiped disk: ends
# searched through zeros find nothing to stop them).
#   [BACKGROUND=random|zero] bench/raw/carve_damaged.sh BUILD_DIR [WORK_DIR] [SIZE_MIB]
set -euo pipefail
BUILD=${1:?build directory}
WORK=${2:-$(mktemp -d)}
SIZE_MIB=${3:-2048}
BACKGROUND=${BACKGROUND:-random}
SCAN="$BUILD/bin/kestrix-scan"
SIZE=$((SIZE_MIB * 1024 * 1024))
PART_START=$((1024 * 1024))
mkdir -p "$WORK/samples" "$WORK/cut"
[ -x "$SCAN" ] || { echo "no $SCAN" >&2; exit 1; }

if [ ! -f "$WORK/planted.sha" ]; then
  echo "making samples in $WORK/samples"
  for i in $(seq 0 199); do
    case $((i % 4)) in
      0) convert -size 640x480 plasma:fractal -seed "$i" "$WORK/samples/s$i.jpg" ;;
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
      3) head -c $((200000 + i * 37)) /dev/urandom > "$WORK/samples/r$i.bin"
         zip -q -j "$WORK/samples/s$i.zip" "$WORK/samples/r$i.bin" "$WORK/samples/s$((i - 1)).pdf"
         rm "$WORK/samples/r$i.bin" ;;
    esac
  done
  # 40 truncated copies: the first half of ten files of each type.
  for i in $(seq 0 39); do
    f=$(ls "$WORK/samples" | sort | sed -n "$((i * 5 + 1))p")
    n=$(stat -c %s "$WORK/samples/$f")
    head -c $((n / 2)) "$WORK/samples/$f" > "$WORK/cut/c$i.${f##*.}"
  done
  ( cd "$WORK/samples" && sha256sum * | awk '{print $1}' | sort > "$WORK/planted.sha" )

  echo "making the images"
  for kind in clean damaged front; do
    img="$WORK/$kind.img"
    if [ "$BACKGROUND" = zero ]; then rm -f "$img"; truncate -s "$SIZE" "$img"; else head -c "$SIZE" /dev/urandom > "$img"; fi
    printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$img"
    mke2fs -q -F -t ext2 -N 64 -m 0 -E offset=$PART_START,nodiscard,lazy_itable_init=1 "$img" $(( (SIZE - PART_START) / 1024 ))k
    python3 - "$img" "$WORK/samples" "$WORK/cut" "$PART_START" "$SIZE" "$kind" <<'PY'
import os, sys, random
img, folder, cutdir, start, size, kind = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
files = [os.path.join(folder, n) for n in sorted(os.listdir(folder))]
cuts = [os.path.join(cutdir, n) for n in sorted(os.listdir(cutdir))]
random.seed(1)
# In the front layout the cut files fill the first tenth, the planted files the rest.
first = start + 8 * 1024 * 1024
if kind == 'front':
    first = start + (size - start) // 10
step = (size - first - 8 * 1024 * 1024) // len(files)
with open(img, 'r+b') as f:
    if kind == 'front':
        gap = (first - start - 8 * 1024 * 1024) // len(cuts)
        for j, name in enumerate(cuts):
            f.seek((start + 8 * 1024 * 1024 + j * gap) // 512 * 512)
            f.write(open(name, 'rb').read())
    for i, name in enumerate(files):
        at = (first + i * step + random.randrange(0, step // 2)) // 512 * 512
        f.seek(at)
        data = open(name, 'rb').read()
        f.write(data)
        # A cut file in the gap after every fifth planted one.
        if kind == 'damaged' and i % 5 == 0 and i // 5 < len(cuts):
            f.seek((at + len(data) + step // 4) // 512 * 512)
            f.write(open(cuts[i // 5], 'rb').read())
PY
  done
fi
cat "$WORK/clean.img" "$WORK/damaged.img" "$WORK/front.img" > /dev/null  # warm the page cache

identical() { find "$1" -type f -exec sha256sum {} + | awk '{print $1}' | sort -u | comm -12 - "$WORK/planted.sha" | wc -l; }
strays() { find "$1" -type f -exec sha256sum {} + | awk '{print $1}' | sort | comm -23 - "$WORK/planted.sha" | wc -l; }

# Bytes a command read: its /proc io counter, read once it has ended but
# before it is reaped.
readBytes() {
  python3 - "$@" <<'PY'
import os, subprocess, sys
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
print(next(l.split()[1] for l in open("/proc/%d/io" % p.pid) if l.startswith("rchar")))
p.wait()
PY
}

declare -A T N F R D
for kind in clean damaged front; do
  rm -rf "$WORK/ours_$kind"
  # Finds told as not whole (their own format's check) make the status 1: counted, not a failed run.
  "$SCAN" --disks "$WORK/$kind.img" raw 0 --out "$WORK/ours_$kind" > "$WORK/ours_$kind.txt" 2> "$WORK/ours_$kind.err" || true
  D[$kind]=$(grep -c '^not written whole: ' "$WORK/ours_$kind.err" || true)
  R[$kind]=$(readBytes "$SCAN" --disks "$WORK/$kind.img" raw 0)
  # Best of three: the machine may be shared.
  T[$kind]=$(for _ in 1 2 3; do { "$SCAN" --disks "$WORK/$kind.img" raw 0 2> /dev/null || true; } | tail -1 | awk '{print $5}'; done | sort -g | head -1)
  N[$kind]=$(identical "$WORK/ours_$kind")
  F[$kind]=$(strays "$WORK/ours_$kind")
done
T0=$(date +%s.%N); cat "$WORK/damaged.img" > /dev/null; T1=$(date +%s.%N)
CAT_T=$(echo "$T1 - $T0" | bc -l)

PR_T=-; PR_N=-
if command -v photorec > /dev/null; then
  rm -rf "$WORK/pr" "$WORK/pr".*
  T0=$(date +%s.%N)
  photorec /log /d "$WORK/pr" /cmd "$WORK/damaged.img" \
    1,options,paranoid,keep_corrupted_file_no,fileopt,everything,disable,jpg,enable,png,enable,pdf,enable,zip,enable,search \
    > /dev/null 2>&1 || true
  T1=$(date +%s.%N)
  PR_T=$(echo "$T1 - $T0" | bc -l | cut -c1-6)
  PR_N=$(identical "$WORK"/pr*)
  rm -f photorec.log
fi

mib() { echo "$(( ${1:-0} / 1048576 )) MiB"; }
echo "clean:    ${N[clean]} byte-identical of 200, ${F[clean]} other finds (${D[clean]} told as not whole), ${T[clean]} s, read $(mib "${R[clean]}")"
echo "damaged:  ${N[damaged]} byte-identical of 200, ${F[damaged]} other finds (${D[damaged]} told; 40 cut files spread), ${T[damaged]} s, read $(mib "${R[damaged]}")"
echo "front:    ${N[front]} byte-identical of 200, ${F[front]} other finds (${D[front]} told; 40 cut files in the first 10 %), ${T[front]} s, read $(mib "${R[front]}")"
echo "image size: $SIZE_MIB MiB"
echo "cat of the damaged image: $(echo "$CAT_T" | cut -c1-6) s"
echo "ratio damaged / clean: $(echo "${T[damaged]} / ${T[clean]}" | bc -l | cut -c1-5)"
echo "ratio front / clean: $(echo "${T[front]} / ${T[clean]}" | bc -l | cut -c1-5)"
echo "ratio clean / cat: $(echo "${T[clean]} / $CAT_T" | bc -l | cut -c1-5)"
echo "photorec on the damaged image: $PR_N byte-identical, $PR_T s"
