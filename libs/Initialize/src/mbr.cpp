// Implementation notes: the MBR and its chain of extended boot records.
// Logical entries are relative to their own EBR; link entries are relative
// to the first EBR of the chain (the base). Each parse follows at most
// kMaxEbrLinks records whatever the device number, so a chain that loops
// back on itself ends; the per-device offset table only records devices 0-15.
// A slot's type byte only names the recogniser tried first: a slot of any
// type but a container or a dynamic-disk or GPT marker is probed.
#include <cstring>

#include "Dunmarrow/partition_tables.h"
#include "kx/checked.h"
#include "partition_tables_internal.h"

extern "C" {
KX_EXPORT uint64_t GlobOffset[KX_GLOB_OFFSET_DEVICES][KX_GLOB_OFFSET_LINKS];
}

namespace kx::dunmarrow::tables {
namespace {

constexpr size_t kMaxEbrLinks = KX_GLOB_OFFSET_LINKS;

struct EbrChain {
    _Device_List* node = nullptr;
    uint64_t base = 0;
    size_t links = 0;     // records read in this parse, on any device
    size_t recorded = 0;  // next free slot of the device's row
};
EbrChain g_chain;

void recordOffset(uint32_t deviceNumber, uint64_t offset)
{
    if (deviceNumber >= KX_GLOB_OFFSET_DEVICES || g_chain.recorded >= KX_GLOB_OFFSET_LINKS)
        return;
    GlobOffset[deviceNumber][g_chain.recorded++] = offset;
}

void walkEbr(_Device_List* node, uint64_t offset)
{
    Physics_Device_Struct* dev = deviceOf(node);
    if (!dev || g_chain.links >= kMaxEbrLinks)
        return;
    ++g_chain.links;
    uint8_t sector[kTableSectorSize] = {};
    if (!readFully(dev, sector, kTableSectorSize, offset))
        return;
    recordOffset(dev->device_number, offset);
    const uint32_t ss = static_cast<uint32_t>(dev->sector_size);
    const kx::ByteView view(sector, sizeof sector);
    for (size_t i = 0; i < mbr::kEntryCount; ++i) {
        InFoDisk e = parseEntry(view, i);
        if (e.sector_count == 0 || e.start_sector == 0)
            break;
        // A logical slot of any kind may hold a volume (the optical kind keeps to primaries).
        if (kind::isVolumeSlot(e.kind) && e.kind != kind::kOptical) {
            e.start_sector64 = uint64_t{e.start_sector} + offset / ss;
            addPartition(Full_Part_Struct(node, &e));
        } else if (kind::isExtended(e.kind)) {
            const auto next = kx::checkedAdd(uint64_t{e.start_sector} * ss, g_chain.base);
            if (next)
                walkEbr(node, *next);
        }
    }
}

}  // namespace

void resetEbrChain(_Device_List* node, uint64_t base)
{
    g_chain = EbrChain{};
    g_chain.node = node;
    g_chain.base = base;
    const Physics_Device_Struct* dev = deviceOf(node);
    if (dev && dev->device_number < KX_GLOB_OFFSET_DEVICES)
        std::memset(GlobOffset[dev->device_number], 0, sizeof GlobOffset[0]);
}

}  // namespace kx::dunmarrow::tables

using namespace kx::dunmarrow::tables;

extern "C" {

KX_EXPORT uint64_t (*Get_GlobOffset(void))[KX_GLOB_OFFSET_LINKS]
{
    return GlobOffset;
}

KX_EXPORT void EBR_info(_Device_List* node, uint64_t offset)
{
    if (!deviceOf(node) || deviceOf(node)->sector_size <= 0)
        return;
    try {
        // A walk started from outside a parse is a chain of its own, based at its first record.
        resetEbrChain(node, offset);
        walkEbr(node, offset);
    } catch (...) {
    }
}

KX_EXPORT void Init_Part_i386(_Device_List* node, uint8_t* sector)
{
    Physics_Device_Struct* dev = deviceOf(node);
    if (!dev || !sector || dev->sector_size <= 0)
        return;
    try {
        resetEbrChain(node, 0);
        if (check_removable_tab(node, sector, sector, true) != 0)
            return;
        if (dev->device_kind == kDeviceKindOptical)
            check_cdrom(node, sector);
        else if (!hasSignature(kx::ByteView(sector, kTableSectorSize)))
            return;
        const uint32_t ss = static_cast<uint32_t>(dev->sector_size);
        const kx::ByteView view(sector, kTableSectorSize);
        for (size_t i = 0; i < mbr::kEntryCount; ++i) {
            InFoDisk e = parseEntry(view, i);
            if (e.sector_count == 0)
                continue;
            if (kind::isVolumeSlot(e.kind)) {
                // The type only names what to try first (Get_Part_Type).
                addPartition(Full_Part_Struct(node, &e));
            } else if (kind::isExtended(e.kind)) {
                const uint64_t base = uint64_t{e.start_sector} * ss;
                g_chain.base = base;
                g_chain.node = node;
                walkEbr(node, base);
            } else if (e.kind == kind::kDynamicDisk) {
                News_Disk(node, &e, false);
                return;
            } else if (e.kind == kind::kGptProtective) {
                News_Disk(node, &e, true);
                return;
            }
        }
        noteMbrOfLargeSectors(node, view);
    } catch (...) {
    }
}

}  // extern "C"
