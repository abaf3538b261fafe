#!/usr/bin/env bash
# Mutation benchmark: small images of each file system (made by the fixture
# tools, each on an MBR disk at 1 MiB), a few hundred mutants of each with 1 to
# 64 bytes changed in the metadata areas, each mutant run through
# `kestrix-scan sweep` (and `format` for FAT and NTFS) and through `fls -r -d`
# under a 10-second limit.
# Counts crashes (signals, sanitizer reports) and runs over 10 s for both,
# per file system, and prints a summary table. Exits 1 when ours has any.
#
# Usage: bench/mutation/run.sh [options]
#   --build DIR    build folder holding bin/kestrix-scan (default: build)
#   --count N      mutants per file system (default 300)
#   --seed S       base seed (default 1); the same seed gives the same mutants
#   --fs LIST      comma-separated subset of fat12,fat16,fat32,ntfs,ext2,ext3,ext4,hfsplus
#   --jobs J       runs in parallel (default: half the processors)
#   --extra        also `sweep --out`, `list` on every mutant, `raw` and `lost`
#                  on every tenth (use with a sanitizer build)
#   --no-peer      skip fls
#   --keep         keep the work folder (under $TMPDIR) and print its path
# Failing mutants are kept in the work folder's failed/ with their change log
# and output, and the work folder is then kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
count=300
seed=1
fslist=fat12,fat16,fat32,ntfs,ext2,ext3,ext4,hfsplus
jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
extra=0
peer=1
keep=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --count) count=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --fs) fslist=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --extra) extra=1; shift ;;
    --no-peer) peer=0; shift ;;
    --keep) keep=1; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
export PATH=$PATH:/usr/sbin:/sbin
scan=$build/bin/kestrix-scan
fixture=$build/bin/kx-ntfs-fixture
for t in "$scan" "$fixture"; do
  [[ -x $t ]] || { echo "missing $t (build the kestrix-scan and kx-ntfs-fixture targets)" >&2; exit 1; }
