#pragma once
// Implementation notes: the on-disk FAT structures (boot sector BPB and
// 32-byte directory entries) come from kx/layout/fat.h; here are the named
// offsets of the saved-scan images of this library's own records.
// Everything is little-endian.
#include <cstddef>
#include <cstdint>

#include "kx/layout/fat.h"

namespace kx::brisquet {

namespace boot = kx::fat::bpb;
namespace dirent = kx::fat::dirent;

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

}  // namespace kx::brisquet
