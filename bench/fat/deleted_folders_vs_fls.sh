#!/usr/bin/env bash
# Benchmark (not a test): recall on deleted folders larger than one cluster.
# A FAT32 image with 4 KiB clusters holds one folder of 100 files and one of
# BIG files (1,000 by default), both deleted with mdeltree; kestrix-scan's sweep against
# `fls -r -d` (which lists the files of a deleted folder's later clusters as
# orphans). Prints both counts per folder and both times.
# Then the cost of lost folders (folders nothing leads to, found by their
# content): a 40 MiB FAT32 volume (512-byte clusters) holding LOST of them
# (32,000 by default) side by side, and a 64 MiB one holding a chain of CHAIN
# (60,000 by default), each naming the one before as ".." and holding its
# deleted entry; each holds one deleted file of 100 bytes. Prints the time
# and peak memory of the sweep and of `fls -r -d` on each, and their ratio,
# and those of reopening the sweep's saved scan.
#   bench/fat/deleted_folders_vs_fls.sh [BUILD_DIR] [WORK_DIR] [BIG] [LOST] [CHAIN]
set -euo pipefail
build=${1:-build}
work=${2:-$(mktemp -d)}
big=${3:-1000}
lost=${4:-32000}
chain=${5:-60000}
scan="$build/bin/kestrix-scan"
img="$work/fat32_4k.img"
export MTOOLS_SKIP_CHECK=1
[ -x "$scan" ] || { echo "no $scan" >&2; exit 1; }

