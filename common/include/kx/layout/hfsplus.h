#pragma once
// HFS+ and HFSX on-disk structures shared by the scanner, the folder reader
// and the partition finder, as named offsets, and the one parser of the volume
// header. Source: Apple's HFS Plus volume format technote (TN1150). Every
// field is big-endian.
#include <cstddef>
#include <cstdint>

#include "kx/byte_view.h"

namespace kx::hfsplus {

namespace fork {  // HFSPlusForkData, 80 bytes
constexpr Field<uint64_t> kLogicalSize{0};
constexpr Field<uint32_t> kClumpSize{8};
constexpr Field<uint32_t> kTotalBlocks{12};
constexpr size_t kExtents = 16;
constexpr size_t kExtentCount = 8;
constexpr size_t kExtentSize = 8;
constexpr size_t kExtentsBytes = kExtentCount * kExtentSize;
constexpr size_t kSize = 80;
}  // namespace fork

namespace extent {  // HFSPlusExtentDescriptor, 8 bytes
constexpr Field<uint32_t> kStartBlock{0};
constexpr Field<uint32_t> kBlockCount{4};
}  // namespace extent

namespace vh {  // volume header: 512 bytes at volume byte 1024
constexpr uint64_t kOffset = 1024;
constexpr uint32_t kSize = 512;
constexpr uint64_t kAlternateFromEnd = 1024;  // the copy, 1024 bytes before the volume's end
// Plain offsets: the recogniser and the block-size probe still load these by hand.
constexpr Field<uint16_t> kSignature{0};
constexpr Field<uint16_t> kVersion{2};
constexpr Field<uint32_t> kBlockSize{40};
constexpr Field<uint32_t> kTotalBlocks{44};
constexpr Field<uint32_t> kFreeBlocks{48};
constexpr Field<uint32_t> kAttributes{4};
constexpr Field<uint32_t> kJournalInfoBlock{12};
constexpr Field<uint32_t> kCreateDate{16};
constexpr Field<uint64_t> kEncodings{72};
constexpr size_t kFirstWord = 4;   // seventeen u32 from attributes to the write count
constexpr size_t kWordCount = 17;
constexpr size_t kWordSize = 4;
constexpr size_t kFinderInfo = 80;
constexpr size_t kFinderInfoSize = 32;
constexpr size_t kForks = 112;     // allocation, extents, catalog, attributes, startup
constexpr size_t kForkCount = 5;
constexpr size_t kExtentsForkIndex = 1;
constexpr size_t kCatalogForkIndex = 2;
constexpr size_t kExtentsFork = kForks + kExtentsForkIndex * fork::kSize;
constexpr size_t kCatalogFork = kForks + kCatalogForkIndex * fork::kSize;
constexpr Field<uint32_t> kCatalogFirstExtent{kCatalogFork + fork::kExtents};  // its start block
constexpr uint16_t kSigHfsPlus = 0x482B;  // "H+"
constexpr uint16_t kSigHfsx = 0x4858;     // "HX"
constexpr uint16_t kVersionHfsPlus = 4;
constexpr uint16_t kVersionHfsx = 5;
constexpr uint32_t kMinBlockSize = 512;
constexpr uint32_t kJournaled = 0x2000;   // attributes bit
// Index of a u32 field among the seventeen words.
constexpr size_t word(size_t offset) { return (offset - kFirstWord) / kWordSize; }
}  // namespace vh

namespace jib {  // JournalInfoBlock
constexpr Field<uint64_t> kOffset{36};
constexpr Field<uint64_t> kSize{44};
}  // namespace jib

// The journal's own header at its first byte, in the byte order its endian
// field shows (the magic and the endian mark read right in that order). The
// buffer after it is circular: transactions go on at `end`, wrap from the
// journal's last byte to the first byte after the header, and the oldest
// bytes are those about to be written over, at `end`.
namespace jhdr {
constexpr size_t kMagic = 0;
constexpr size_t kEndian = 4;
constexpr size_t kStart = 8;       // u64: first transaction not yet written home
constexpr size_t kEnd = 16;        // u64: where the next transaction goes
constexpr size_t kSize = 24;       // u64: the whole journal, header included
constexpr size_t kBlockListSize = 32;  // u32: size of a transaction's block-list header
constexpr size_t kChecksum = 36;   // u32 over the first kChecksumBytes, itself zero
constexpr size_t kHeaderSize = 40; // u32: the header's own size; the buffer starts there
constexpr size_t kChecksumBytes = 44;
constexpr uint32_t kMagicValue = 0x4A4E4C78;   // "JNLx"
constexpr uint32_t kEndianValue = 0x12345678;
}  // namespace jhdr

// A transaction's block-list header, in the journal header's byte order: the
// blocks it carries follow it, in the order of its block entries. Entry 0 is
// the header's own; entries 1 to count - 1 name each block's place on the
// volume in units of the journal header's size.
namespace blhdr {
constexpr size_t kCount = 2;       // u16: block entries, entry 0 included
constexpr size_t kBytesUsed = 4;   // u32: this header and its blocks
constexpr size_t kChecksum = 8;    // u32 over the first kChecksumBytes, itself zero
constexpr size_t kEntries = 16;    // block entries start here (entry 0 first)
constexpr size_t kEntrySize = 16;
constexpr size_t kEntryPlace = 0;  // u64
constexpr size_t kEntrySizeField = 8;  // u32: the block's bytes
constexpr size_t kChecksumBytes = 32;
constexpr uint64_t kCancelled = ~uint64_t{0};  // an entry whose block is not to be written
}  // namespace blhdr

namespace node {  // BTNodeDescriptor, 14 bytes, then records; record offsets from the node's end
constexpr Field<uint32_t> kFLink{0};
constexpr Field<uint8_t> kKind{8};     // signed on disk
constexpr Field<uint8_t> kHeight{9};
constexpr Field<uint16_t> kNumRecords{10};
constexpr size_t kDescriptorSize = 14;
constexpr uint16_t kFirstRecordOffset = kDescriptorSize;
constexpr int8_t kKindLeaf = -1;
constexpr int8_t kKindIndex = 0;
constexpr int8_t kKindHeader = 1;
constexpr uint32_t kMinNodeSize = 512;
constexpr uint32_t kMaxNodeSize = 32768;
}  // namespace node

namespace header {  // BTHeaderRec, record 0 of node 0, right after the descriptor
constexpr Field<uint16_t> kDepth{0};
constexpr Field<uint32_t> kRoot{2};
constexpr Field<uint32_t> kFirstLeaf{10};
constexpr Field<uint16_t> kNodeSize{18};
constexpr Field<uint32_t> kTotalNodes{22};
constexpr Field<uint8_t> kCompareType{37};
constexpr Field<uint32_t> kAttributes{38};
constexpr size_t kSize = 106;
constexpr uint32_t kBigKeys = 2;
constexpr uint32_t kVariableIndexKeys = 4;
constexpr uint8_t kCompareBinary = 0xBC;
}  // namespace header

namespace catkey {  // HFSPlusCatalogKey
constexpr Field<uint16_t> kKeyLength{0};
constexpr Field<uint32_t> kParentId{2};
constexpr Field<uint16_t> kNameLength{6};
constexpr size_t kName = 8;            // UTF-16 units, big-endian
constexpr size_t kMinKeyLength = 6;
constexpr uint16_t kMaxNameUnits = 255;
}  // namespace catkey

namespace extkey {  // HFSPlusExtentKey, then the record's eight extents
constexpr Field<uint16_t> kKeyLength{0};
constexpr Field<uint8_t> kForkType{2};
constexpr Field<uint32_t> kFileId{4};
constexpr Field<uint32_t> kStartBlock{8};
constexpr uint16_t kLength = 10;       // the key length every extent key stores
constexpr size_t kSize = 12;
constexpr uint8_t kDataFork = 0;
constexpr size_t kRecordSize = kSize + fork::kExtentsBytes;
}  // namespace extkey

namespace cat {  // catalog folder and file records
constexpr Field<uint16_t> kType{0};
constexpr Field<uint16_t> kFlags{2};
constexpr Field<uint32_t> kValence{4};
constexpr Field<uint32_t> kId{8};
constexpr Field<uint32_t> kCreateDate{12};
constexpr Field<uint32_t> kContentModDate{16};
constexpr Field<uint32_t> kAttributeModDate{20};
constexpr Field<uint32_t> kAccessDate{24};
constexpr Field<uint32_t> kBackupDate{28};
constexpr size_t kPermissions = 32;
constexpr size_t kUserInfo = 48;
constexpr size_t kFinderInfo = 64;
constexpr size_t kInfoSize = 16;       // each of the three above
constexpr Field<uint32_t> kTextEncoding{80};
constexpr size_t kDataFork = 88;       // files: two HFSPlusForkData
constexpr size_t kResourceFork = 168;
constexpr size_t kFolderSize = 88;
constexpr size_t kFileSize = 248;
constexpr uint16_t kFolder = 1;
constexpr uint16_t kFile = 2;
}  // namespace cat

namespace cnid {  // catalog node IDs the format reserves
constexpr uint32_t kRootParent = 1;
constexpr uint32_t kCatalogFile = 4;
constexpr uint32_t kFirstUser = 16;
}  // namespace cnid

// The volume header's geometry.
struct HeaderGeometry {
    uint16_t signature = 0;
    uint16_t version = 0;
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    bool hfsx() const { return signature == vh::kSigHfsx; }
};

// Why a volume header was refused.
enum class HeaderReject { None, Short, Signature, BlockSize, TotalBlocks };

struct HeaderResult {
    HeaderReject reason = HeaderReject::None;
    HeaderGeometry geometry;
    bool ok() const { return reason == HeaderReject::None; }
};

// The 512 header bytes (from volume byte 1024): an "H+" or "HX" signature, a
// block size that is a power of two of at least 512, and some blocks. Version
// and upper limits are the caller's policy.
[[nodiscard]] HeaderResult parseHfsPlusHeader(ByteView header);
const char* rejectName(HeaderReject r);

}  // namespace kx::hfsplus
