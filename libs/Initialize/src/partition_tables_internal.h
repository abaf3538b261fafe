#pragma once
// Common ground of the partition-table parsers: the MBR entry layout, the
// entry kinds, the device-read helper and the record hand-over to the list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kx/layout/partition_map.h"
#include "Dunmarrow/Dunmarrow.h"
#include "kx/byte_view.h"

namespace kx::dunmarrow::tables {

// The tables' fields lie in the first 512 bytes of their sectors: every
// buffer of the table parsers is 512 bytes, whatever the disk's sector size.
constexpr uint32_t kTableSectorSize = 512;
// Sectors of disks made for large sectors; the largest a table is read in.
constexpr uint32_t kLargeTableSectorSize = 4096;
constexpr uint32_t kMaxTableSectorSize = kLargeTableSectorSize;

// A disk sector size the table parsers read in: 512 or 4096.
bool isTableSectorSize(int32_t ss);

namespace mbr = kx::partmap::mbr;

namespace kind {
constexpr uint8_t kEmpty = 0x00;
constexpr uint8_t kFat12 = 0x01;
constexpr uint8_t kFat16Small = 0x04;
constexpr uint8_t kExtended = mbr::kKindExtendedChs;
constexpr uint8_t kFat16 = 0x06;
constexpr uint8_t kNtfs = 0x07;
constexpr uint8_t kFat32 = 0x0B;
constexpr uint8_t kFat32Lba = 0x0C;
constexpr uint8_t kFat16Lba = 0x0E;
constexpr uint8_t kExtendedLba = mbr::kKindExtendedLba;
constexpr uint8_t kHiddenFat12 = 0x11;
constexpr uint8_t kHiddenFat16Small = 0x14;
constexpr uint8_t kHiddenFat16 = 0x16;
constexpr uint8_t kHiddenNtfs = 0x17;
constexpr uint8_t kHiddenFat32 = 0x1B;
constexpr uint8_t kHiddenFat32Lba = 0x1C;
constexpr uint8_t kHiddenFat16Lba = 0x1E;
constexpr uint8_t kDynamicDisk = 0x42;
constexpr uint8_t kLinux = 0x83;
constexpr uint8_t kLinuxExtended = mbr::kKindExtendedLinux;
constexpr uint8_t kApple = 0xAF;
constexpr uint8_t kGptProtective = mbr::kKindGptProtective;
constexpr uint8_t kOptical = 0xFE;
constexpr uint8_t kWholeDisk = 0xFF;

bool isData(uint8_t k);      // a file-system kind of the MBR list (0xFE included)
bool isExtended(uint8_t k);  // 0x05, 0x0F, 0x85
// A slot that may hold a volume whatever its type names: every kind but the
// empty one, containers, dynamic-disk and GPT markers and the whole-disk kind.
bool isVolumeSlot(uint8_t k);
}  // namespace kind

// Device kind of an optical medium.
constexpr uint32_t kDeviceKindOptical = 5;
// Device number whose tables are never read.
constexpr uint32_t kReservedDeviceNumber = 16;

inline Physics_Device_Struct* deviceOf(const _Device_List* node)
{
    return node ? static_cast<Physics_Device_Struct*>(node->record) : nullptr;
}

// A recogniser's check: 0 accepts.
using Check = int (*)(_Device_List*, Partiton_Struct*);

// True when all `length` bytes at `offset` were delivered.
bool readFully(Physics_Device_Struct* dev, void* dst, uint32_t length, uint64_t offset);

// The start sector that counts (the 64-bit one when set).
uint64_t entryStart(const InFoDisk& e);
// Entry `index` of an MBR/EBR sector.
InFoDisk parseEntry(kx::ByteView sector, size_t index);
// An in-memory entry for a GPT or Apple-map partition.
InFoDisk makeEntry(uint8_t kind, uint64_t startSector);
bool hasSignature(kx::ByteView sector);

// Hands a record to the partition list. A refused record (an "EFI" label)
// or a duplicate is released with its private device copy, so nothing leaks.
void addPartition(Partiton_Struct* part);
// Releases a record that never reached the list, with its private copy.
void releasePartition(Partiton_Struct* part);

// Notes on disks whose table is not read (Get_Table_Note).
void clearTableNotes();
void noteLargeSectorTable(const Physics_Device_Struct* dev, uint32_t tableSectorSize);
// After an MBR parse of a 512-byte-sector disk that listed nothing: when a
// slot read in 4096-byte sectors holds a volume, the table was written in
// those, and the user is told so.
void noteMbrOfLargeSectors(_Device_List* node, kx::ByteView mbrSector);
size_t partitionsOf(uint32_t deviceNumber);

// EBR bookkeeping of the running MBR parse.
void resetEbrChain(_Device_List* node, uint64_t base);

}  // namespace kx::dunmarrow::tables
