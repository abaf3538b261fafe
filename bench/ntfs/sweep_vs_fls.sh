#!/usr/bin/env bash
# Benchmark of the NTFS sweep against fls -r -d on one image: a 512 MiB NTFS
# volume with FILES files (20,000 by default, in folders of 1,000) of which a
# quarter are deleted. Prints both times and their ratio; checks that the
# sweep finds every deleted file.
# Usage: bench/ntfs/sweep_vs_fls.sh [BUILD_DIR] [FILES]   (default: build 20000)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
files=${2:-20000}
per=$(( files < 1000 ? files : 1000 ))
folders=$(( (files + per - 1) / per ))
scan=$build/bin/kestrix-scan
fixture=$build/bin/kx-ntfs-fixture
for t in "$scan" "$fixture"; do
  [[ -x $t ]] || { echo "missing $t (build the kestrix-scan and kx-ntfs-fixture targets)" >&2; exit 1; }
done
for t in mkntfs fls; do
  command -v "$t" >/dev/null || [[ -x /usr/sbin/$t ]] || { echo "missing tool $t" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/bench.img
truncate -s 512M "$img"
PATH=$PATH:/usr/sbin mkntfs -F -Q -q -c 4096 "$img" >/dev/null 2>&1
head -c 3000 /dev/urandom >"$work/host"
# Folders of up to 1,000 files; every fourth file is deleted afterwards
# (one helper run per folder keeps the argument lists short).
for d in $(seq 0 $((folders - 1))); do
  add=(mkdir "/d$d")
  for f in $(seq 0 $((per - 1))); do add+=(add "/d$d/f$f.bin" "$work/host"); done
  "$fixture" "$img" "${add[@]}"
done
for d in $(seq 0 $((folders - 1))); do
  rm=()
  for f in $(seq 0 4 $((per - 1))); do rm+=(rm "/d$d/f$f.bin"); done
  "$fixture" "$img" "${rm[@]}"
done

t0=$(date +%s.%N)
fls -r -d "$img" >"$work/fls.txt"
t1=$(date +%s.%N)
KESTRIX_DISKS=$img "$scan" sweep 0 >"$work/sweep.txt"
t2=$(date +%s.%N)

fls_n=$(grep -c '^-/r \* [0-9]*-128' "$work/fls.txt" || true)
sweep_n=$(grep -vc '^found ' "$work/sweep.txt" || true)
fls_s=$(echo "$t1 - $t0" | bc -l)
sweep_s=$(echo "$t2 - $t1" | bc -l)
printf 'fls -r -d: %d deleted files in %.3f s\n' "$fls_n" "$fls_s"
printf 'sweep:     %d finds in %.3f s (%s)\n' "$sweep_n" "$sweep_s" "$(tail -1 "$work/sweep.txt")"
inner_s=$(tail -1 "$work/sweep.txt" | awk '{print $(NF-1)}')
printf 'ratio sweep/fls (whole driver run): %.3f\n' "$(echo "$sweep_s / $fls_s" | bc -l)"
printf 'ratio sweep/fls (sweep alone):      %.3f\n' "$(echo "$inner_s / $fls_s" | bc -l)"
[[ $sweep_n -ge $fls_n ]] || { echo "sweep found fewer files than fls" >&2; exit 1; }
