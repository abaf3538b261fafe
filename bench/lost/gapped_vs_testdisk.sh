#!/bin/bash
# Lost-partition benchmark with gaps: a 4 GiB disk image holding six
# partitions (three primary, three logical) that do not sit back to back, in
# two layouts: MiB-aligned and cylinder-aligned (255 heads, 63 sectors). The
# MBR entries are zeroed. Quick mode against the peer's quick search on the
# same image, warm page cache: partitions found (start and size exact) and
# times. Last, a listed FAT32 volume a few sectors short of its partition.
#   bench/lost/gapped_vs_testdisk.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
BUILD=${1:?build directory}
WORK=${2:-$(mktemp -d)}
mkdir -p "$WORK"
SCAN="$BUILD/bin/kestrix-scan"
MIB=$((1024 * 1024))
CYL=$((255 * 63))
now() { date +%s.%N; }

# make_fs KIND FILE SECTORS
make_fs() {
  truncate -s 0 "$2"; truncate -s $(($3 * 512)) "$2"
  case $1 in
    fat16) mkfs.fat -F 16 "$2" > /dev/null ;;
    fat32) mkfs.fat -F 32 -s 1 "$2" > /dev/null ;;
    ntfs)  mkntfs -q -F -Q "$2" > /dev/null 2>&1 ;;
    ext2)  mke2fs -q -F -t ext2 "$2" ;;
    ext3)  mke2fs -q -F -t ext3 "$2" ;;
  esac
}
mbr_type() { case $1 in fat16) echo 6 ;; fat32) echo c ;; ntfs) echo 7 ;; *) echo 83 ;; esac; }

# run_layout NAME "kind start sectors" x6 (the last three logical) EXTENDED_START
run_layout() {
  local name=$1 ext_start=$2; shift 2
  local parts=("$@") kind start sectors
  local img="$WORK/$name.img" table="label: dos" expected="" i=0
  rm -f "$img"; truncate -s $((4096 * MIB)) "$img"
  for p in "${parts[@]}"; do
    read -r kind start sectors <<< "$p"
    if [ $i -eq 3 ]; then table+=$'\n'"start=$ext_start, type=5"; fi
    table+=$'\n'"start=$start, size=$sectors, type=$(mbr_type "$kind")"
    expected+="$start $sectors"$'\n'
    i=$((i + 1))
  done
  echo "$table" | sfdisk -q --no-reread --no-tell-kernel "$img" 2> /dev/null
  for p in "${parts[@]}"; do
    read -r kind start sectors <<< "$p"
    make_fs "$kind" "$WORK/fs.img" "$sectors"
    dd if="$WORK/fs.img" of="$img" bs=512 seek="$start" conv=notrunc,sparse status=none
  done
  rm -f "$WORK/fs.img"
  dd if=/dev/zero of="$img" bs=1 seek=446 count=64 conv=notrunc status=none
  cat "$img" > /dev/null

  local t0 t1 out got found td_t td_found
  t0=$(now); out=$("$SCAN" --disks "$img" lost 0); t1=$(now)
  local quick_t; quick_t=$(echo "$t1 - $t0" | bc -l)
  got=$(echo "$out" | grep -v '^found' | awk -F'\t' '{print $3 / 512, $4 / 512}')
  found=$(comm -12 <(echo "$got" | sort) <(echo -n "$expected" | sort) | wc -l)
  local starts; starts=$(comm -12 <(echo "$got" | awk '{print $1}' | sort -u) <(echo -n "$expected" | awk '{print $1}' | sort) | wc -l)

  rm -f testdisk.log
  t0=$(now)
  testdisk /log /cmd "$img" partition_i386,analyze,search > /dev/null 2>&1 || true
  t1=$(now)
  td_t=$(echo "$t1 - $t0" | bc -l)
  # The peer's final table (after its last "interface_write()"): CHS start
  # (255 heads, 63 sectors) and size in sectors, logical and primary rows.
  local td_rows
  td_rows=$(awk '/^interface_write\(\)/ {rows = ""; next}
                 $2 ~ /^[*PL]$/ {n = NF; while (n > 1 && $n !~ /^[0-9]+$/) n--;
                   c = $(n - 6); h = $(n - 5); s = $(n - 4);
                   rows = rows ((c * 255 + h) * 63 + s - 1) " " $n "\n"}
                 END {printf "%s", rows}' testdisk.log 2> /dev/null || true)
  # By start: the peer rounds sizes to whole cylinders.
  td_found=$(comm -12 <(echo -n "$td_rows" | awk '{print $1}' | sort -u) <(echo -n "$expected" | awk '{print $1}' | sort) | wc -l)
  rm -f testdisk.log
  printf '%-16s quick: %d/6 starts, %d/6 exact, %.3f s; testdisk quick search: %d/6 starts, %.3f s; ratio (testdisk / quick) %.2f\n' \
    "$name" "$starts" "$found" "$quick_t" "$td_found" "$td_t" "$(echo "$td_t / $quick_t" | bc -l)"
}

echo "making the images in $WORK"
run_layout mib-aligned $((1500 * 2048)) \
  "fat16 2048 131072" "fat32 $((300 * 2048)) 262144" "ntfs $((900 * 2048)) 262144" \
  "ext2 $((1501 * 2048)) 131072" "fat16 $((2300 * 2048)) 131072" "ext3 $((3500 * 2048)) 131072"
run_layout cylinder-aligned $((190 * CYL)) \
  "fat16 63 131072" "fat32 $((40 * CYL)) 262144" "ntfs $((120 * CYL)) 262144" \
  "ext2 $((190 * CYL + 63)) 131072" "fat16 $((300 * CYL + 63)) 131072" "ext3 $((450 * CYL + 63)) 131072"

# A FAT32 volume that mkfs.fat leaves a few sectors short of its partition,
# listed in an intact table: the size found against the table's.
img="$WORK/fat32-listed.img"
rm -f "$img"; truncate -s $((600 * MIB)) "$img"
echo "label: dos
start=2048, size=1048576, type=c" | sfdisk -q --no-reread --no-tell-kernel "$img" 2> /dev/null
make_fs fat32 "$WORK/fs.img" 1048576
dd if="$WORK/fs.img" of="$img" bs=512 seek=2048 conv=notrunc,sparse status=none
rm -f "$WORK/fs.img"
boot=$(od -An -tu4 -j $((2048 * 512 + 32)) -N4 "$img" | tr -d ' ')
found=$("$SCAN" --disks "$img" lost 0 | grep -v '^found' | awk -F'\t' '$3 == 2048 * 512 {print $4 / 512}')
echo "listed FAT32: table 1048576 sectors, boot sector $boot, quick mode found ${found:-nothing}"
