#pragma once
// On-disk layouts of the ext2/3/4 family as published in the kernel's ext4
// documentation ("ext4 Data Structures and Algorithms") and the JBD2 journal
// description, and the one parser of the superblock. Everything is
// little-endian except the journal.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "kx/byte_view.h"
#include "kx/status.h"

namespace kx::ext {

namespace sb {  // superblock, 1024 bytes at partition byte 1024
constexpr uint64_t kOffset = 1024;
constexpr size_t kSize = 1024;
constexpr Field<uint32_t> kInodeCount{0};
constexpr Field<uint32_t> kBlockCount{4};
constexpr Field<uint32_t> kFreeBlocks{12};
constexpr Field<uint32_t> kFreeInodes{16};
constexpr Field<uint32_t> kFirstDataBlock{20};
constexpr Field<uint32_t> kLogBlockSize{24};
constexpr Field<uint32_t> kLogFragSize{28};
constexpr Field<uint32_t> kBlocksPerGroup{32};
constexpr Field<uint32_t> kInodesPerGroup{40};
constexpr Field<uint16_t> kMagic{56};
constexpr Field<uint16_t> kState{58};
constexpr Field<uint16_t> kErrors{60};
constexpr Field<uint32_t> kRevision{76};
constexpr Field<uint32_t> kFirstInode{84};
constexpr Field<uint16_t> kInodeSize{88};
constexpr Field<uint16_t> kBlockGroupNr{90};
constexpr Field<uint32_t> kFeatureCompat{92};
constexpr Field<uint32_t> kFeatureIncompat{96};
constexpr Field<uint32_t> kFeatureRoCompat{100};
constexpr size_t kUuid = 104;
constexpr Field<uint32_t> kJournalInode{224};
constexpr Field<uint16_t> kDescSize{254};
constexpr Field<uint32_t> kBlockCountHigh{336};

constexpr uint16_t kMagicValue = 0xEF53;
constexpr uint32_t kRevisionGood = 0;
constexpr uint32_t kRevisionDynamic = 1;
constexpr uint32_t kRev0InodeSize = 128;
constexpr uint32_t kRev0FirstInode = 11;
constexpr uint32_t kBaseBlockSize = 1024;
constexpr uint32_t kMaxLogBlockSize = 6;  // 64 KiB, the largest the format allows

// Incompatible features.
constexpr uint32_t kIncompatFiletype = 0x2;
constexpr uint32_t kIncompatRecover = 0x4;
constexpr uint32_t kIncompatExtents = 0x40;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kIncompatMmp = 0x100;
constexpr uint32_t kIncompatFlexBg = 0x200;
constexpr uint32_t kIncompatCsumSeed = 0x2000;
// What the readers understand: entry file types, a journal left to replay
// (the on-disk tree is read as it stands), extent trees, 64-byte group
// descriptors, flexible group placement, the multi-mount guard and the
// checksum seed. meta_bg moves the descriptors, inline data and encryption
// change what the blocks mean: those volumes are refused.
constexpr uint32_t kIncompatSupported = kIncompatFiletype | kIncompatRecover | kIncompatExtents | kIncompat64Bit |
                                        kIncompatMmp | kIncompatFlexBg | kIncompatCsumSeed;
constexpr uint32_t kRoCompatGdtCsum = 0x10;
constexpr uint32_t kRoCompatMetadataCsum = 0x400;
constexpr uint32_t kCompatJournal = 0x4;
}  // namespace sb

namespace gd {  // group descriptor, 32 bytes (64 with the 64-bit feature)
constexpr size_t kSize32 = 32;
constexpr size_t kSize64 = 64;
constexpr Field<uint32_t> kBlockBitmap{0};
constexpr Field<uint32_t> kInodeBitmap{4};
constexpr Field<uint32_t> kInodeTable{8};
constexpr Field<uint16_t> kFlags{18};
constexpr Field<uint32_t> kBlockBitmapHigh{32};
constexpr Field<uint32_t> kInodeBitmapHigh{36};
constexpr Field<uint32_t> kInodeTableHigh{40};
constexpr uint16_t kFlagInodeUninit = 0x1;
constexpr uint16_t kFlagBlockUninit = 0x2;
}  // namespace gd

namespace ino {  // inode, the first 128 bytes
constexpr size_t kSize = 128;
constexpr Field<uint16_t> kMode{0};
constexpr Field<uint32_t> kSizeLow{4};
constexpr Field<uint32_t> kDeletionTime{20};
constexpr Field<uint16_t> kLinks{26};
constexpr Field<uint32_t> kBlocks512{28};
constexpr Field<uint32_t> kFlags{32};
constexpr size_t kBlockArea = 40;
constexpr size_t kBlockAreaSize = 60;
constexpr Field<uint32_t> kSizeHigh{108};
constexpr size_t kDirectPointers = 12;
constexpr size_t kIndirectSlot = 12;
constexpr int kIndirectLevels = 3;

constexpr uint16_t kTypeMask = 0xF000;
constexpr uint16_t kTypeRegular = 0x8000;
constexpr uint16_t kTypeDirectory = 0x4000;
constexpr uint16_t kTypeSymlink = 0xA000;
constexpr uint32_t kFlagExtents = 0x80000;
constexpr uint64_t kFastSymlinkMax = 60;  // a link this long or shorter may live in the block area
}  // namespace ino

namespace extent {  // extent tree (header, index and leaf entries are 12 bytes each)
constexpr size_t kHeaderSize = 12;
constexpr size_t kEntrySize = 12;
constexpr Field<uint16_t> kMagic{0};
constexpr Field<uint16_t> kEntries{2};
constexpr Field<uint16_t> kMax{4};
constexpr Field<uint16_t> kDepth{6};
constexpr uint16_t kMagicValue = 0xF30A;
constexpr uint16_t kMaxDepth = 5;
constexpr Field<uint32_t> kLogicalBlock{0};
constexpr Field<uint16_t> kLeafLength{4};
constexpr Field<uint16_t> kLeafStartHigh{6};
constexpr Field<uint32_t> kLeafStartLow{8};
constexpr Field<uint32_t> kIndexLeafLow{4};
constexpr Field<uint16_t> kIndexLeafHigh{8};
constexpr uint16_t kUninitLength = 32768;  // lengths above this mark unwritten extents
constexpr size_t kMaxNodes = 1 << 16;
}  // namespace extent

namespace de {  // directory entry
constexpr Field<uint32_t> kInode{0};
constexpr Field<uint16_t> kRecLen{4};
constexpr Field<uint8_t> kNameLen{6};
constexpr Field<uint8_t> kFileType{7};
constexpr size_t kName = 8;
constexpr size_t kHeaderSize = 8;
constexpr size_t kAlign = 4;
constexpr uint8_t kTypeRegular = 1;
constexpr uint8_t kTypeDirectory = 2;
constexpr uint8_t kTypeSymlink = 7;
}  // namespace de

// The superblock fields the readers use, checked at open.
struct Superblock {
    uint32_t inodeCount = 0;
    uint32_t blockCount = 0;
    uint32_t firstDataBlock = 0;
    uint32_t blockSize = 0;
    uint32_t blocksPerGroup = 0;
    uint32_t inodesPerGroup = 0;
    uint32_t revision = 0;
    uint32_t inodeSize = 0;
    uint32_t firstInode = 0;
    uint32_t featureCompat = 0;
    uint32_t featureIncompat = 0;
    uint32_t featureRoCompat = 0;
    uint32_t journalInode = 0;
    uint32_t descSize = 0;
    uint32_t groupCount = 0;
};

// Why a superblock was refused (a debug log can name it).
enum class SuperReject {
    None, Short, Magic, Revision, Features, LogBlockSize, FragmentSize, InodeSize, BlocksPerGroup,
    InodesPerGroup, BlockCount, FirstDataBlock, InodeCount, DescSize, HugeVolume
};

// Block size from the superblock's log field: 1024 << log, at most 64 KiB.
std::optional<uint32_t> decodeBlockSize(uint32_t logBlockSize);
[[nodiscard]] SuperReject parseExtSuper(ByteView bytes, Superblock& out);
const char* rejectName(SuperReject r);
// The incompatible features among bits, by the names mke2fs and tune2fs give
// them ("inline_data, encrypt"); a bit without a name as "0x%X".
std::string incompatFeatureNames(uint32_t bits);

// The first 128 bytes of an inode, parsed.
struct Inode {
    uint16_t mode = 0;
    uint64_t size = 0;
    uint32_t deletionTime = 0;
    uint16_t links = 0;
    uint32_t blocks512 = 0;
    uint32_t flags = 0;
    std::array<uint8_t, ino::kSize> raw{};

    uint16_t type() const { return mode & ino::kTypeMask; }
    bool isRegular() const { return type() == ino::kTypeRegular; }
    bool isDirectory() const { return type() == ino::kTypeDirectory; }
    bool isSymlink() const { return type() == ino::kTypeSymlink; }
    bool usesExtents() const { return (flags & ino::kFlagExtents) != 0; }
    // A symbolic link whose target lives in the block area, not in a block.
    bool isFastSymlink() const
    {
        return isSymlink() && !usesExtents() &&
               (size < ino::kFastSymlinkMax || (size == ino::kFastSymlinkMax && blocks512 == 0));
    }
};

Expected<Inode> parseInode(ByteView bytes);

}  // namespace kx::ext
