#pragma once
// The one way a saved scan reaches the disk, and the disk identity it carries.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/scan_head.h"

namespace kx::scanhead {

// The 260-byte identity as the head holds it: the text of the disk the
// partition lies on, then from DISK_IDENTITY_VOLUME_AT the volume's own
// identity when the volume has one.
void buildIdentity(const Partiton_Struct& partition, uint8_t (&out)[kIdentitySize]);

// What the volume says of itself and keeps while it lives: "FAT <serial>",
// "NTFS <serial>", "HFS+ <creation date>" or "EXT<UUID>" in hex (at most the
// 35 bytes a saved head keeps for it); empty
// when the volume holds none (FAT without an extended boot record) or cannot
// be read.
std::string volumeIdentity(const Partiton_Struct& partition);

// The volume identity a saved head holds; empty in scans saved without one.
std::string savedVolumeIdentity(const uint8_t (&identity)[kIdentitySize]);

// True when the live partition lies on the disk the saved identity names and,
// where the saved scan holds the volume's identity, is that same volume. A
// scan saved with an empty disk identity (older ones) must hold the volume's
// identity, and it must match.
bool sameDiskAndVolume(const uint8_t (&identity)[kIdentitySize], const Partiton_Struct& live);

// Creates path atomically: a fresh temporary file in the target's folder gets
// the bytes write() puts through f, then is flushed, synced and closed, and
// only then renamed over path. False (and the old file, if any, untouched)
// when write() says false or any of those steps fails.
bool writeFileAtomically(const char* path, const std::function<bool(std::FILE*)>& write);

}  // namespace kx::scanhead
