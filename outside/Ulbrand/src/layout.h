#pragma once
// HFS+ on-disk layouts read by the folder reader, as named offsets. Source:
// Apple's HFS Plus volume format technote (TN1150). Everything is big-endian.
#include <cstddef>
#include <cstdint>

namespace ulbrand::layout {

namespace vh {  // volume header, 512 bytes at volume byte 1024
constexpr uint64_t kOffset = 1024;
constexpr uint32_t kSize = 512;
constexpr size_t kSignature = 0;
constexpr size_t kBlockSize = 40;
constexpr size_t kTotalBlocks = 44;
constexpr size_t kExtentsFork = 192;
constexpr size_t kCatalogFork = 272;
constexpr uint16_t kSigHfsPlus = 0x482B;  // "H+"
constexpr uint16_t kSigHfsx = 0x4858;     // "HX"
}  // namespace vh

namespace fork {  // HFSPlusForkData, 80 bytes
constexpr size_t kLogicalSize = 0;
constexpr size_t kClumpSize = 8;
constexpr size_t kTotalBlocks = 12;
constexpr size_t kExtents = 16;
constexpr size_t kExtentCount = 8;
constexpr size_t kExtentSize = 8;
constexpr size_t kSize = 80;
}  // namespace fork

namespace node {  // BTNodeDescriptor, 14 bytes, then records; offsets from the node's end
constexpr size_t kFLink = 0;
constexpr size_t kKind = 8;
constexpr size_t kHeight = 9;
constexpr size_t kNumRecords = 10;
constexpr size_t kDescriptorSize = 14;
constexpr int8_t kKindLeaf = -1;
constexpr int8_t kKindIndex = 0;
constexpr int8_t kKindHeader = 1;
}  // namespace node

namespace header {  // BTHeaderRec, record 0 of node 0
constexpr size_t kDepth = 0;
constexpr size_t kRoot = 2;
constexpr size_t kFirstLeaf = 10;
constexpr size_t kNodeSize = 18;
constexpr size_t kTotalNodes = 22;
constexpr size_t kCompareType = 37;
constexpr size_t kAttributes = 38;
constexpr size_t kSize = 106;
constexpr uint32_t kBigKeys = 2;
constexpr uint32_t kVariableIndexKeys = 4;
constexpr uint8_t kCompareBinary = 0xBC;
constexpr uint32_t kMinNodeSize = 512;
constexpr uint32_t kMaxNodeSize = 32768;
}  // namespace header

namespace catkey {  // HFSPlusCatalogKey
constexpr size_t kKeyLength = 0;
constexpr size_t kParentId = 2;
constexpr size_t kNameLength = 6;
constexpr size_t kName = 8;
constexpr size_t kMinKeyLength = 6;
constexpr uint16_t kMaxNameUnits = 255;
}  // namespace catkey

namespace extkey {  // HFSPlusExtentKey
constexpr size_t kKeyLength = 0;
constexpr size_t kForkType = 2;
constexpr size_t kFileId = 4;
constexpr size_t kStartBlock = 8;
constexpr uint16_t kLength = 10;
constexpr uint8_t kDataFork = 0;
constexpr size_t kRecordSize = 12 + fork::kExtentCount * fork::kExtentSize;
}  // namespace extkey

namespace cat {  // catalog folder and file records
constexpr size_t kType = 0;
constexpr size_t kFlags = 2;
constexpr size_t kValence = 4;
constexpr size_t kId = 8;
constexpr size_t kCreateDate = 12;
constexpr size_t kContentModDate = 16;
constexpr size_t kAttributeModDate = 20;
constexpr size_t kAccessDate = 24;
constexpr size_t kBackupDate = 28;
constexpr size_t kPermissions = 32;
constexpr size_t kUserInfo = 48;
constexpr size_t kFinderInfo = 64;
constexpr size_t kTextEncoding = 80;
constexpr size_t kDataFork = 88;
constexpr size_t kResourceFork = 168;
constexpr size_t kInfoSize = 16;
constexpr size_t kFolderSize = 88;
constexpr size_t kFileSize = 248;
constexpr uint16_t kFolder = 1;
constexpr uint16_t kFile = 2;
}  // namespace cat

constexpr uint32_t kCatalogFileId = 4;
constexpr uint32_t kMaxExtents = 4096;       // catalog extents gathered from the overflow file
constexpr uint32_t kMaxListEntries = 1u << 20;

}  // namespace ulbrand::layout
