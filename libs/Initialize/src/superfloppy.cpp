// Implementation notes: a disk without a partition table that holds one file
// system from its first sector (a superfloppy), and optical media, are given
// a one-entry table in memory so the MBR parse handles them like any disk.
#include <cstring>

#include "Dunmarrow/partition_tables.h"
#include "Dunmarrow/recognise.h"
#include "partition_tables_internal.h"

namespace kx::dunmarrow::tables {
namespace {

constexpr int kRealTable = 0;
constexpr int kNothingHere = 1;
constexpr uint32_t kSuperblockSpan = 1024;
constexpr uint64_t kSuperblockOffset = 1024;
// The first ISO 9660 volume descriptor.
constexpr uint32_t kIsoDescriptorOffset = 32768;

// The kind a table-less first sector (or the blocks at 2 x sector size) holds; 0 for none.
uint8_t superfloppyKind(Physics_Device_Struct* dev, const uint8_t* boot, bool signedSector, bool& unreadable)
{
    Partiton_Struct scratch{};
    unreadable = false;
    if (signedSector) {
        if (test_FAT(dev, boot, &scratch) == 0)
            return kind::kFat16Small;
        if (test_NTFS(dev, boot, &scratch) == 0 || test_EXFAT(boot, &scratch) == 0)
            return kind::kNtfs;
        return 0;
    }
    // The ext superblock and the HFS headers lie at byte 1024 whatever the
    // disk's sector size (two sectors of a 512-byte disk).
    uint8_t block[kSuperblockSpan] = {};
    const uint64_t at = kSuperblockOffset;
    if (!readFully(dev, block, sizeof block, at)) {
        unreadable = true;
        return 0;
    }
    if (test_EXT(block, &scratch) == 0)
        return kind::kLinux;
    if (test_HFS(dev, block, &scratch) == 0 || test_HFSP(dev, block, &scratch) == 0)
        return kind::kApple;
    return 0;
}

}  // namespace
}  // namespace kx::dunmarrow::tables

using namespace kx::dunmarrow::tables;

extern "C" {

KX_EXPORT void __Full_Boot(uint8_t* sector, uint8_t k)
{
    if (!sector)
        return;
    std::memset(sector, 0, mbr::kSignature.offset);
    kx::MutableByteView view(sector, kTableSectorSize);
    view.putU8(mbr::kEntriesOffset + mbr::kKind.offset, k);
    view.putLe32(mbr::kEntriesOffset + mbr::kStartSector.offset, 0);
    view.putLe32(mbr::kEntriesOffset + mbr::kSectorCount.offset, UINT32_MAX);
    view.putLe16(mbr::kSignature.offset, mbr::kSignatureValue);
}

KX_EXPORT int check_removable_tab(_Device_List* node, uint8_t* sector, const uint8_t* boot, bool makeTable)
{
    Physics_Device_Struct* dev = deviceOf(node);
    if (!dev || !boot)
        return kNothingHere;
    const bool signedSector = hasSignature(kx::ByteView(boot, kTableSectorSize));
    bool unreadable = false;
    const uint8_t k = superfloppyKind(dev, boot, signedSector, unreadable);
    if (k == 0)
        return signedSector ? kRealTable : kNothingHere;
    if (!makeTable || !sector)
        return kNothingHere;
    __Full_Boot(sector, k);
    return kRealTable;
}

KX_EXPORT int check_cdrom(_Device_List* node, uint8_t* sector)
{
    Physics_Device_Struct* dev = deviceOf(node);
    if (dev && sector && dev->device_kind == kDeviceKindOptical && dev->sector_size > 0) {
        __Full_Boot(sector, kind::kOptical);
        kx::MutableByteView(sector, kTableSectorSize)
            .putLe32(mbr::kEntriesOffset + mbr::kStartSector.offset, kIsoDescriptorOffset / static_cast<uint32_t>(dev->sector_size));
    }
    return 0;
}

}  // extern "C"
