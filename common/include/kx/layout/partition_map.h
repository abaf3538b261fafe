#pragma once
// Partition tables: the classic MBR / EBR sector, the UEFI GPT header and
// entry, and the Apple partition map entry (big-endian, 512-byte blocks).
// Limits on counts are each reader's policy.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kx/byte_view.h"

namespace kx::partmap {

namespace mbr {  // MBR or EBR sector
constexpr size_t kEntriesOffset = 446;
constexpr size_t kEntrySize = 16;
constexpr size_t kEntryCount = 4;
constexpr Field<uint16_t> kSignature{510};
constexpr uint16_t kSignatureValue = 0xAA55;
constexpr Field<uint32_t> kDiskSignature{440};  // written by the partitioning tool, zero when none
// One entry.
constexpr Field<uint8_t> kStatus{0};
constexpr size_t kChsStart = 1;
constexpr Field<uint8_t> kKind{4};
constexpr size_t kChsEnd = 5;
constexpr Field<uint32_t> kStartSector{8};
constexpr Field<uint32_t> kSectorCount{12};
constexpr size_t kChsWidth = 3;
constexpr uint8_t kBootStatus = 0x80;
constexpr uint8_t kKindEmpty = 0x00;
constexpr uint8_t kKindExtendedChs = 0x05;
constexpr uint8_t kKindExtendedLba = 0x0F;
constexpr uint8_t kKindExtendedLinux = 0x85;
constexpr uint8_t kKindGptProtective = 0xEE;
}  // namespace mbr

namespace gpt {  // header at LBA 1, then the entry array
constexpr std::string_view kSignature{"EFI PART"};
constexpr size_t kSignatureAt = 0;
constexpr Field<uint64_t> kAlternateLba{32};
constexpr Field<uint64_t> kEntryArrayLba{72};
constexpr Field<uint32_t> kEntryCount{80};
constexpr Field<uint32_t> kEntrySize{84};
constexpr size_t kDiskGuid = 56;  // 16 bytes
// One entry.
constexpr size_t kTypeGuid = 0;
constexpr size_t kGuidSize = 16;
constexpr Field<uint64_t> kFirstLba{32};
constexpr Field<uint64_t> kLastLba{40};
constexpr uint32_t kMinEntrySize = 128;
constexpr uint32_t kMaxEntrySize = 4096;
}  // namespace gpt

namespace apm {  // Apple partition map entry, one per 512-byte block from block 1
constexpr uint32_t kBlockSize = 512;
constexpr std::string_view kDriverMap{"ER"};  // block 0
constexpr std::string_view kSignature{"PM"};
constexpr Field<uint32_t> kMapEntries{4};
constexpr Field<uint32_t> kFirstBlock{8};
constexpr Field<uint32_t> kBlockCount{12};
constexpr size_t kName = 16;
constexpr size_t kType = 48;
constexpr size_t kTextSize = 32;
}  // namespace apm

}  // namespace kx::partmap