done
for t in mkfs.fat mmd mcopy mdel mkntfs mke2fs debugfs dumpe2fs sfdisk fls timeout c++; do
  command -v "$t" >/dev/null || { echo "missing tool $t" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kx-mutation.XXXXXX")
cleanup() {
  if [[ $keep == 1 || -n $(ls -A "$work/failed" 2>/dev/null) ]]; then
    echo "work folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
mkdir -p "$work/tools" "$work/fix" "$work/runs" "$work/failed" "$work/mut"

# --- helper programs -------------------------------------------------------
c++ -std=c++17 -O2 -o "$work/tools/mutate" "$here/mutate.cpp"
if [[ $fslist == *hfsplus* ]]; then
  lib=$build/lib
  [[ -f $lib/libkx_testsupport.a && -f $lib/libkx_common.a ]] ||
    { echo "missing $lib/libkx_testsupport.a (build the kx_testsupport target)" >&2; exit 1; }
  # The sanitizer build's archives need the sanitizer runtime at link time.
  san=()
  # shellcheck disable=SC2054  # one compiler flag, the comma is its own
  grep -q 'KX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && san=(-fsanitize=address,undefined)
  c++ -std=c++17 -O2 "${san[@]}" -I "$root/tests/support/include" -I "$root/common/include" \
    -o "$work/tools/hfs" "$here/hfs_fixture.cpp" "$lib/libkx_testsupport.a" "$lib/libkx_common.a"
fi

# --- fixtures --------------------------------------------------------------
part_start=1048576  # the file system's byte offset on its disk
sector=512
export E2FSPROGS_FAKE_TIME=1700000000
e2uuid=6b7a0d52-0f3e-4c1b-9a57-2c4e1d0b7f11

# host files of a few sizes
mkdir -p "$work/src/docs/deep" "$work/hosts"
for i in $(seq 0 11); do
  head -c $(( 700 + 2900 * i )) < <(yes "host file $i") >"$work/hosts/f$i.bin"
done

# wraps FS image $1 into disk $2 with MBR partition type $3
make_disk() {
  local fs=$1 disk=$2 type=$3 size
  size=$(stat -c %s "$fs")
  truncate -s $(( part_start + size + part_start )) "$disk"
  printf 'label: dos\nstart=%d, size=%d, type=%s\n' $(( part_start / sector )) $(( size / sector )) "$type" |
    sfdisk -q --no-reread --no-tell-kernel "$disk" >/dev/null
  dd if="$fs" of="$disk" bs=1M seek=$(( part_start / 1048576 )) conv=notrunc,sparse status=none
}

# le N-byte number at byte offset of a file
le() {
  od -An -t u"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '
}

make_fat() {
  local bits=$1 fs=$work/fix/fs.img mb spc=1 type
  case $bits in 12) mb=4 spc=4 type=01 ;; 16) mb=16 type=06 ;; 32) mb=40 type=0c ;; esac
  rm -f "$fs"; truncate -s ${mb}M "$fs"
  mkfs.fat -F "$bits" -s $spc -i 12345678 -n KXMUT --invariant "$fs" >/dev/null
  export MTOOLS_SKIP_CHECK=1
  mmd -i "$fs" ::/docs ::/docs/deep
  for i in $(seq 0 11); do
    local dir=/; (( i % 3 == 1 )) && dir=/docs/; (( i % 3 == 2 )) && dir=/docs/deep/
    mcopy -i "$fs" "$work/hosts/f$i.bin" "::${dir}file$i.bin"
  done
  for i in 0 2 4 6 8 10; do
    local dir=/; (( i % 3 == 1 )) && dir=/docs/; (( i % 3 == 2 )) && dir=/docs/deep/
    mdel -i "$fs" "::${dir}file$i.bin"
  done
  # boot sector, the other reserved sectors (information sector, backup boot
  # sector), the used start of each FAT, the root folder and the first data
  # clusters (where the folders were made); each area is picked as often
  local bps rsv nfat rootents fatsz root data csize used=4096 f
  bps=$(le "$fs" 11 2); rsv=$(le "$fs" 14 2); nfat=$(le "$fs" 16 1); rootents=$(le "$fs" 17 2)
  fatsz=$(le "$fs" 22 2); [[ $fatsz == 0 ]] && fatsz=$(le "$fs" 36 4)
  csize=$(( bps * $(le "$fs" 13 1) ))
  root=$(( (rsv + nfat * fatsz) * bps ))
  data=$(( root + rootents * 32 ))
  {
    echo "0 $bps"
    echo "$bps $(( (rsv - 1) * bps ))"
    for f in $(seq 0 $(( nfat - 1 ))); do echo "$(( (rsv + f * fatsz) * bps )) $used"; done
    (( rootents > 0 )) && echo "$root $(( rootents * 32 ))"
    echo "$data $(( 16 * csize ))"
  } >"$work/fix/areas"
  make_disk "$fs" "$2" $type
}

make_ntfs() {
  local fs=$work/fix/fs.img
  rm -f "$fs"; truncate -s 16M "$fs"
  mkntfs -F -Q -q -c 4096 -L KXMUT "$fs" >/dev/null 2>&1
  local ops=(mkdir /docs mkdir /docs/deep)
  for i in $(seq 0 11); do
    local dir=/; (( i % 3 == 1 )) && dir=/docs/; (( i % 3 == 2 )) && dir=/docs/deep/
    ops+=(add "${dir}file$i.bin" "$work/hosts/f$i.bin")
  done
  "$fixture" "$fs" "${ops[@]}" >/dev/null
  ops=()
  for i in 0 2 4 6 8 10; do
    local dir=/; (( i % 3 == 1 )) && dir=/docs/; (( i % 3 == 2 )) && dir=/docs/deep/
    ops+=(rm "${dir}file$i.bin")
  done
  "$fixture" "$fs" "${ops[@]}" >/dev/null
  # boot sector, the system files' records, the records of our files and
  # folders, the mirror
  local bps spc cl mft mirr
  bps=$(le "$fs" 11 2); spc=$(le "$fs" 13 1); cl=$(( bps * spc ))
  mft=$(( $(le "$fs" 48 8) * cl )); mirr=$(( $(le "$fs" 56 8) * cl ))
  printf '0 512\n%d %d\n%d %d\n%d %d\n%d 4096\n' "$mft" $(( 16 * 1024 )) $(( mft + 16 * 1024 )) $(( 48 * 1024 )) \
    $(( mft + 64 * 1024 )) $(( 32 * 1024 )) "$mirr" >"$work/fix/areas"
  make_disk "$fs" "$1" 07
}

