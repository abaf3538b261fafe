#pragma once
// HFS+ structures the scanner reads, as named offsets. Source: Apple's HFS
// Plus volume format technote (TN1150). Disk fields are big-endian; the
// journal info block's offset and size as well.
#include <cstddef>
#include <cstdint>

namespace torbellin::layout {

constexpr uint32_t kSector = 512;

namespace vh {  // volume header: 512 bytes at volume byte 1024
constexpr uint64_t kOffset = 1024;
constexpr uint32_t kSize = 512;
constexpr size_t kSignature = 0;
constexpr size_t kVersion = 2;
constexpr size_t kAttributes = 4;
constexpr size_t kFirstWord = 4;      // seventeen u32 from here
constexpr size_t kWordCount = 17;
constexpr size_t kJournalInfoBlock = 12;
constexpr size_t kBlockSize = 40;
constexpr size_t kTotalBlocks = 44;
constexpr size_t kEncodings = 72;
constexpr size_t kFinderInfo = 80;
constexpr size_t kFinderInfoSize = 32;
constexpr size_t kForks = 112;       // allocation, extents, catalog, attributes, startup
constexpr size_t kForkCount = 5;
constexpr size_t kCatalogFork = 2;   // index among the forks
constexpr uint32_t kJournaled = 0x2000;
constexpr uint16_t kSigHfsPlus = 0x482B;
constexpr uint16_t kSigHfsx = 0x4858;
}  // namespace vh

namespace fork {  // HFSPlusForkData, 80 bytes
constexpr size_t kLogicalSize = 0;
constexpr size_t kClumpSize = 8;
constexpr size_t kTotalBlocks = 12;
constexpr size_t kExtents = 16;
constexpr size_t kExtentCount = 8;
constexpr size_t kExtentSize = 8;
constexpr size_t kExtentsBytes = kExtentCount * kExtentSize;
constexpr size_t kSize = 80;
}  // namespace fork

namespace jib {  // journal info block
constexpr size_t kOffset = 36;
constexpr size_t kSize = 44;
}  // namespace jib

namespace node {  // BTNodeDescriptor, then records, offsets from the node's end
constexpr size_t kFLink = 0;
constexpr size_t kKind = 8;
constexpr size_t kHeight = 9;
constexpr size_t kNumRecords = 10;
constexpr size_t kDescriptorSize = 14;
constexpr uint16_t kFirstRecordOffset = 14;
constexpr int8_t kKindLeaf = -1;
constexpr size_t kHeaderNodeSizeField = 32;  // node size inside the header node
constexpr uint32_t kMinNodeSize = 512;
constexpr uint32_t kMaxNodeSize = 32768;
}  // namespace node

namespace catkey {  // HFSPlusCatalogKey
constexpr size_t kKeyLength = 0;
constexpr size_t kParentId = 2;
constexpr size_t kNameLength = 6;
constexpr size_t kName = 8;
constexpr uint16_t kMaxNameUnits = 255;
}  // namespace catkey

namespace cat {  // catalog folder and file records
constexpr size_t kType = 0;
constexpr size_t kId = 8;
constexpr size_t kCreateDate = 12;
constexpr size_t kContentModDate = 16;
constexpr size_t kDataLogicalSize = 88;
constexpr size_t kDataTotalBlocks = 100;
constexpr size_t kDataExtents = 104;
constexpr size_t kRsrcTotalBlocks = 180;
constexpr size_t kRsrcExtents = 184;
constexpr size_t kFolderSize = 88;
constexpr size_t kFileSize = 248;
constexpr uint16_t kFolder = 1;
constexpr uint16_t kFile = 2;
constexpr uint32_t kFirstListedId = 17;  // lower IDs are the volume's own files and folders
}  // namespace cat

}  // namespace torbellin::layout
