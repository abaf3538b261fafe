#pragma once
// The one way a saved scan reaches the disk, and the disk identity it carries.
#include <cstdint>
#include <cstdio>
#include <functional>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/scan_head.h"

namespace kx::scanhead {

// The 260-byte identity of the disk the partition lies on, as the head holds it.
void buildIdentity(const Partiton_Struct& partition, uint8_t (&out)[kIdentitySize]);

// Creates path atomically: a fresh temporary file in the target's folder gets
// the bytes write() puts through f, then is flushed, synced and closed, and
// only then renamed over path. False (and the old file, if any, untouched)
// when write() says false or any of those steps fails.
bool writeFileAtomically(const char* path, const std::function<bool(std::FILE*)>& write);

}  // namespace kx::scanhead
