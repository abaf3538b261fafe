#pragma once
// Named offsets of the on-disk structures the finder reads. FAT, NTFS, ext and
// HFS+ and the partition tables come from kx/layout/; here are what only the
// finder reads of them, and exFAT (the published Microsoft document). Little-endian unless the namespace
// says so.
#include <cstddef>
#include <cstdint>

#include "kx/layout/ext.h"
#include "kx/layout/fat.h"
#include "kx/layout/hfsplus.h"
#include "kx/layout/ntfs.h"
#include "kx/layout/partition_map.h"

namespace kx::crestiva::layout {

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

namespace fat {  // the BPB of kx/layout/fat.h, and the FAT's first bytes
using namespace kx::fat::bpb;
constexpr uint32_t kDirEntrySize = kx::fat::dirent::kSize;
constexpr uint8_t kFatFill = 0xFF;  // bytes 1 and 2 of every FAT's first entry
}  // namespace fat

namespace ntfs {  // the boot sector of kx/layout/ntfs.h, with the fields NTFS keeps zero
using namespace kx::ntfs::boot;
constexpr char kOem[] = "NTFS    ";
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

namespace ext {  // the superblock of kx/layout/ext.h, relative to the superblock
using namespace kx::ext::sb;
constexpr uint64_t kSuperblockOffset = kOffset;
constexpr uint8_t kMagicLow = 0x53;
constexpr uint8_t kMagicHigh = 0xEF;
constexpr uint16_t kMaxState = 3;
constexpr uint16_t kMaxErrors = 3;
constexpr uint32_t kRoCompatExt4 = 0x78;
constexpr uint32_t kMinBlockSize = kBaseBlockSize;
}  // namespace ext

namespace hfsp {  // the volume header of kx/layout/hfsplus.h, big-endian, at volume byte 1024
using namespace kx::hfsplus::vh;
constexpr uint64_t kHeaderOffset = kOffset;
constexpr uint8_t kSigFirst = 'H';
constexpr uint8_t kSigPlusSecond = '+';
constexpr uint8_t kSigXSecond = 'X';
// B-tree header node of the catalog file.
constexpr Field<uint8_t> kNodeKind = kx::hfsplus::node::kKind;
constexpr Field<uint8_t> kNodeHeight = kx::hfsplus::node::kHeight;
constexpr Field<uint16_t> kNodeRecords = kx::hfsplus::node::kNumRecords;
constexpr uint8_t kHeaderNodeKind = kx::hfsplus::node::kKindHeader;
constexpr uint16_t kHeaderNodeRecords = 3;
}  // namespace hfsp

namespace mbr {  // kx/layout/partition_map.h
using namespace kx::partmap::mbr;
constexpr uint32_t kMaxChainLinks = 128;
}  // namespace mbr

namespace gpt {  // kx/layout/partition_map.h
using namespace kx::partmap::gpt;
constexpr uint64_t kMaxArrayBytes = 1024 * 1024;
// Sector size of a table written on a disk of 4096-byte sectors.
constexpr uint32_t kLargeSector = 4096;
}  // namespace gpt

namespace apm {  // kx/layout/partition_map.h
using namespace kx::partmap::apm;
constexpr uint32_t kMaxEntries = 256;
}  // namespace apm

}  // namespace kx::crestiva::layout
