#pragma once
// HFS+ and HFSX on-disk structures shared by the scanner, the folder reader
// and the partition finder, as named offsets, and the one parser of the volume
// header. Source: Apple's HFS Plus volume format technote (TN1150). Every
// field is big-endian.
#include <cstddef>
#include <cstdint>

#include "kx/byte_view.h"

namespace kx::hfsplus {

namespace vh {  // volume header: 512 bytes at volume byte 1024
constexpr uint64_t kOffset = 1024;
constexpr uint32_t kSize = 512;
constexpr uint64_t kAlternateFromEnd = 1024;  // the copy, 1024 bytes before the volume's end
constexpr size_t kSignature = 0;
constexpr size_t kVersion = 2;
constexpr size_t kCreateDate = 16;
constexpr size_t kBlockSize = 40;
constexpr size_t kTotalBlocks = 44;
constexpr size_t kFreeBlocks = 48;
constexpr uint16_t kSigHfsPlus = 0x482B;  // "H+"
constexpr uint16_t kSigHfsx = 0x4858;     // "HX"
constexpr uint16_t kVersionHfsPlus = 4;
constexpr uint16_t kVersionHfsx = 5;
constexpr uint32_t kMinBlockSize = 512;
constexpr size_t kCatalogFirstExtent = 288;  // start block of the catalog's first extent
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

namespace node {  // BTNodeDescriptor, 14 bytes, then records; record offsets from the node's end
constexpr size_t kFLink = 0;
constexpr size_t kKind = 8;
constexpr size_t kHeight = 9;
constexpr size_t kNumRecords = 10;
constexpr size_t kDescriptorSize = 14;
constexpr int8_t kKindLeaf = -1;
constexpr int8_t kKindIndex = 0;
constexpr int8_t kKindHeader = 1;
}  // namespace node

namespace catkey {  // HFSPlusCatalogKey
constexpr size_t kKeyLength = 0;
constexpr size_t kParentId = 2;
constexpr size_t kNameLength = 6;
constexpr size_t kName = 8;
constexpr size_t kMinKeyLength = 6;
constexpr uint16_t kMaxNameUnits = 255;
}  // namespace catkey

namespace cat {  // catalog folder and file records
constexpr size_t kType = 0;
constexpr size_t kId = 8;
constexpr size_t kCreateDate = 12;
constexpr size_t kContentModDate = 16;
constexpr size_t kFolderSize = 88;
constexpr size_t kFileSize = 248;
constexpr uint16_t kFolder = 1;
constexpr uint16_t kFile = 2;
}  // namespace cat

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
