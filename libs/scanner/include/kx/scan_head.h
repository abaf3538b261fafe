#pragma once
// Implementation notes: the head every saved-scan file begins with, and the
// explicit little-endian image of the partition record and the descriptor.
//
//   offset      length   content
//   0           m        kind magic, no terminator
//   m           20       descriptor: u32 extra length, then 16 bytes written as 0
//   m + 20      260      disk identity text, NUL-filled
//   m + 280     124      partition record image (pointer slots written as 0)
//   m + 404     extra    extra block (scanner-specific)
//
// In memory the partition record is a native struct; only these functions
// produce or consume its 124-byte image.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/byte_view.h"
#include "kx/status.h"

namespace kx::scanhead {

constexpr size_t kSaveInfoSize = 20;
constexpr size_t kIdentitySize = 260;
constexpr size_t kPartitionImageSize = 124;
constexpr size_t kDeviceImageSize = 211;

constexpr std::string_view kMagicNtfsDelete{"NTFS_DELETE"};
constexpr std::string_view kMagicNtfsFormat{"NTFS_FORMAT"};
constexpr std::string_view kMagicFatDelete{"FAT_DELETE"};
constexpr std::string_view kMagicFatFormat{"FAT_FORMAT"};
constexpr std::string_view kMagicHfspDelete{"TYPE_FILE_HFSP_DEL"};
constexpr std::string_view kMagicRawCarve{"KESTRIX_RAW_CARVE"};

// Offsets of the 124-byte partition record image.
namespace part {
constexpr size_t kDeviceNumber = 0;
constexpr size_t kLabel = 4;
constexpr size_t kLabelSize = 32;
constexpr size_t kFsName = 36;
constexpr size_t kFsNameSize = 48;
constexpr size_t kNameBlock = 84;
constexpr size_t kSize = 88;
constexpr size_t kType = 96;
constexpr size_t kStart = 100;
constexpr size_t kBoot = 108;
constexpr size_t kDevice = 112;
constexpr size_t kLink = 116;
constexpr size_t kProbe = 120;
}  // namespace part

void serializePartition(const Partiton_Struct& p, uint8_t (&out)[kPartitionImageSize]);
// Fills p from an image; pointer fields become null, texts are NUL-terminated.
bool parsePartition(ByteView image, Partiton_Struct& p);

void serializeSaveInfo(uint32_t extraLength, uint8_t (&out)[kSaveInfoSize]);

// The bytes writeScanHead puts out; empty when the extra block is too long.
std::vector<uint8_t> scanHeadImage(std::string_view magic, const uint8_t (&identity)[kIdentitySize],
                                   const Partiton_Struct& partition, ByteView extra);

// Writes magic, descriptor, identity and partition image, then the extra block.
// False when any write fails.
bool writeScanHead(std::FILE* f, std::string_view magic, const uint8_t (&identity)[kIdentitySize],
                   const Partiton_Struct& partition, ByteView extra);

struct ScanHead {
    uint32_t extraLength = 0;
    uint8_t identity[kIdentitySize] = {};
    Partiton_Struct partition{};
    uint64_t extraOffset = 0;  // file offset of the extra block
};

// Reads and checks the head at the start of f: the magic must match, the file
// must hold the whole head, and the extra block must fit in the file and be at
// most maxExtra bytes. Leaves the file positioned at the extra block.
[[nodiscard]] Status readScanHead(std::FILE* f, std::string_view magic, uint32_t maxExtra, ScanHead& out);

// Size of an open file, or nothing.
std::optional<uint64_t> fileSize(std::FILE* f);

}  // namespace kx::scanhead
