#!/usr/bin/env bash
# Benchmark (not a test): the ext2 deleted-inode sweep on a cold and a warm
# page cache against `debugfs -R lsdel` on the same image. An ext2 image with
# FILES small files (20,000 by default) in 100 folders, all deleted with
# debugfs; prints the deleted inodes each side lists, both times and ratios.
# The cold runs first evict the image's own pages from the page cache
# (posix_fadvise, no root needed, nothing else of the machine is touched).
# With --drop-caches they drop the whole machine's page cache instead (root
# only; it slows every other program on the machine, so only when asked).
#   bench/ext2/sweep_vs_lsdel.sh [--drop-caches] [BUILD_DIR] [WORK_DIR] [FILES]
set -euo pipefail
drop_all=no
if [ "${1:-}" = --drop-caches ]; then
  drop_all=yes
  shift
fi
build=${1:-build}
work=${2:-$(mktemp -d)}
files=${3:-20000}
scan="$build/bin/kestrix-scan"
img="$work/ext2_$files.img"
[ -x "$scan" ] || { echo "no $scan" >&2; exit 1; }

if [ ! -f "$img" ]; then
  rm -rf "$work/tree" && mkdir -p "$work/tree"
  python3 - "$work/tree" "$files" <<'PY'
import os, sys, random
root, n = sys.argv[1], int(sys.argv[2])
random.seed(3)
for i in range(n):
    d = os.path.join(root, "d%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.bin" % i), "wb") as f:
        f.write(os.urandom(random.randrange(500, 30000)))
PY
  mb=$(( files * 40 / 1024 + 64 ))
  mke2fs -q -F -t ext2 -b 4096 -d "$work/tree" "$img" "${mb}M"
  ( cd "$work/tree" && find . -type f | sed 's|^\.|rm |' ) > "$work/rm.txt"
  debugfs -w -f "$work/rm.txt" "$img" > /dev/null 2>&1
  rm -rf "$work/tree"
fi

index=$("$scan" --disks "$img" list | awk -F'\t' '$3 ~ /EXT2/ {print $1; exit}')
[ -n "$index" ] || { echo "no ext2 partition listed" >&2; exit 1; }

evict_image() {
  python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.fdatasync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
os.close(fd)' "$img"
}
if [ "$drop_all" = yes ]; then
  echo "(--drop-caches: the cold runs drop the whole machine's page cache)" >&2
  cold() { sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || { echo "(cannot drop the page cache: evicting the image only)" >&2; evict_image; }; }
else
  cold() { evict_image; }
fi
now() { date +%s.%N; }
run_ours() { "$scan" --disks "$img" sweep "$index" > "$work/ours.txt"; }
run_peer() { debugfs -R lsdel "$img" > "$work/lsdel.txt" 2>/dev/null; }

# Best of three runs each: the machine may be shared.
best() {  # best KIND FUNCTION
  local b=""
  for _ in 1 2 3; do
    [ "$1" = cold ] && cold
    local t0 t1 t
    t0=$(now); "$2"; t1=$(now); t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
ours_cold=$(best cold run_ours); peer_cold=$(best cold run_peer)
ours_warm=$(best warm run_ours); peer_warm=$(best warm run_peer)

ours=$(awk -F'\t' 'NF>=2 && $1 ~ /^[0-9]+$/' "$work/ours.txt" | wc -l)
peer=$(grep -cE '^ *[0-9]+ +[0-9]+ +[0-9]+' "$work/lsdel.txt" || true)
echo "deleted inodes: kestrix-scan $ours, debugfs lsdel $peer ($files files deleted)"
printf 'cold: kestrix-scan %.3f s, lsdel %.3f s, ratio %.2f\n' "$ours_cold" "$peer_cold" "$(echo "$ours_cold / $peer_cold" | bc -l)"
printf 'warm: kestrix-scan %.3f s, lsdel %.3f s, ratio %.2f\n' "$ours_warm" "$peer_warm" "$(echo "$ours_warm / $peer_warm" | bc -l)"
