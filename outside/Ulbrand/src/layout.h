#pragma once
// HFS+ on-disk layouts read by the folder reader: the shared layout plus the
// B-tree header and extents-overflow records. Everything is big-endian.
#include <cstddef>
#include <cstdint>

#include "kx/layout/hfsplus.h"

namespace kx::ulbrand::layout {

namespace vh {
using namespace kx::hfsplus::vh;
constexpr size_t kExtentsFork = 192;
constexpr size_t kCatalogFork = 272;
}  // namespace vh

namespace fork = kx::hfsplus::fork;

namespace node = kx::hfsplus::node;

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

namespace catkey = kx::hfsplus::catkey;

namespace extkey {  // HFSPlusExtentKey
constexpr size_t kKeyLength = 0;
constexpr size_t kForkType = 2;
constexpr size_t kFileId = 4;
constexpr size_t kStartBlock = 8;
constexpr uint16_t kLength = 10;
constexpr uint8_t kDataFork = 0;
constexpr size_t kRecordSize = 12 + fork::kExtentCount * fork::kExtentSize;
}  // namespace extkey

namespace cat {
using namespace kx::hfsplus::cat;
constexpr size_t kFlags = 2;
constexpr size_t kValence = 4;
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
}  // namespace cat

constexpr uint32_t kCatalogFileId = 4;
constexpr uint32_t kMaxExtents = 4096;       // catalog extents gathered from the overflow file
constexpr uint32_t kMaxListEntries = 1u << 20;

}  // namespace kx::ulbrand::layout
