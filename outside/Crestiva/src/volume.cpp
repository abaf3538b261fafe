// Implementation notes: recognisers of the structures a volume leaves in one
// sector, tuned for sweeping: a cheap byte filter runs on every sector and the
// full field checks only on those that pass. Each accepted structure names the
// start it implies as the primary copy and, where the format keeps a backup
// (FAT32 boot sector, NTFS boot sector at the volume's last sector, exFAT
// backup boot region, ext backup superblocks, HFS+ alternate header), the start
// it implies as that backup. Which one holds is settled by the collector.
#include <vector>

#include "engine.h"
#include "kx/checked.h"
#include "layouts.h"

namespace kx::crestiva {
namespace {

using namespace layout;

// With the largest sector size of 4096 bytes this allows an NTFS cluster of up to 512 KiB.
constexpr uint8_t kMaxSectorsPerCluster = 128;
constexpr uint32_t kMinBytesPerSector = 512;
constexpr uint32_t kMaxBytesPerSector = 4096;
constexpr int kBitsPerByte = 8;

bool hasBootSignature(kx::ByteView s)
{
    return s.le16(boot::kSignature) == boot::kSignatureValue;
}

// Accepts exactly 512, 1024, 2048 and 4096. The range test is needed beside the power-of-two test,
// which would also pass values such as 256 or 8192.
bool validBytesPerSector(uint32_t bps)
{
    return bps >= kMinBytesPerSector && bps <= kMaxBytesPerSector && kx::isPowerOfTwo(bps);
}

// Accepts 1, 2, 4 and so on up to 128. A field that could not be read arrives here as 0 and is
// refused.
bool validClusterFactor(uint8_t spc)
{
    return spc != 0 && spc <= kMaxSectorsPerCluster && kx::isPowerOfTwo(spc);
}

// Volumes that end past the disk are kept (the collector marks them damaged),
// but a size that cannot even be added to the start is refused.
bool plausibleSize(uint64_t size)
{
    // With a size of at most 2^63 - 1, adding a start of up to 2^63 still fits in 64 bits, so
    // later end-of-volume sums cannot wrap for such starts.
    return size != 0 && size <= static_cast<uint64_t>(INT64_MAX);
}

std::optional<Hit> parseFat(kx::ByteView s, uint64_t offset)
{
    // The jump opcode is the cheapest test and runs before the full BPB parse. A near jump passes
    // alone, while a short one also needs the NOP that follows its operand.
    const uint8_t jump = s.u8(boot::kJump).value_or(0);
    if (!(jump == boot::kJumpNear || (jump == boot::kJumpShort && s.u8(boot::kNopAt) == boot::kNop)))
        return std::nullopt;
    const kx::fat::BpbResult bpb = kx::fat::parseBpb(s);
    if (!bpb.ok())
        return std::nullopt;
    const kx::fat::BpbGeometry& g = bpb.geometry;
    const uint32_t bps = g.bytesPerSector;
    const uint32_t reserved = g.reservedSectors;
    const uint8_t media = g.media;
    // The finder's own rules on top: a reserved boot sector, one or two FATs,
    // a known media byte and a data area.
    if (reserved == 0 || g.fats > 2 || (media != fat::kMediaRemovable && media < fat::kMediaFixedLow) ||
        g.fatLength == 0 || g.totalSectors <= g.dataStart)
        return std::nullopt;
    const uint64_t total = g.totalSectors;
    Hit h;
    h.offset = offset;
    h.kind = Kind::Fat;
    h.media = media;
    h.size = total * bps;
    h.primaryStart = offset;
    h.confirm = Confirm::FatTable;
    // The first FAT follows the reserved area. With 32 reserved sectors of 512 bytes it lies 16384
    // bytes after the start, which is where confirmStart looks for the media byte.
    h.confirmRel = uint64_t{reserved} * bps;
    h.probeLength = 2 * bps;
    if (g.kind == kx::fat::FatKind::Fat12) {
        h.type = FS_FAT12;
    } else if (g.kind == kx::fat::FatKind::Fat16) {
        h.type = FS_FAT16;
    } else {
        // FAT32 keeps no root entries and no 16-bit FAT length.
        if (g.rootEntries != 0 || g.fatLength16 != 0 || g.totalSectors16 != 0)
            return std::nullopt;
        h.type = FS_FAT32;
        // A boot sector does not tell whether it is the primary or the copy, so both starts are
        // recorded. If the field names sector 6 and sectors have 512 bytes, a copy found at offset
        // X implies a start at X - 3072. The copy must lie inside the reserved area, and the
        // subtraction must not go below the disk's first byte.
        const uint32_t backup = s.le(fat::kBackupBootSector).value_or(0);
        const uint64_t back = uint64_t{backup} * bps;
        if (backup != 0 && backup < reserved && back <= offset)
            h.backupStart = offset - back;
    }
    // The volume ID sits at a different offset in the FAT32 layout, so the type has to be settled
    // before this read.
    h.serial = s.le(h.type == FS_FAT32 ? fat::kVolumeId32 : fat::kVolumeId16).value_or(0);
    return h;
}

std::optional<Hit> parseNtfs(kx::ByteView s, uint64_t offset)
{
    if (!s.equals(boot::kOemName, ntfs::kOem))
        return std::nullopt;
    const uint32_t bps = s.le(ntfs::kBytesPerSector).value_or(0);
    const uint8_t spc = s.le(ntfs::kSectorsPerCluster).value_or(0);
    const auto reservedBytes = s.sub(ntfs::kZeroFieldsStart, ntfs::kZeroFieldsLength);
    // Fields that a FAT volume would fill must be zero here. An empty optional also compares
    // unequal to 0, so a field that lies outside the view refuses the sector instead of passing as
    // zero.
    if (!validBytesPerSector(bps) || !validClusterFactor(spc) || s.le(ntfs::kReservedSectors) != 0 ||
        !reservedBytes || !reservedBytes->allZero() || s.le(ntfs::kFatLength16) != 0 ||
        s.le(ntfs::kTotalSectors32) != 0)
        return std::nullopt;
    const uint64_t total = s.le(ntfs::kTotalSectors).value_or(0);
    // The sector count in the boot sector leaves out the last sector, which holds the backup, so
    // one more sector is added for the size. A count of 32767 with 512-byte sectors gives 16776704
    // bytes here and a size of 16777216. Both steps are checked because the count is a raw 64-bit
    // value from disk.
    const auto totalBytes = kx::checkedMul(total, bps);
    const auto size = totalBytes ? kx::checkedAdd(*totalBytes, bps) : std::nullopt;
    // The cluster number is turned into a byte distance from the volume start. An overflow or a
    // position at or past the end refuses the hit, so confirmRel stays inside the volume.
    const auto mft = kx::checkedMul(s.le(ntfs::kMftCluster).value_or(0), uint64_t{spc} * bps);
    if (total == 0 || !size || !plausibleSize(*size) || !mft || *mft >= *size)
        return std::nullopt;
    Hit h;
    h.offset = offset;
    h.kind = Kind::Ntfs;
    h.type = FS_NTFS;
    h.size = *size;
    h.serial = s.le(ntfs::kSerial).value_or(0);
    h.primaryStart = offset;
    // The backup boot sector is the volume's last sector.
    if (*totalBytes <= offset)
        h.backupStart = offset - *totalBytes;
    h.confirm = Confirm::MftRecord;
    h.confirmRel = *mft;
    h.probeLength = bps;
    return h;
}

std::optional<Hit> parseExfat(kx::ByteView s, uint64_t offset)
{
    // This range must be entirely zero. It keeps a sector with the right OEM name but other
    // contents in those bytes from being accepted.
    const auto zero = s.sub(exfat::kMustBeZero, exfat::kMustBeZeroLen);
    if (!s.equals(boot::kOemName, exfat::kOem) || !zero || !zero->allZero())
        return std::nullopt;
    const uint32_t shift = s.u8(exfat::kBytesPerSectorShift).value_or(0);
    const uint32_t clusterShift = s.u8(exfat::kSectorsPerClusterShift).value_or(0);
    const uint8_t fats = s.u8(exfat::kFatCount).value_or(0);
    // The bounds are tested before the shift below, so a wild exponent from disk never reaches it.
    // The sum of both exponents is the cluster size as a power of two.
    if (shift < exfat::kMinSectorShift || shift > exfat::kMaxSectorShift ||
        shift + clusterShift > exfat::kMaxClusterShift || (fats != 1 && fats != 2))
        return std::nullopt;
    const uint64_t bps = uint64_t{1} << shift;
    const auto size = kx::checkedMul(s.le64(exfat::kVolumeLength).value_or(0), bps);
    // bps is 64 bits wide, so the product is formed in 64 bits and a large 32-bit sector number
    // does not wrap.
    const uint64_t fatOffset = s.le32(exfat::kFatOffset).value_or(0) * bps;
    if (!size || !plausibleSize(*size) || fatOffset == 0 || fatOffset >= *size)
        return std::nullopt;
    Hit h;
    h.offset = offset;
    h.kind = Kind::Exfat;
    h.type = FS_EXFAT;
    h.size = *size;
    h.serial = s.le32(exfat::kSerial).value_or(0);
    h.primaryStart = offset;
    // The backup region repeats the main one directly after it, so the same sector read as a copy
    // implies a start one region earlier. With a 12-sector region and 512-byte sectors that is
    // 6144 bytes.
    const uint64_t back = exfat::kBackupRegionSectors * bps;
    if (back <= offset)
        h.backupStart = offset - back;
    h.confirm = Confirm::ExfatTable;
    h.confirmRel = fatOffset;
    h.probeLength = static_cast<uint32_t>(bps);
    return h;
}

// The ext4 flags are tested first because an ext4 volume may carry a journal as well and would
// otherwise be reported as ext3. Without those flags the journal bit alone separates ext3 from
// ext2.
int32_t extType(kx::ByteView s)
{
    const uint32_t compat = s.le(ext::kFeatureCompat).value_or(0);
    const uint32_t incompat = s.le(ext::kFeatureIncompat).value_or(0);
    const uint32_t ro = s.le(ext::kFeatureRoCompat).value_or(0);
    if ((ro & ext::kRoCompatExt4) || (incompat & (ext::kIncompat64Bit | ext::kIncompatMmp)))
        return FS_EXT4;
    return (compat & ext::kCompatJournal) ? FS_EXT3 : FS_EXT2;
}

// The superblock records the group it lies in, so its start needs no guess.
std::optional<Hit> parseExt(kx::ByteView s, uint64_t offset)
{
    // The defaults are chosen so that an unreadable field fails its own test: 0 where the value
    // must not be zero, and the type's maximum where the test is an upper bound.
    const uint32_t inodes = s.le(ext::kInodeCount).value_or(0);
    uint64_t blocks = s.le(ext::kBlockCount).value_or(0);
    const uint32_t logBs = s.le(ext::kLogBlockSize).value_or(UINT32_MAX);
    const uint32_t perGroup = s.le(ext::kBlocksPerGroup).value_or(0);
    const uint32_t firstData = s.le(ext::kFirstDataBlock).value_or(UINT32_MAX);
    if (inodes == 0 || logBs > ext::kMaxLogBlockSize || perGroup == 0 ||
        s.le(ext::kInodesPerGroup).value_or(0) == 0 || s.le(ext::kState).value_or(UINT16_MAX) > ext::kMaxState ||
        s.le(ext::kErrors).value_or(UINT16_MAX) > ext::kMaxErrors ||
        s.le(ext::kFreeInodes).value_or(UINT32_MAX) > inodes)
        return std::nullopt;
    // logBs was bounded above, so the shift is defined. A value of 2 gives 4096-byte blocks and at
    // most 32768 blocks per group, because one bitmap block holds one bit for each block of its
    // group.
    const uint64_t bs = uint64_t{ext::kMinBlockSize} << logBs;
    if (perGroup > bs * kBitsPerByte || firstData > 1)
        return std::nullopt;
    // The high half of the block count has a meaning only when the 64-bit feature is set, so
    // without it those bytes are ignored.
    if (s.le(ext::kFeatureIncompat).value_or(0) & ext::kIncompat64Bit)
        blocks |= uint64_t{s.le(ext::kBlockCountHigh).value_or(0)} << 32;
    const auto size = kx::checkedMul(blocks, bs);
    const uint32_t group = s.le(ext::kBlockGroupNr).value_or(0);
    // This is the first block of the group that holds this copy. With firstData 1, 8192 blocks per
    // group and group 1 it is block 8193, which at 1024-byte blocks lies 8389632 bytes after the
    // volume start. The product is widened to 64 bits, as both factors come from disk.
    const uint64_t groupBlock = uint64_t{firstData} + uint64_t{group} * perGroup;
    if (blocks == 0 || !size || !plausibleSize(*size) || s.le(ext::kFreeBlocks).value_or(UINT32_MAX) > blocks ||
        groupBlock >= blocks)
        return std::nullopt;
    Hit h;
    h.offset = offset;
    h.kind = Kind::Ext;
    h.type = extType(s);
    h.size = *size;
    h.serial = s.le64(ext::kUuid).value_or(0);
    h.probeLength = 2 * kSector;
    // The primary superblock lies at a fixed byte distance from the start whatever the block size,
    // while a copy lies at the first block of its group. One hit therefore gets a primary start or
    // a backup start, not both.
    if (group == 0) {
        if (offset >= ext::kSuperblockOffset)
            h.primaryStart = offset - ext::kSuperblockOffset;
    } else {
        const uint64_t back = groupBlock * bs;
        if (back <= offset)
            h.backupStart = offset - back;
    }
    // A structure too close to the disk's beginning for its implied start is dropped, since no
    // start is left to report.
    if (!h.primaryStart && !h.backupStart)
        return std::nullopt;
    return h;
}

std::optional<Hit> parseHfsp(kx::ByteView s, uint64_t offset)
{
    const kx::hfsplus::HeaderResult header = kx::hfsplus::parseHfsPlusHeader(s);
    if (!header.ok())
        return std::nullopt;
    const kx::hfsplus::HeaderGeometry& g = header.geometry;
    // The finder asks the version that goes with the signature, free blocks
    // inside the volume and a catalog that starts inside it.
    int32_t type = FS_UNKNOWN;
    if (g.signature == hfsp::kSigHfsPlus && g.version == hfsp::kVersionHfsPlus)
        type = FS_HFSPLUS;
    else if (g.signature == hfsp::kSigHfsx && g.version == hfsp::kVersionHfsx)
        type = FS_HFSX;
    else
        return std::nullopt;
    const uint32_t bs = g.blockSize;
    const uint32_t total = g.totalBlocks;
    // A catalog in block 0 is refused, since the start of the volume is taken by the area before
    // and around the volume header. An unreadable field becomes 0 and fails the same way.
    const uint32_t catalog = s.be(hfsp::kCatalogFirstExtent).value_or(0);
    if (s.be(hfsp::kFreeBlocks).value_or(UINT32_MAX) > total || catalog == 0 || catalog >= total)
        return std::nullopt;
    Hit h;
    h.offset = offset;
    h.kind = Kind::Hfsp;
    h.type = type;
    // Both factors are 32 bits wide, so the 64-bit product cannot overflow.
    h.size = uint64_t{bs} * total;
    h.serial = s.be(hfsp::kCreateDate).value_or(0);
    if (offset >= hfsp::kHeaderOffset)
        h.primaryStart = offset - hfsp::kHeaderOffset;
    // The alternate header lies 1024 bytes before the volume's end.
    const uint64_t back = h.size - hfsp::kAlternateFromEnd;
    // The subtraction above wraps for a volume smaller than the alternate header's distance, and
    // the size test here discards that value before it is used. For an 8 MiB volume the distance
    // is 8387584 bytes.
    if (h.size >= hfsp::kAlternateFromEnd + hfsp::kHeaderOffset && back <= offset)
        h.backupStart = offset - back;
    h.confirm = Confirm::CatalogHeader;
    h.confirmRel = uint64_t{catalog} * bs;
    h.probeLength = kSector;
    return h;
}

}  // namespace

// Returns the first recogniser that accepts the sector. NTFS and exFAT go before FAT because they
// are tied to an OEM name. A boot signature does not end the search: if all three refuse, the ext
// and HFS+ magics are still tried.
std::optional<Hit> parseSector(kx::ByteView s, uint64_t offset, uint64_t)
{
    // This check must stay ahead of the raw indexing through b below, which has no bounds test of
    // its own.
    if (s.size() < kSector)
        return std::nullopt;
    const uint8_t* b = s.data();
    if (hasBootSignature(s)) {
        if (auto h = parseNtfs(s, offset))
            return h;
        if (auto h = parseExfat(s, offset))
            return h;
        if (auto h = parseFat(s, offset))
            return h;
    }
    if (b[ext::kMagic.offset] == ext::kMagicLow && b[ext::kMagic.offset + 1] == ext::kMagicHigh)
        if (auto h = parseExt(s, offset))
            return h;
    if (b[0] == hfsp::kSigFirst && (b[1] == hfsp::kSigPlusSecond || b[1] == hfsp::kSigXSecond))
        return parseHfsp(s, offset);
    return std::nullopt;
}

// An EBR made by a partitioning tool has no boot code and at most a data
// entry and a link to the next record.
std::optional<EbrHit> parseEbr(kx::ByteView s, uint64_t offset, uint32_t sectorSize)
{
    // Offset 0 holds the MBR, which has the same signature and table layout, so it must not be
    // taken for an EBR.
    if (offset == 0 || !hasBootSignature(s))
        return std::nullopt;
    const auto code = s.sub(0, mbr::kEntriesOffset);
    if (!code || !code->allZero())
        return std::nullopt;
    // Table entries are 16 bytes each from byte 446, so entry 1 starts at byte 462.
    const auto entry = [&](size_t i) { return s.tail(mbr::kEntriesOffset + i * mbr::kEntrySize); };
    const uint8_t dataKind = entry(0).le(mbr::kKind).value_or(0);
    const uint32_t start = entry(0).le(mbr::kStartSector).value_or(0);
    const uint32_t count = entry(0).le(mbr::kSectorCount).value_or(0);
    const uint8_t linkKind = entry(1).le(mbr::kKind).value_or(0);
    const auto rest = s.sub(mbr::kEntriesOffset + 2 * mbr::kEntrySize, 2 * mbr::kEntrySize);
    const bool linkOk = linkKind == mbr::kKindEmpty || linkKind == mbr::kKindExtendedChs ||
                        linkKind == mbr::kKindExtendedLba || linkKind == mbr::kKindExtendedLinux;
    // The default of 1 is meant to match neither accepted status, so an unreadable byte refuses
    // the record.
    const uint8_t status = entry(0).le(mbr::kStatus).value_or(1);
    if (dataKind == mbr::kKindEmpty || start == 0 || count == 0 || !linkOk || !rest || !rest->allZero() ||
        (status != 0 && status != mbr::kBootStatus))
        return std::nullopt;
    // The data entry counts its start from the record itself, not from the disk. A record at
    // sector 149504 with a start of 2048 describes a volume at sector 151552.
    return EbrHit{offset, offset + uint64_t{start} * sectorSize};
}

// base must be the disk offset of the first byte of buf, since each reported position is base +
// at. A full hits or ebrs list drops further entries without stopping the walk. sectorSize must
// not be 0, as it is used as a divisor.
void sweepBuffer(kx::ByteView buf, uint64_t base, uint64_t diskSize, uint32_t sectorSize, std::vector<Hit>& hits,
                 std::vector<EbrHit>& ebrs, size_t maxHits)
{
    // The step is kSector even on disks with larger logical sectors, so structures inside such a
    // sector are seen. A partial sector at the end of the buffer is skipped.
    for (size_t at = 0; at + kSector <= buf.size(); at += kSector) {
        const uint8_t* b = buf.data() + at;
        const bool bootSig = b[boot::kSignature] == 0x55 && b[boot::kSignature + 1] == 0xAA;
        const bool extMagic = b[ext::kMagic.offset] == ext::kMagicLow && b[ext::kMagic.offset + 1] == ext::kMagicHigh;
        const bool hfsMagic =
            b[0] == hfsp::kSigFirst && (b[1] == hfsp::kSigPlusSecond || b[1] == hfsp::kSigXSecond);
        // The filter must let through whatever parseSector could accept, so a new recogniser there
        // needs its magic added here too.
        if (!bootSig && !extMagic && !hfsMagic)
            continue;
        // The view runs on to the end of the buffer, not just one sector. The EBR check below is
        // cut back to a single sector.
        const kx::ByteView sector = buf.tail(at);
        if (auto h = parseSector(sector, base + at, diskSize)) {
            if (hits.size() < maxHits)
                hits.push_back(*h);
        } else if (bootSig && (base + at) % sectorSize == 0) {
            if (auto e = parseEbr(sector.sub(0, kSector).value_or(kx::ByteView()), base + at, sectorSize))
                if (ebrs.size() < kMaxEbrs)
                    ebrs.push_back(*e);
        }
    }
}

// Tests a start against a second structure that the volume should hold at confirmRel. The caller
// passes the primary or the backup start, since the distance is the same for both.
bool confirmStart(DiskReader& rd, const Hit& hit, uint64_t start)
{
    const auto at = kx::checkedAdd(start, hit.confirmRel);
    uint8_t buf[kSector];
    // A hit without a second structure passes here without a read, even when the sum above
    // overflowed.
    if (hit.confirm == Confirm::None)
        return true;
    // An overflowing position or a failed read counts as not confirmed.
    if (!at || !rd.read(*at, buf, sizeof buf))
        return false;
    const kx::ByteView v(buf, sizeof buf);
    switch (hit.confirm) {
    case Confirm::FatTable:
        // The first FAT entry repeats the media byte and fills the bits above it with ones, so a
        // volume with media F8 starts its table with F8 FF FF for all three FAT widths.
        return v.u8(0) == hit.media && v.u8(1) == fat::kFatFill && v.u8(2) == fat::kFatFill;
    case Confirm::ExfatTable:
        return v.le32(0) == exfat::kFirstFatEntry;
    case Confirm::MftRecord:
        return v.equals(0, ntfs::kRecordMagic);
    case Confirm::CatalogHeader:
        // The catalog is a B-tree whose first node must be a header node, with height 0 and a
        // fixed number of records.
        return v.be(hfsp::kNodeKind) == hfsp::kHeaderNodeKind && v.be(hfsp::kNodeHeight) == 0 &&
               v.be(hfsp::kNodeRecords) == hfsp::kHeaderNodeRecords;
    case Confirm::None:
        break;
    }
    return true;
}

}  // namespace kx::crestiva
