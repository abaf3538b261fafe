#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets into OUT (default BUILD/fuzz/seeds):
# volumes, disks and saved scans from kx_fuzz_seeds, then the damaged real
# images of ../shared/realdata when that folder exists (cut to 1 MiB: the
# structures the parsers start from sit at the front, and smaller inputs run
# many times faster). Nothing here is committed; everything is made at build time.
# Usage: fuzz/make_seeds.sh BUILD_DIR [OUT]
set -euo pipefail
build=${1:?usage: make_seeds.sh BUILD_DIR [OUT]}
out=${2:-$build/fuzz/seeds}
here=$(cd "$(dirname "$0")" && pwd)
realdata=${KX_REALDATA_DIR:-$here/../../shared/realdata}
cap=$((1024 * 1024))

rm -rf "$out"
mkdir -p "$out"
KESTRIX_TOOLS_DIR="$build/bin" ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/kx_fuzz_seeds" "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# seed TARGET NAME FILE [PREFIX_HEX]: FILE (cut to the cap) as a seed, after
# the target's selector bytes when it reads some.
seed() {
    local target=$1 name=$2 file=$3 prefix=${4:-} n=$cap
    # Only the front of a volume matters to a recogniser.
    [ "$target" = dunmarrow_recognise ] && n=$((256 * 1024))
    mkdir -p "$out/$target"
    { if [ -n "$prefix" ]; then printf "$prefix"; fi; head -c "$n" "$file"; } >"$out/$target/$name"
}

# Backup files: a small Manifest.mbdb (selector 0) and a history list (selector 1).
mkdir -p "$out/ios_backup_files"
{ printf '\x00mbdb\x05\x00'
  printf '\x00\x0aHomeDomain\x00\x12Library/SMS/sms.db\xff\xff\x00\x01h\xff\xff'
  head -c 39 /dev/zero; printf '\x01\x00\x01k\x00\x01v'; } >"$out/ios_backup_files/mbdb-one"
printf '\x01<plist version="1.0"><dict><key>WebHistoryDates</key><array><dict><key/><string>http://a</string></dict></array></dict></plist>' \
    >"$out/ios_backup_files/history-xml"

# Workbooks of an independent writer (xlwt) for the workbook reader.
if /usr/bin/python3 -c "import xlwt" 2>/dev/null; then
    mkdir -p "$out/kestrix_xls_read"
    /usr/bin/python3 "$here/../app/ios/export/libexcel/tests/xlwt_fixture.py" "$out/kestrix_xls_read/xlwt.xls"
fi

if [ ! -d "$realdata" ]; then
    echo "fuzz seeds: no real data at $realdata; fixture seeds only"
    exit 0
fi

# e2fsprogs check cases: damaged ext2/ext3 volumes.
for gz in "$realdata"/e2fsprogs/tests/*/image.gz; do
    [ -f "$gz" ] || continue
    name=e2fs-$(basename "$(dirname "$gz")")
    gzip -dc "$gz" >"$work/$name" 2>/dev/null || continue
    seed halvric_sweep "$name" "$work/$name"
    seed sennova_walk "$name" "$work/$name"
    seed dunmarrow_recognise "$name" "$work/$name" '\x03\x00'
    seed marlowen_scan "$name" "$work/$name"
done

# dosfstools check cases: damaged FAT12/16/32 volumes (the FAT32 ones cut).
for x in "$realdata"/dosfstools/tests/*.xxd; do
    [ -f "$x" ] || continue
    name=dosfs-$(basename "$x" .xxd)
    xxd -r "$x" "$work/$name" 2>/dev/null || continue
    case $name in *32*) sel='\x02' ;; *16*) sel='\x01' ;; *) sel='\x00' ;; esac
    seed brisquet_sweep "$name" "$work/$name" "$sel"
    seed dunmarrow_recognise "$name" "$work/$name" '\x00\x00'
    seed dunmarrow_partition_tables "$name" "$work/$name"
done

# exfatprogs cases: damaged exFAT volumes for the recogniser and the searches.
for t in "$realdata"/exfatprogs/tests/*/exfat.img.tar.xz; do
    [ -f "$t" ] || continue
    name=exfat-$(basename "$(dirname "$t")")
    mkdir -p "$work/$name.d"
    tar -xJf "$t" -C "$work/$name.d" 2>/dev/null || continue
    img=$(find "$work/$name.d" -type f | head -n 1)
    [ -n "$img" ] || continue
    seed dunmarrow_recognise "$name" "$img" '\x02\x00'
    seed crestiva_search "$name" "$img" '\x01'
done

# The input that once crashed a peer's NTFS walker.
for f in "$realdata"/sleuthkit_test_data/fuzzing/*; do
    [ -f "$f" ] || continue
    name=peer-$(basename "$f" | cut -c1-40)
    seed orvelle_sweep "$name" "$f"
    seed dunmarrow_recognise "$name" "$f" '\x01\x00'
    seed crestiva_search "$name" "$f" '\x00'
done

# Header-only disk extracts whose entries point past the file's end.
for f in "$realdata"/dissect.volume/tests/data/*.bin; do
    [ -f "$f" ] || continue
    name=volume-$(basename "$f" .bin)
    seed dunmarrow_partition_tables "$name" "$f"
    seed crestiva_search "$name-quick" "$f" '\x00'
    seed crestiva_search "$name-complete" "$f" '\x01'
done
# A real Safari history list (binary) for the property-list reader.
if [ -f "$realdata/plaso/test_data/plist/History.plist" ]; then
    seed ios_backup_files history-real "$realdata/plaso/test_data/plist/History.plist" '\x01'
fi
echo "fuzz seeds: real data added from $realdata"
