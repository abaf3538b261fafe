#pragma once
// Named offsets of the on-disk structures the finder reads. Sources: the
// published Microsoft FAT and exFAT documents, the NTFS boot sector as
// documented by the Linux-NTFS project, the ext2 superblock of the e2fsprogs
// documentation, Apple TN1150 (HFS+), the UEFI standard (GPT) and Apple's
// Inside Macintosh partition map. Little-endian unless the namespace says so.
#include <cstddef>
#include <cstdint>

namespace crestiva::layout {

constexpr uint32_t kSector = 512;  // unit of the in-memory sweep
constexpr uint64_t kMiB = 1024 * 1024;

namespace boot {  // shared by FAT, NTFS, exFAT and MBR/EBR sectors
constexpr size_t kJump = 0;
constexpr size_t kOemName = 3;
constexpr size_t kSignature = 510;
constexpr uint16_t kSignatureValue = 0xAA55;
constexpr uint8_t kJumpShort = 0xEB;
constexpr uint8_t kJumpNear = 0xE9;
constexpr uint8_t kNop = 0x90;
constexpr size_t kNopAt = 2;
}  // namespace boot

namespace fat {
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kFatCount = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kMedia = 21;
constexpr size_t kFatLength16 = 22;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kVolumeId16 = 39;
constexpr size_t kFatLength32 = 36;
constexpr size_t kBackupBootSector = 50;
constexpr size_t kVolumeId32 = 67;
constexpr uint32_t kDirEntrySize = 32;
constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
constexpr uint8_t kMediaFixedLow = 0xF8;
constexpr uint8_t kMediaRemovable = 0xF0;
constexpr uint8_t kFatFill = 0xFF;  // bytes 1 and 2 of every FAT's first entry
}  // namespace fat

namespace ntfs {
constexpr char kOem[] = "NTFS    ";
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReserved16a = 14;
constexpr size_t kReservedBytes = 16;   // 5 bytes that must be zero
constexpr size_t kReservedBytesLen = 5;
constexpr size_t kReserved16b = 22;
constexpr size_t kReserved32 = 32;
constexpr size_t kTotalSectors = 40;
constexpr size_t kMftCluster = 48;
constexpr size_t kSerial = 72;
constexpr char kRecordMagic[] = "FILE";
}  // namespace ntfs

namespace exfat {
constexpr char kOem[] = "EXFAT   ";
constexpr size_t kMustBeZero = 11;
constexpr size_t kMustBeZeroLen = 53;
constexpr size_t kVolumeLength = 72;
constexpr size_t kFatOffset = 80;
constexpr size_t kSerial = 100;
constexpr size_t kBytesPerSectorShift = 108;
constexpr size_t kSectorsPerClusterShift = 109;
constexpr size_t kFatCount = 110;
constexpr uint32_t kMinSectorShift = 9;
constexpr uint32_t kMaxSectorShift = 12;
constexpr uint32_t kMaxClusterShift = 25;  // sector shift + cluster shift stays at or below this
constexpr uint32_t kBackupRegionSectors = 12;
constexpr uint32_t kFirstFatEntry = 0xFFFFFFF8;
}  // namespace exfat

namespace ext {  // superblock fields, relative to the superblock
constexpr uint64_t kSuperblockOffset = 1024;
constexpr size_t kInodesCount = 0;
constexpr size_t kBlocksCount = 4;
constexpr size_t kFreeBlocks = 12;
constexpr size_t kFreeInodes = 16;
constexpr size_t kFirstDataBlock = 20;
constexpr size_t kLogBlockSize = 24;
constexpr size_t kBlocksPerGroup = 32;
constexpr size_t kInodesPerGroup = 40;
constexpr size_t kMagic = 56;
constexpr size_t kState = 58;
constexpr size_t kErrors = 60;
constexpr size_t kFeatureCompat = 92;
constexpr size_t kFeatureIncompat = 96;
constexpr size_t kFeatureRoCompat = 100;
constexpr size_t kBlockGroupNr = 90;
constexpr size_t kUuid = 104;
constexpr size_t kBlocksCountHi = 336;
constexpr uint16_t kMagicValue = 0xEF53;
constexpr uint8_t kMagicLow = 0x53;
constexpr uint8_t kMagicHigh = 0xEF;
constexpr uint16_t kMaxState = 3;
constexpr uint16_t kMaxErrors = 3;
constexpr uint32_t kMaxLogBlockSize = 6;  // 64 KiB blocks
constexpr uint32_t kCompatJournal = 0x04;
constexpr uint32_t kIncompatExtents = 0x40;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kIncompatMmp = 0x100;
constexpr uint32_t kRoCompatExt4 = 0x78;
constexpr uint32_t kMinBlockSize = 1024;
}  // namespace ext

namespace hfsp {  // volume header, big-endian, at volume byte 1024
constexpr uint64_t kHeaderOffset = 1024;
constexpr uint64_t kAlternateFromEnd = 1024;
constexpr size_t kSignature = 0;
constexpr size_t kVersion = 2;
constexpr size_t kCreateDate = 16;
constexpr size_t kBlockSize = 40;
constexpr size_t kTotalBlocks = 44;
constexpr size_t kFreeBlocks = 48;
constexpr size_t kCatalogFirstExtent = 288;
constexpr uint16_t kSigPlus = 0x482B;   // "H+"
constexpr uint16_t kSigX = 0x4858;      // "HX"
constexpr uint16_t kVersionPlus = 4;
constexpr uint16_t kVersionX = 5;
constexpr uint8_t kSigFirst = 'H';
constexpr uint8_t kSigPlusSecond = '+';
constexpr uint8_t kSigXSecond = 'X';
// B-tree header node of the catalog file.
constexpr size_t kNodeKind = 8;
constexpr size_t kNodeHeight = 9;
constexpr size_t kNodeRecords = 10;
constexpr uint8_t kHeaderNodeKind = 1;
constexpr uint16_t kHeaderNodeRecords = 3;
}  // namespace hfsp

namespace mbr {
constexpr size_t kEntries = 446;
constexpr size_t kEntrySize = 16;
constexpr size_t kEntryCount = 4;
constexpr size_t kStatus = 0;
constexpr size_t kKind = 4;
constexpr size_t kStart = 8;
constexpr size_t kCount = 12;
constexpr uint8_t kKindEmpty = 0x00;
constexpr uint8_t kKindExtendedChs = 0x05;
constexpr uint8_t kKindExtendedLba = 0x0F;
constexpr uint8_t kKindExtendedLinux = 0x85;
constexpr uint8_t kKindGptProtective = 0xEE;
constexpr uint8_t kStatusBoot = 0x80;
constexpr uint32_t kMaxChainLinks = 128;
}  // namespace mbr

namespace gpt {
constexpr char kSignature[] = "EFI PART";
constexpr size_t kSignatureAt = 0;
constexpr size_t kAlternateLba = 32;
constexpr size_t kEntriesLba = 72;
constexpr size_t kEntryCount = 80;
constexpr size_t kEntrySize = 84;
constexpr size_t kTypeGuid = 0;
constexpr size_t kTypeGuidLen = 16;
constexpr size_t kFirstLba = 32;
constexpr size_t kLastLba = 40;
constexpr uint32_t kMinEntrySize = 128;
constexpr uint32_t kMaxEntrySize = 4096;
constexpr uint64_t kMaxArrayBytes = 1024 * 1024;
}  // namespace gpt

namespace apm {  // Apple partition map entry, big-endian, 512-byte blocks
constexpr char kDriverMap[] = "ER";
constexpr char kSignature[] = "PM";
constexpr size_t kMapEntries = 4;
constexpr size_t kFirstBlock = 8;
constexpr size_t kBlockCount = 12;
constexpr size_t kType = 48;
constexpr size_t kTypeLen = 32;
constexpr uint32_t kBlock = 512;
constexpr uint32_t kMaxEntries = 256;
}  // namespace apm

}  // namespace crestiva::layout