make_ext() {
  local kind=$1 fs=$work/fix/fs.img
  rm -f "$fs"
  rm -rf "$work/src"; mkdir -p "$work/src/docs/deep"
  for i in $(seq 0 11); do
    local dir=; (( i % 3 == 1 )) && dir=docs/; (( i % 3 == 2 )) && dir=docs/deep/
    cp "$work/hosts/f$i.bin" "$work/src/${dir}file$i.bin"
  done
  mke2fs -q -F -t "$kind" -b 1024 -I 256 -U "$e2uuid" -E root_owner=0:0,hash_seed=$e2uuid \
    -L KXMUT -d "$work/src" "$fs" 12M >/dev/null
  for i in 0 2 4 6 8 10; do
    local dir=/; (( i % 3 == 1 )) && dir=/docs/; (( i % 3 == 2 )) && dir=/docs/deep/
    debugfs -w -R "rm ${dir}file$i.bin" "$fs" >/dev/null 2>&1
  done
  # superblock, group descriptors, bitmaps and inode tables of every group,
  # the folders' blocks and the journal's first blocks
  local bs=1024
  {
    dumpe2fs "$fs" 2>/dev/null | grep -Eo '([Ss]uperblock|Group descriptors|Block bitmap|Inode bitmap|Inode table) at [0-9]+(-[0-9]+)?' |
      awk -v bs=$bs '{ split($NF, r, "-"); a = r[1]; b = (r[2] == "" ? a : r[2]); print a * bs, (b - a + 1) * bs
                       if ($1 == "Inode" && $2 == "table" && !first++) print a * bs, 32 * 256 }'
    for d in / /docs /docs/deep; do
      for b in $(debugfs -R "blocks $d" "$fs" 2>/dev/null); do echo $(( b * bs )) $bs; done
    done
    if [[ $kind != ext2 ]]; then
      for b in $(debugfs -R "blocks <8>" "$fs" 2>/dev/null | tr ' ' '\n' | head -16); do echo $(( b * bs )) $bs; done
    fi
  } >"$work/fix/areas"
  make_disk "$fs" "$2" 83
}

make_hfsplus() {
  local fs=$work/fix/fs.img
  rm -f "$fs"
  "$work/tools/hfs" "$fs" >"$work/fix/areas"
  make_disk "$fs" "$1" af
}

peer_type() {
  case $1 in fat12|fat16|fat32) echo "$1" ;; ntfs) echo ntfs ;; ext2|ext3|ext4) echo "$1" ;; hfsplus) echo hfs ;; esac
}

IFS=, read -r -a fss <<<"$fslist"
for fs in "${fss[@]}"; do
  disk=$work/fix/$fs.img
  case $fs in
    fat12|fat16|fat32) make_fat "${fs#fat}" "$disk" ;;
    ntfs) make_ntfs "$disk" ;;
    ext2|ext3|ext4) make_ext "$fs" "$disk" ;;
    hfsplus) make_hfsplus "$disk" ;;
    *) echo "unknown file system $fs" >&2; exit 2 ;;
  esac
  # areas relative to the disk
  awk -v o=$part_start '{ print $1 + o, $2 }' "$work/fix/areas" >"$work/fix/$fs.areas"
  rm -f "$work/fix/fs.img" "$work/fix/areas"
  idx=$("$scan" --disks "$disk" list | awk -F'\t' -v s=$part_start '$4 == s { print $1; exit }')
  [[ -n $idx ]] || { echo "$fs: the pristine disk shows no partition at $part_start" >&2; exit 1; }
  echo "$idx" >"$work/fix/$fs.index"
  found=$("$scan" --disks "$disk" sweep "$idx" | tail -1)
  echo "$fs: pristine disk $(stat -c %s "$disk") bytes, list index $idx, $(wc -l <"$work/fix/$fs.areas") metadata areas, sweep: $found"
done

# --- one mutant ------------------------------------------------------------
# Prints "<fs> <n> <tool> <class> <seconds> <max RSS KiB>" per run; class is
# ok, crash, sanitizer, leak or hang.
run_tool() {  # name mutant-tag cmd...
  local tool=$1 tag=$2; shift 2
  local out=$work/runs/$tag.$tool
  /usr/bin/time -f '%e %M' -o "$out.time" timeout -k 2 10 "$@" >"$out.out" 2>"$out.err" && rc=0 || rc=$?
  local secs rss class=ok
  read -r secs rss < <(tail -1 "$out.time")
  if [[ $rc == 124 || $rc == 137 ]] || awk -v s="$secs" 'BEGIN { exit !(s >= 10) }'; then
    class=hang
  elif grep -qE 'ERROR: AddressSanitizer|runtime error:|ERROR: UndefinedBehaviorSanitizer' "$out.err"; then
    class=sanitizer
  elif (( rc >= 128 )) || grep -q 'Command terminated by signal' "$out.time"; then
    class=crash
  elif grep -q 'ERROR: LeakSanitizer' "$out.err"; then
    class=leak
  fi
  echo "${tag%%-*} ${tag#*-} $tool $class $secs $rss rc=$rc"
  if [[ $class != ok ]]; then
    cp "$out.err" "$work/failed/$tag.$tool.err"
    return 1
  fi
  rm -f "$out.out" "$out.err" "$out.time"
}

