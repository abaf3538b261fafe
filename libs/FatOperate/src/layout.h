#pragma once
// Implementation notes: named offsets of the on-disk FAT structures (boot
// sector BPB and 32-byte directory entries, from the published FAT on-disk
// format description) and of the saved-scan images of this library's own
// records. Everything is little-endian.
#include <cstddef>
#include <cstdint>

namespace brisquet {

namespace boot {
constexpr size_t kBytesPerSector = 11;    // u16
constexpr size_t kSectorsPerCluster = 13; // u8
constexpr size_t kReservedSectors = 14;   // u16
constexpr size_t kNumberOfFats = 16;      // u8
constexpr size_t kRootEntries = 17;       // u16
constexpr size_t kTotalSectors16 = 19;    // u16
constexpr size_t kSectorsPerFat16 = 22;   // u16
constexpr size_t kTotalSectors32 = 32;    // u32
constexpr size_t kSectorsPerFat32 = 36;   // u32
constexpr size_t kExtendedFlags = 40;     // u16, FAT32
constexpr size_t kRootCluster = 44;       // u32, FAT32
constexpr size_t kMinSize = 48;
constexpr uint16_t kMirroringOff = 0x80;  // extended flags: one FAT active
constexpr uint16_t kActiveFatMask = 0x0F;
constexpr uint32_t kMinSectorSize = 512;
constexpr uint32_t kMaxSectorSize = 4096;
constexpr uint32_t kMaxSectorsPerCluster = 128;
}  // namespace boot

namespace dirent {
constexpr size_t kSize = 32;
constexpr size_t kName = 0;
constexpr size_t kNameLength = 8;
constexpr size_t kExt = 8;
constexpr size_t kExtLength = 3;
constexpr size_t kAttributes = 11;
constexpr size_t kCreateTime = 14;
constexpr size_t kCreateDate = 16;
constexpr size_t kClusterHigh = 20;
constexpr size_t kClusterLow = 26;
constexpr size_t kFileSize = 28;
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
}  // namespace dirent

// Saved-scan images of tagStLinkNode (32 bytes) and tagStFatInfo (26 + name + 2).
namespace nodeimg {
constexpr size_t kSize = 32;
constexpr size_t kPrev = 0, kParent = 4, kEntries = 8, kStart = 12, kZero16 = 16;
constexpr size_t kDeleted = 20, kFirst = 21, kFound = 22, kZero23 = 23, kCaller = 24, kNext = 28;
}  // namespace nodeimg
namespace recimg {
constexpr size_t kHeadSize = 26;
constexpr size_t kUnitSize = 2;
constexpr size_t kMinSize = kHeadSize + kUnitSize;  // head and the zero unit
constexpr size_t kReserved = 0, kStart = 4, kSize = 8, kSeconds = 12, kMinutes = 14, kHours = 16;
constexpr size_t kDay = 18, kMonth = 20, kYear = 22, kIsDir = 24, kNameLength = 25, kName = 26;
}  // namespace recimg

}  // namespace brisquet
