#pragma once
// FAT12/16/32 on-disk structures (boot sector BPB and the 32-byte folder
// entry), from the published FAT on-disk format description, and the one
// parser of the BPB. Everything is little-endian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kx/byte_view.h"

namespace kx::fat {

namespace bpb {  // boot sector, sector 0 of the volume
constexpr Field<uint8_t> kJump{0};
constexpr Field<uint8_t> kJumpNop{2};
constexpr size_t kOemName = 3;
constexpr Field<uint16_t> kBytesPerSector{11};
constexpr Field<uint8_t> kSectorsPerCluster{13};
constexpr Field<uint16_t> kReservedSectors{14};
constexpr Field<uint8_t> kNumberOfFats{16};
constexpr Field<uint16_t> kRootEntries{17};
constexpr Field<uint16_t> kTotalSectors16{19};
constexpr Field<uint8_t> kMedia{21};
constexpr Field<uint16_t> kFatLength16{22};
constexpr Field<uint32_t> kTotalSectors32{32};
constexpr Field<uint8_t> kExtBootSignature16{38};
constexpr Field<uint32_t> kVolumeId16{39};
constexpr size_t kLabel16 = 43;
constexpr Field<uint32_t> kFatLength32{36};       // FAT32 from here on
constexpr Field<uint16_t> kExtendedFlags{40};
constexpr Field<uint32_t> kRootCluster{44};
constexpr Field<uint16_t> kBackupBootSector{50};
constexpr Field<uint32_t> kVolumeId32{67};
constexpr size_t kLabel32 = 71;
constexpr size_t kLabelLength = 11;
constexpr Field<uint16_t> kSignature{510};
constexpr size_t kMinSize = 48;                   // every field the parser reads

constexpr uint16_t kSignatureValue = 0xAA55;
constexpr uint8_t kJumpNear = 0xE9;
constexpr uint8_t kJumpShort = 0xEB;
constexpr uint8_t kNop = 0x90;
constexpr uint8_t kMediaRemovable = 0xF0;
constexpr uint8_t kMediaFixedLow = 0xF8;          // F8..FF
constexpr uint8_t kExtBootSignature = 0x29;
constexpr uint16_t kMirroringOff = 0x80;          // extended flags: one FAT active
constexpr uint16_t kActiveFatMask = 0x0F;
constexpr uint32_t kMinSectorSize = 512;
constexpr uint32_t kMaxSectorSize = 4096;
constexpr uint32_t kMaxSectorsPerCluster = 128;
constexpr uint32_t kRootEntryMultiple = 16;       // root entries fill whole 512-byte sectors
constexpr uint64_t kMaxFat12Clusters = 4084;      // the FAT kind follows from the cluster count
constexpr uint64_t kMaxFat16Clusters = 65524;
constexpr uint32_t kFirstDataCluster = 2;
}  // namespace bpb

namespace dirent {  // 32-byte folder entry
constexpr size_t kSize = 32;
constexpr size_t kName = 0;
constexpr size_t kNameLength = 8;
constexpr size_t kExt = 8;
constexpr size_t kExtLength = 3;
constexpr Field<uint8_t> kAttributes{11};
constexpr Field<uint8_t> kCreateFine{13};  // creation time's tens of milliseconds, 0-199
constexpr Field<uint16_t> kCreateTime{14};
constexpr Field<uint16_t> kCreateDate{16};
constexpr Field<uint16_t> kAccessDate{18};
constexpr Field<uint16_t> kClusterHigh{20};  // 0 on FAT12/16
constexpr Field<uint16_t> kWriteTime{22};
constexpr Field<uint16_t> kWriteDate{24};
constexpr Field<uint16_t> kClusterLow{26};
constexpr Field<uint32_t> kFileSize{28};
// Long-name slot: its place in the name (1 nearest the short entry, the last
// one marked), a type byte that is always 0, and the short name's checksum.
constexpr Field<uint8_t> kLfnOrdinal{0};
constexpr Field<uint8_t> kLfnType{12};
constexpr Field<uint8_t> kLfnChecksum{13};
constexpr uint8_t kLfnOrdinalMask = 0x3F;
constexpr uint8_t kLfnLastMark = 0x40;
constexpr uint8_t kMaxLfnOrdinal = 20;  // 255 units / 13 per slot
constexpr uint8_t kEndOfFolder = 0x00;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kKanjiE5 = 0x05;       // stands for a real 0xE5 first byte
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrLimit = 0x40;     // attributes at or above are not a plain entry
constexpr size_t kFirstBelowRoot = 2;    // "." and ".." lead every folder but the root
// Long-name slot: 13 UTF-16 units at these byte offsets.
constexpr size_t kLfnRuns[3][2] = {{1, 5}, {14, 6}, {28, 2}};
constexpr size_t kLfnUnitsPerSlot = 13;
constexpr uint16_t kLfnPadding = 0xFFFF;
constexpr std::string_view kDotName{".          ", kNameLength + kExtLength};
constexpr std::string_view kDotDotName{"..         ", kNameLength + kExtLength};

// The packed DOS time (hours, minutes, seconds / 2) and date (years since
// 1980, month, day): each part's shift and width mask.
constexpr unsigned kHourShift = 11, kMinuteShift = 5, kMonthShift = 5, kYearShift = 9;
constexpr uint16_t kHourMask = 0x1F, kMinuteMask = 0x3F, kSeconds2Mask = 0x1F;
constexpr uint16_t kYearMask = 0x7F, kMonthMask = 0x0F, kDayMask = 0x1F;
constexpr uint16_t kYearBase = 1980;
constexpr unsigned kClusterHighShift = 16;

// The checksum a long name's slots carry: of the 11 bytes of the short name
// they lead to (each step rotates the sum right by one bit and adds a byte).
constexpr unsigned kChecksumRotate = 7;
inline uint8_t shortNameChecksum(const uint8_t (&name)[kNameLength + kExtLength])
{
    uint8_t sum = 0;
    for (const uint8_t c : name)
        sum = static_cast<uint8_t>(((sum & 1) << kChecksumRotate) + (sum >> 1) + c);
    return sum;
}

// The entry's first cluster, joined from its two halves.
inline uint32_t startCluster(ByteView entry)
{
    return (uint32_t{entry.le(kClusterHigh).value_or(0)} << kClusterHighShift) | entry.le(kClusterLow).value_or(0);
}

// Names only: a folder's first two entries are "." and "..".
inline bool beginsWithDotEntries(ByteView folder)
{
    return folder.equals(0, kDotName) && folder.equals(kSize, kDotDotName);
}

struct DosTime {
    uint16_t hours = 0;
    uint16_t minutes = 0;
    uint16_t seconds2 = 0;
};
constexpr DosTime decodeTime(uint16_t t)
{
    return DosTime{static_cast<uint16_t>((t >> kHourShift) & kHourMask),
                   static_cast<uint16_t>((t >> kMinuteShift) & kMinuteMask), static_cast<uint16_t>(t & kSeconds2Mask)};
}

struct DosDate {
    uint16_t year = 0;  // full year
    uint16_t month = 0;
    uint16_t day = 0;
};
constexpr DosDate decodeDate(uint16_t d)
{
    return DosDate{static_cast<uint16_t>(kYearBase + ((d >> kYearShift) & kYearMask)),
                   static_cast<uint16_t>((d >> kMonthShift) & kMonthMask), static_cast<uint16_t>(d & kDayMask)};
}

// A packed date and time as one number that orders as the moments do (the
// date's bits above the time's); 0 when the date is not set.
constexpr uint32_t timeStamp(uint16_t date, uint16_t time)
{
    constexpr unsigned kDateShift = 16;
    return date == 0 ? 0 : uint32_t{date} << kDateShift | time;
}
constexpr uint16_t encodeDate(const DosDate& d)
{
    if (d.year < kYearBase || d.month == 0)
        return 0;
    return static_cast<uint16_t>(((d.year - kYearBase) & kYearMask) << kYearShift | (d.month & kMonthMask) << kMonthShift |
                                 (d.day & kDayMask));
}
constexpr uint16_t encodeTime(const DosTime& t)
{
    return static_cast<uint16_t>((t.hours & kHourMask) << kHourShift | (t.minutes & kMinuteMask) << kMinuteShift |
                                 (t.seconds2 & kSeconds2Mask));
}
}  // namespace dirent

enum class FatKind { Fat12, Fat16, Fat32 };

namespace table {  // the FAT itself: one entry per cluster, packed at the kind's width
constexpr unsigned kFat12Bits = 12, kFat16Bits = 16, kFat32Bits = 32;
constexpr unsigned kFat32NumberBits = 28;  // the top four bits of a FAT32 entry are reserved
constexpr uint32_t kFat12Mask = 0x0FFF;
constexpr uint32_t kFat32Mask = 0x0FFFFFFF;
constexpr unsigned kFat12OddShift = 4;     // an odd cluster's entry is the pair's upper 12 bits
// Entries above these are end-of-chain marks (the value itself marks a bad cluster).
constexpr uint32_t kFat12EndAbove = 0x0FF7, kFat16EndAbove = 0xFFF7, kFat32EndAbove = 0x0FFFFFF7;
constexpr unsigned kBitsPerByte = 8;
}  // namespace table

constexpr unsigned entryBits(FatKind k)
{
    return k == FatKind::Fat12 ? table::kFat12Bits : k == FatKind::Fat16 ? table::kFat16Bits : table::kFat32Bits;
}
// Bytes to read from an entry's offset to decode it (a FAT12 entry shares its pair).
constexpr unsigned entryBytes(FatKind k) { return k == FatKind::Fat32 ? 4 : 2; }
// Byte offset of a cluster's entry from the start of the FAT.
constexpr uint64_t entryOffset(FatKind k, uint64_t cluster) { return cluster * entryBits(k) / table::kBitsPerByte; }

// A cluster's entry from the bytes at its offset; nothing when they are short.
inline std::optional<uint32_t> decodeEntry(FatKind k, ByteView at, uint64_t cluster)
{
    switch (k) {
    case FatKind::Fat32: {
        const auto v = at.le32(0);
        return v ? std::optional<uint32_t>(*v & table::kFat32Mask) : std::nullopt;
    }
    case FatKind::Fat16: {
        const auto v = at.le16(0);
        return v ? std::optional<uint32_t>(*v) : std::nullopt;
    }
    case FatKind::Fat12: {
        const auto pair = at.le16(0);
        if (!pair)
            return std::nullopt;
        return (cluster & 1) ? uint32_t{*pair} >> table::kFat12OddShift : uint32_t{*pair} & table::kFat12Mask;
    }
    }
    return std::nullopt;
}

// The BPB's fields with the areas they imply, every one checked.
struct BpbGeometry {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fats = 0;
    uint32_t rootEntries = 0;
    uint8_t media = 0;
    uint32_t totalSectors16 = 0;
    uint64_t totalSectors = 0;     // the 16-bit count, or the 32-bit one when that is 0
    uint32_t fatLength16 = 0;
    uint64_t fatLength = 0;        // the 16-bit length, or the FAT32 one when that is 0
    uint32_t rootCluster = 0;      // FAT32 fields, as stored
    uint16_t extendedFlags = 0;
    uint64_t rootDirSectors = 0;   // fixed root folder (0 on FAT32)
    uint64_t dataStart = 0;        // first data sector: reserved + FATs + root folder
    uint64_t clusters = 0;         // data clusters
    FatKind kind = FatKind::Fat12; // by cluster count
};

// Why a BPB was refused.
enum class BpbReject { None, Short, SectorSize, ClusterSize, NoFats, NoTotal, AreasPastTotal };

struct BpbResult {
    BpbReject reason = BpbReject::None;
    BpbGeometry geometry;
    bool ok() const { return reason == BpbReject::None; }
};

// Structure only: a sector size that is a power of two from 512 to 4096, a
// cluster of a power of two sectors up to 128, at least one FAT, a total, and
// reserved, FAT and root areas inside that total. Signature, jump, media and
// kind rules are the caller's policy.
[[nodiscard]] BpbResult parseBpb(ByteView boot);
const char* rejectName(BpbReject r);

}  // namespace kx::fat