one() {  # fs n
  local fs=$1 n=$2 tag=$1-$2 failed=0
  local m=$work/mut/$tag.img idx
  idx=$(cat "$work/fix/$fs.index")
  cp --sparse=always "$work/fix/$fs.img" "$m"
  local s=$(( seed * 1000003 + $(cksum <<<"$fs" | cut -d' ' -f1) % 1000 * 10007 + n ))
  "$work/tools/mutate" "$m" "$s" "$work/fix/$fs.areas" >"$work/runs/$tag.changes"
  run_tool sweep "$tag" "$scan" --disks "$m" sweep "$idx" || failed=1
  # The format search reads FAT and NTFS partitions whole, whatever their headers say.
  case $fs in fat*|ntfs) run_tool format "$tag" "$scan" --disks "$m" format "$idx" || failed=1 ;; esac
  if [[ $peer == 1 ]]; then
    run_tool fls "$tag" fls -r -d -o $(( part_start / sector )) -f "$(peer_type "$fs")" "$m" || failed=1
  fi
  if [[ $extra == 1 ]]; then
    run_tool out "$tag" "$scan" --disks "$m" sweep "$idx" --out "$work/runs/$tag.copy" || failed=1
    rm -rf "$work/runs/$tag.copy"
    run_tool list "$tag" "$scan" --disks "$m" list || failed=1
    if (( n % 10 == 0 )); then
      run_tool raw "$tag" "$scan" --disks "$m" raw "$idx" || failed=1
      run_tool lost "$tag" "$scan" --disks "$m" lost 0 || failed=1
    fi
  fi
  if [[ $failed == 1 ]]; then
    mv "$m" "$work/failed/$tag.img"
    cp "$work/runs/$tag.changes" "$work/failed/$tag.changes"
  else
    rm -f "$m"
  fi
  rm -f "$work/runs/$tag".*
}
export -f one run_tool peer_type
export work scan seed peer extra part_start sector
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=99 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

t0=$(date +%s)
for fs in "${fss[@]}"; do
  seq 1 "$count" | sed "s/^/$fs /"
done | xargs -P "$jobs" -n 2 bash -c 'one "$@"' _ >"$work/results.txt"
t1=$(date +%s)

# --- summary ---------------------------------------------------------------
echo
echo "mutation benchmark: $count mutants per file system, seed $seed, $(( t1 - t0 )) s, build $build"
awk -v list="$fslist" '
  { k = $1 SUBSEP $3; runs[k]++; if ($4 != "ok") bad[k, $4]++; if ($5 > slow[k]) slow[k] = $5; if ($6 > rss[k]) rss[k] = $6; tools[$3] = 1 }
  END {
    n = split(list, fs, ",")
    printf "%-8s %-6s %6s %7s %10s %6s %6s %9s %9s\n", "fs", "tool", "runs", "crashes", "sanitizer", "leaks", ">10s", "max s", "max MiB"
    split("sweep format fls out list raw lost", order, " ")
    for (i = 1; i <= n; i++) for (j = 1; j <= 7; j++) {
      t = order[j]; k = fs[i] SUBSEP t
      if (!(k in runs)) continue
      printf "%-8s %-6s %6d %7d %10d %6d %6d %9.2f %9.1f\n", fs[i], t, runs[k], bad[k, "crash"], bad[k, "sanitizer"], bad[k, "leak"], bad[k, "hang"], slow[k], rss[k] / 1024
      if (t != "fls") ours += bad[k, "crash"] + bad[k, "sanitizer"] + bad[k, "leak"] + bad[k, "hang"]
    }
    printf "ours (kestrix-scan) failures in total: %d\n", ours
    exit ours > 0
  }' "$work/results.txt" && status=0 || status=1
grep -v ' ok ' "$work/results.txt" | sort | sed 's/^/  failed: /' || true
exit $status
