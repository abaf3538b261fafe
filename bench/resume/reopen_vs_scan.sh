#!/usr/bin/env bash
# Benchmark of reopening a saved NTFS scan against scanning again: an NTFS
# volume holding 100,000 deleted files is swept and saved once (save), then
# the saved scan is reopened (resume: reload, partition match, volume open)
# in the same run. Prints both times and their ratio against the goal of 5 %,
# and checks that the reopened scan lists as many finds as the sweep.
# Usage: bench/resume/reopen_vs_scan.sh [BUILD_DIR] [FILES]   (defaults: build, 100000)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
files=${2:-100000}
scan=$build/bin/kestrix-scan
fixture=$build/bin/kx-ntfs-fixture
for t in "$scan" "$fixture"; do
  [[ -x $t ]] || { echo "missing $t (build the kestrix-scan and kx-ntfs-fixture targets)" >&2; exit 1; }
done
command -v mkntfs >/dev/null || [[ -x /usr/sbin/mkntfs ]] || { echo "missing tool mkntfs" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/bench.img
# One MFT record a file, and room for the MFT to grow.
truncate -s $(( 256 + files / 256 ))M "$img"
PATH=$PATH:/usr/sbin mkntfs -F -Q -q -c 4096 "$img" >/dev/null 2>&1
head -c 600 /dev/urandom >"$work/host"
folders=$(( (files + 999) / 1000 ))
# Every file is added before any is removed: a freed MFT record would
# otherwise be taken again by the next folder's files.
count_in() { local d=$1; echo $(( files - d * 1000 < 1000 ? files - d * 1000 : 1000 )); }
for d in $(seq 0 $(( folders - 1 ))); do
  add=(mkdir "/d$d")
  for f in $(seq 0 $(( $(count_in "$d") - 1 ))); do add+=(add "/d$d/f$f.bin" "$work/host"); done
  "$fixture" "$img" "${add[@]}"
done
for d in $(seq 0 $(( folders - 1 ))); do
  rm=()
  for f in $(seq 0 $(( $(count_in "$d") - 1 ))); do rm+=(rm "/d$d/f$f.bin"); done
  "$fixture" "$img" "${rm[@]}"
done

# Both runs start cold, as after a restart: the image and the saved file are
# written out and dropped from the page cache (GNU dd's nocache, per file).
drop() { sync "$1"; dd if="$1" iflag=nocache count=0 status=none; dd of="$1" oflag=nocache conv=notrunc,fdatasync count=0 status=none; }
drop "$img"
t0=$(date +%s.%N)
KESTRIX_DISKS=$img "$scan" save 0 "$work/velorum.res" >"$work/save.txt"
t1=$(date +%s.%N)
drop "$img"
drop "$work/velorum.res"
KESTRIX_DISKS=$img "$scan" resume "$work/velorum.res" >"$work/resume.txt"
t2=$(date +%s.%N)

saved_n=$(awk '{print $2}' "$work/save.txt")
resume_n=$(grep -vc '^found ' "$work/resume.txt" || true)
sweep_s=$(awk '{print $(NF-1)}' "$work/save.txt")
reopen_s=$(tail -1 "$work/resume.txt" | awk '{print $(NF-1)}')
printf 'scan and save:  %d finds, sweep %.3f s (whole run %.3f s)\n' "$saved_n" "$sweep_s" "$(echo "$t1 - $t0" | bc -l)"
printf 'reopen:         %d finds, reload+match+open %.3f s (whole run with printing %.3f s)\n' "$resume_n" \
  "$reopen_s" "$(echo "$t2 - $t1" | bc -l)"
printf 'ratio reopen/sweep: %.4f (goal at most 0.05)\n' "$(echo "$reopen_s / $sweep_s" | bc -l)"
printf 'saved file: %d bytes\n' "$(stat -c %s "$work/velorum.res")"
[[ $resume_n -eq $saved_n ]] || { echo "the reopened scan lists $resume_n finds, the sweep $saved_n" >&2; exit 1; }