if [ ! -f "$img" ]; then
  rm -rf "$work/tree"
  for n in 100 "$big"; do
    d="$work/tree/folder$n"
    mkdir -p "$d"
    for f in $(seq 1 $n); do
      head -c $(( (f * 37) % 3000 + 100 )) /dev/urandom > "$d/file number $f.dat"
    done
  done
  truncate -s 512M "$img"
  mkfs.fat -F 32 -s 8 -i 12345678 "$img" > /dev/null
  mcopy -s -i "$img" "$work/tree"/* ::/
  mcopy -i "$img" "$work/tree/folder100/file number 1.dat" ::/kept.dat
  mdeltree -i "$img" ::/folder100 "::/folder$big"
fi

index=$("$scan" --disks "$img" list | awk -F'\t' '$3 ~ /FAT32/ {print $1; exit}')
[ -n "$index" ] || { echo "no FAT32 partition listed" >&2; exit 1; }

t0=$(date +%s.%N)
"$scan" --disks "$img" sweep "$index" > "$work/ours.txt"
t1=$(date +%s.%N)
fls -r -d -p "$img" > "$work/fls.txt"
t2=$(date +%s.%N)

# Our lines: "<size>\t<path>"; fls: files under their folder, or orphans (the
# entries of a deleted folder's later clusters).
ours_total=$(awk -F'\t' 'NF>=2 && $1 ~ /^[0-9]+$/' "$work/ours.txt" | wc -l)
peer_total=$(grep -c '^r/r \*\|^-/r \*' "$work/fls.txt" || true)
for n in 100 "$big"; do
  ours_n=$(awk -F'\t' -v d="folder$n/" 'NF>=2 && $1 ~ /^[0-9]+$/ && index(tolower($2), d) == 1' "$work/ours.txt" | wc -l)
  peer_n=$(grep '^r/r \*' "$work/fls.txt" | grep -ci "folder$n/" || true)
  echo "folder of $n files: kestrix-scan $ours_n under the folder; fls $peer_n under the folder"
done
echo "deleted files in all: kestrix-scan $ours_total, fls $peer_total (orphans included)"
printf 'kestrix-scan sweep: %.3f s\nfls -r -d:          %.3f s\n' "$(echo "$t1 - $t0" | bc -l)" "$(echo "$t2 - $t1" | bc -l)"
tail -1 "$work/ours.txt"
[ "$ours_total" -ge "$peer_total" ] || { echo "sweep found fewer deleted files than the peer" >&2; exit 1; }

# ---- lost folders, side by side and chained ----
# Writes the folders straight into the free clusters of a fresh volume (the
# FAT keeps them free): ".", "..", the next folder's deleted entry (chained),
# one deleted file whose 100 bytes lie in the cluster after the folder.
make_lost() {  # image MiB count chained
  truncate -s "$2M" "$1"
  mkfs.fat -F 32 -s 1 -i 12345678 "$1" > /dev/null
  python3 - "$1" "$3" "$4" <<'PY'
import struct, sys
img, count, chained = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
with open(img, "r+b") as f:
    boot = f.read(512)
    bps, spc = struct.unpack_from("<H", boot, 11)[0], boot[13]
    reserved, fats, fat_len = struct.unpack_from("<H", boot, 14)[0], boot[16], struct.unpack_from("<I", boot, 36)[0]
    data, cluster = (reserved + fats * fat_len) * bps, bps * spc
    def entry(name, attr, first, size):
        # write time 12:00, write date 2020-06-01
        return (name + bytes([attr]) + bytes(8) + struct.pack("<HHHHI", first >> 16, 12 << 11, (40 << 9) | (6 << 5) | 1,
                                                             first & 0xFFFF, size))
    base = 16
    for i in range(count):
        c = base + 2 * i
        body = entry(b".          ", 0x10, c, 0) + entry(b"..         ", 0x10, c - 2 if chained and i else 0, 0)
        body += entry(b"\xe5" + b"%07dBIN" % i, 0x20, c + 1, 100)
        if chained and i + 1 < count:
            body += entry(b"\xe5" + b"%07d   " % (i + 1), 0x10, c + 2, 0)
        f.seek(data + (c - 2) * cluster)
        f.write(body.ljust(cluster, b"\0") + bytes([i % 251]) * 100)
PY
}

measure() {  # label command...
  /usr/bin/time -f "%e %M" -o "$work/$1.time" "${@:2}" > "$work/$1.txt"
}

for kind in lost chain; do
  if [ "$kind" = lost ]; then n=$lost mib=40 chained=0; else n=$chain mib=64 chained=1; fi
  img2="$work/$kind$n.img"
  [ -f "$img2" ] || make_lost "$img2" "$mib" "$n" "$chained"
  measure "$kind-ours" "$scan" --disks "$img2" sweep 0
  measure "$kind-fls" fls -r -d "$img2"
  ours_n=$(awk -F'\t' 'NF>=2 && $1 ~ /^[0-9]+$/' "$work/$kind-ours.txt" | wc -l)
  peer_n=$(grep -c '^-/r \*\|^r/r \*' "$work/$kind-fls.txt" || true)
  read -r ot om < "$work/$kind-ours.time"
  read -r pt pm < "$work/$kind-fls.time"
  echo "$kind folders ($n): kestrix-scan $ours_n files in $ot s, $((om / 1024)) MiB; fls $peer_n files in $pt s, $((pm / 1024)) MiB; time ratio (sweep / fls) $(echo "$ot / ($pt + 0.001)" | bc -l | cut -c1-5)"
  [ "$ours_n" -ge "$peer_n" ] || { echo "sweep found fewer files in the $kind folders than the peer" >&2; exit 1; }
  # The same finds saved and reopened.
  "$scan" --disks "$img2" save 0 "$work/$kind.res" > /dev/null
  measure "$kind-resume" "$scan" --disks "$img2" resume "$work/$kind.res"
  resumed=$(awk -F'\t' 'NF>=2 && $1 ~ /^[0-9]+$/' "$work/$kind-resume.txt" | wc -l)
  read -r rt rm < "$work/$kind-resume.time"
  echo "$kind folders ($n) reopened: kestrix-scan resume $resumed files in $rt s, $((rm / 1024)) MiB"
  [ "$resumed" -eq "$ours_n" ] || { echo "resume lists another number of files than the sweep" >&2; exit 1; }
done
