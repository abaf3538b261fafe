#pragma once
// HFS+ on-disk layouts come from kx/layout/hfsplus.h; here are only the
// folder reader's own limits. Everything is big-endian.
#include <cstddef>
#include <cstdint>

#include "kx/layout/hfsplus.h"

namespace kx::ulbrand::layout {

using namespace kx::hfsplus;

constexpr uint32_t kMaxExtents = 4096;       // catalog extents gathered from the overflow file
constexpr uint32_t kMaxListEntries = 1u << 20;

}  // namespace kx::ulbrand::layout
