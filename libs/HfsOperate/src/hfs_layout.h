#pragma once
// HFS+ structures the scanner reads: the shared layout plus what only the
// journal scanner needs. Disk fields are big-endian; the journal info block's
// offset and size as well.
#include <cstddef>
#include <cstdint>

#include "kx/layout/hfsplus.h"

namespace kx::torbellin::layout {

constexpr uint32_t kSector = 512;

namespace vh {
using namespace kx::hfsplus::vh;
constexpr size_t kVersion = 2;
constexpr size_t kAttributes = 4;
constexpr size_t kFirstWord = 4;      // seventeen u32 from here
constexpr size_t kWordCount = 17;
constexpr size_t kJournalInfoBlock = 12;
constexpr size_t kEncodings = 72;
constexpr size_t kFinderInfo = 80;
constexpr size_t kFinderInfoSize = 32;
constexpr size_t kForks = 112;       // allocation, extents, catalog, attributes, startup
constexpr size_t kForkCount = 5;
constexpr size_t kCatalogFork = 2;   // index among the forks
constexpr uint32_t kJournaled = 0x2000;
}  // namespace vh

namespace fork = kx::hfsplus::fork;

namespace jib {  // journal info block
constexpr size_t kOffset = 36;
constexpr size_t kSize = 44;
}  // namespace jib

namespace node {
using namespace kx::hfsplus::node;
constexpr uint16_t kFirstRecordOffset = 14;
constexpr size_t kHeaderNodeSizeField = 32;  // node size inside the header node
constexpr uint32_t kMinNodeSize = 512;
constexpr uint32_t kMaxNodeSize = 32768;
}  // namespace node

namespace catkey = kx::hfsplus::catkey;

namespace cat {
using namespace kx::hfsplus::cat;
constexpr size_t kDataLogicalSize = 88;
constexpr size_t kDataTotalBlocks = 100;
constexpr size_t kDataExtents = 104;
constexpr size_t kRsrcTotalBlocks = 180;
constexpr size_t kRsrcExtents = 184;
constexpr uint32_t kFirstListedId = 17;  // lower IDs are the volume's own files and folders
}  // namespace cat

}  // namespace kx::torbellin::layout
