#!/usr/bin/env bash
# Paths of deleted files in a folder whose own name lives in an extension
# record (as in folders of a few thousand entries on Windows volumes): a
# folder "big" of ENTRIES entries (2,000 by default) loses half its files, then its file-name attribute
# is moved into an extension record reached through an attribute list. Prints
# how many of the deleted files keep "big/" in their path, for fls -r -d -p and
# for the sweep, with both times.
# Usage: bench/ntfs/extension_names_vs_fls.sh [BUILD_DIR] [ENTRIES]   (default: build 2000)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
entries=${2:-2000}
scan=$build/bin/kestrix-scan
fixture=$build/bin/kx-ntfs-fixture
for t in "$scan" "$fixture"; do
  [[ -x $t ]] || { echo "missing $t (build the kestrix-scan and kx-ntfs-fixture targets)" >&2; exit 1; }
done
for t in mkntfs fls python3; do
  command -v "$t" >/dev/null || [[ -x /usr/sbin/$t ]] || { echo "missing tool $t" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/bench.img
truncate -s 256M "$img"
PATH=$PATH:/usr/sbin mkntfs -F -Q -q -c 4096 "$img" >/dev/null 2>&1
head -c 2000 /dev/urandom >"$work/host"
add=(mkdir /big)
for f in $(seq 0 $((entries - 1))); do add+=(add "/big/f$f.bin" "$work/host"); done
add+=(add /spare "$work/host")
"$fixture" "$img" "${add[@]}"
rm=(rm /spare)
for f in $(seq 0 2 $((entries - 1))); do rm+=(rm "/big/f$f.bin"); done
"$fixture" "$img" "${rm[@]}"

# Move big's file name into the freed record of "spare", which becomes big's
# extension record; big's own file-name attribute becomes an attribute list.
python3 - "$img" <<'PY'
import struct, sys
path = sys.argv[1]
f = open(path, 'r+b')
boot = f.read(512)
bps, spc = struct.unpack_from('<HB', boot, 11)
cluster = bps * spc
mft_lcn = struct.unpack_from('<Q', boot, 0x30)[0]
RS = 1024

def fixed(raw):
    r = bytearray(raw)
    usa, n = struct.unpack_from('<HH', r, 4)
    for i in range(1, n):
        r[i * 512 - 2:i * 512] = r[usa + 2 * i:usa + 2 * i + 2]
    return r

def attrs(r):
    off = struct.unpack_from('<H', r, 20)[0]
    while off + 8 <= len(r):
        t, ln = struct.unpack_from('<II', r, off)
        if t == 0xFFFFFFFF or ln == 0:
            return
        yield off, t, ln
        off += ln

f.seek(mft_lcn * cluster)
rec0 = fixed(f.read(RS))
runs = []
for off, t, ln in attrs(rec0):
    if t == 0x80:
        p = off + struct.unpack_from('<H', rec0, off + 32)[0]
        lcn = 0
        while rec0[p]:
            h = rec0[p]; nl, no = h & 15, h >> 4
            length = int.from_bytes(rec0[p + 1:p + 1 + nl], 'little')
            delta = int.from_bytes(rec0[p + 1 + nl:p + 1 + nl + no], 'little', signed=True)
            lcn += delta
            runs.append((lcn, length))
            p += 1 + nl + no
        break

def where(n):
    byte = n * RS
    for lcn, length in runs:
        if byte < length * cluster:
            return lcn * cluster + byte
        byte -= length * cluster
    raise SystemExit('record %d beyond the MFT' % n)

def name_of(r):
    for off, t, ln in attrs(r):
        if t == 0x30:
            v = off + struct.unpack_from('<H', r, off + 20)[0]
            return off, v, r[v + 66:v + 66 + 2 * r[v + 64]].decode('utf-16-le')
    return None

big = spare = None
for n in range(16, 200000):
    try:
        at = where(n)
    except SystemExit:
        break
    f.seek(at)
    raw = f.read(RS)
    if raw[:4] != b'FILE':
        continue
    r = fixed(raw)
    nm = name_of(r)
    if not nm:
        continue
    if nm[2] == 'big' and r[22] & 1:
        big = (n, at, raw, r)
    if nm[2] == 'spare' and not r[22] & 1:
        spare = (n, at, raw, r)
    if big and spare:
        break
if not big or not spare:
    raise SystemExit('records of big or spare not found')
bn, bat, braw, br = big
sn, sat, sraw, sr = spare
aoff, voff, _ = name_of(br)
alen = struct.unpack_from('<I', br, aoff + 4)[0]
fn_attr = bytes(br[aoff:aoff + alen])
# Extension record: the spare record's header, in use, based on big, holding big's name.
ext = bytearray(sraw)
first = struct.unpack_from('<H', ext, 20)[0]
assert first + alen + 8 < 510
struct.pack_into('<H', ext, 22, 1)
struct.pack_into('<Q', ext, 32, bn | (struct.unpack_from('<H', br, 16)[0] << 48))
ext[first:first + alen] = fn_attr
struct.pack_into('<I', ext, first + alen, 0xFFFFFFFF)
struct.pack_into('<I', ext, 24, first + alen + 8)
# Base record: its name attribute becomes an attribute list of one entry.
assert voff + 32 < 510
b = bytearray(braw)
struct.pack_into('<I', b, aoff, 0x20)
struct.pack_into('<I', b, aoff + 16, 32)
b[voff:voff + 32] = bytes(32)
struct.pack_into('<IHBB', b, voff, 0x30, 32, 0, 26)
struct.pack_into('<Q', b, voff + 16, sn | (struct.unpack_from('<H', sr, 16)[0] << 48))
f.seek(sat); f.write(ext)
f.seek(bat); f.write(b)
f.close()
PY

t0=$(date +%s.%N)
fls -r -d -p "$img" >"$work/fls.txt" 2>/dev/null || true
t1=$(date +%s.%N)
KESTRIX_DISKS=$img "$scan" sweep 0 >"$work/sweep.txt"
t2=$(date +%s.%N)

fls_all=$(grep -cE '^-/r \* [0-9]+-128-[0-9]+:'$'\t''.*f[0-9]+\.bin$' "$work/fls.txt" || true)
fls_kept=$(grep -cE '^-/r \* [0-9]+-128-[0-9]+:'$'\t''big/f[0-9]+\.bin$' "$work/fls.txt" || true)
sweep_all=$(grep -cE $'\t''(.*/)?f[0-9]+\.bin$' "$work/sweep.txt" || true)
sweep_kept=$(grep -cE $'\t''big/f[0-9]+\.bin$' "$work/sweep.txt" || true)
printf 'fls -r -d -p: %d of %d deleted files keep big/ (%.3f s)\n' "$fls_kept" "$fls_all" "$(echo "$t1 - $t0" | bc -l)"
printf 'sweep:        %d of %d deleted files keep big/ (%.3f s)\n' "$sweep_kept" "$sweep_all" "$(echo "$t2 - $t1" | bc -l)"
[[ $sweep_kept -eq $(( (entries + 1) / 2 )) ]] || { echo "the sweep lost the folder of some finds" >&2; exit 1; }
