#pragma once
// HFS+ structures the scanner reads come from kx/layout/hfsplus.h; here are
// only this scanner's own limits. Disk fields are big-endian; the journal
// info block's offset and size as well.
#include <cstddef>
#include <cstdint>

#include "kx/layout/hfsplus.h"

namespace kx::torbellin::layout {

using namespace kx::hfsplus;

constexpr uint32_t kSector = 512;
constexpr uint32_t kFirstListedId = 17;  // lower IDs are the volume's own files and folders

}  // namespace kx::torbellin::layout
