#pragma once
// Implementation notes: layout and validation of the backup record. The
// restore trusts nothing in the file: every field is checked against the
// file's real size and the disk before a single byte is written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kx/byte_view.h"

namespace kx::quillon {

namespace header {
constexpr size_t kKind = 0;
constexpr size_t kTotal = 4;
constexpr size_t kDiskOffset = 8;
constexpr size_t kLength = 16;
}  // namespace header

constexpr std::string_view kTrailer{"MACTH-PARTITON", 14};
constexpr uint32_t kKindAppleMap = 1;
constexpr uint32_t kKindGpt = 2;
constexpr uint64_t kAppleMapOffset = 512;
constexpr uint64_t kGptOffset = 0;
constexpr uint32_t kAppleBlock = 512;
// Protective MBR, GPT header and 128 entries of 128 bytes.
constexpr uint32_t kGptSectors = 34;
// The map entry count comes from the disk. Real maps span 63 blocks (the
// usual size of the map's own entry) or fewer; 1024 entries (512 KiB) leaves
// ample room while a damaged count cannot ask for gigabytes.
constexpr uint32_t kMaxAppleEntries = 1024;

struct Header {
    uint32_t kind = 0;
    uint32_t total = 0;
    uint64_t diskOffset = 0;
};

// Checks a header read from a backup of fileSize bytes for a disk with
// sectorSize-byte sectors and diskSize bytes; true when it may be restored.
bool isRestorable(const Header& h, uint64_t fileSize, uint32_t sectorSize, uint64_t diskSize);
Header parseHeader(kx::ByteView bytes);
void serializeHeader(const Header& h, kx::MutableByteView out);

}  // namespace kx::quillon
