// Implementation notes: what the user is told about a disk whose table is
// there but not read. A table written in 4096-byte sectors on a disk read in
// 512-byte ones (an image of such a disk) is read when it is a GPT; an MBR
// gives no sign of its sector size, so its slots are only tried in 4096-byte
// sectors after the usual parse found nothing, and a volume found there makes
// the note. The notes live from one FullPartitionBlock to the next.
#include <cstdlib>
#include <map>
#include <string>

#include "Dunmarrow/partition_tables.h"
#include "Dunmarrow/recognise.h"
#include "partition_tables_internal.h"

namespace kx::dunmarrow::tables {
namespace {

std::map<uint32_t, std::string>& notes()
{
    static std::map<uint32_t, std::string> byDevice;
    return byDevice;
}

// Whether a recogniser accepts a volume at a byte offset of the disk.
bool holdsVolume(_Device_List* node, uint64_t offset)
{
    constexpr Check checks[] = {check_FAT, check_NTFS, check_EXFAT, check_EXT, check_HFSP, check_HFS};
    for (Check c : checks) {
        Partiton_Struct scratch{};
        scratch.start = offset;
        const bool ok = c(node, &scratch) == 0 && scratch.probe;
        std::free(scratch.probe);
        if (ok)
            return true;
    }
    return false;
}

}  // namespace

void clearTableNotes()
{
    notes().clear();
}

void noteLargeSectorTable(const Physics_Device_Struct* dev, uint32_t tableSectorSize)
{
    if (!dev)
        return;
    notes()[dev->device_number] = "the partition table of this disk uses " + std::to_string(tableSectorSize)
        + "-byte sectors and its partitions are not listed here; Lost Partitions finds them";
}

size_t partitionsOf(uint32_t deviceNumber)
{
    size_t n = 0;
    for (_Device_List* p = GlobPointerPartiton; p; p = p->next)
        if (static_cast<const Partiton_Struct*>(p->record)->device_number == deviceNumber)
            ++n;
    return n;
}

void noteMbrOfLargeSectors(_Device_List* node, kx::ByteView mbrSector)
{
    const Physics_Device_Struct* dev = deviceOf(node);
    if (!dev || dev->sector_size != static_cast<int32_t>(kTableSectorSize) || partitionsOf(dev->device_number) != 0)
        return;
    for (size_t i = 0; i < mbr::kEntryCount; ++i) {
        const InFoDisk e = parseEntry(mbrSector, i);
        if (e.sector_count == 0 || e.start_sector == 0 || !kind::isVolumeSlot(e.kind))
            continue;
        if (holdsVolume(node, uint64_t{e.start_sector} * kLargeTableSectorSize)) {
            noteLargeSectorTable(dev, kLargeTableSectorSize);
            return;
        }
    }
}

}  // namespace kx::dunmarrow::tables

using namespace kx::dunmarrow::tables;

extern "C" KX_EXPORT const char* Get_Table_Note(uint32_t deviceNumber)
{
    const auto it = notes().find(deviceNumber);
    return it == notes().end() ? nullptr : it->second.c_str();
}
