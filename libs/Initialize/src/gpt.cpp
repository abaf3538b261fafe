// Implementation notes: the GPT walk reached through the protective MBR
// entry. The header's signature and checksums are not examined (a damaged
// header still leads to its partitions), but its entry count and entry size
// are bounded before anything is allocated, and the entries are walked at
// the entry size's own stride. Start sectors stay 64-bit, so partitions
// beyond 2 TiB keep their real offsets.
// The table's sectors are the disk's, except on a disk whose sectors are
// smaller than those the table was written in (an image of a disk with
// 4096-byte sectors, which images always read in 512): when no header is
// signed at the disk's LBA 1 but one is at byte 4096, the table's LBAs count
// 4096 bytes. Entries in memory always count the disk's sectors.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Dunmarrow/partition_tables.h"
#include "Dunmarrow/recognise.h"
#include "kx/checked.h"
#include "partition_tables_internal.h"

extern "C" {
// GPT partition types the walk acts on, in the on-disk mixed-endian form.
const uint8_t LDM_Data[KX_LDM_TYPE_COUNT][16] = {
    {0xAA, 0xC8, 0x08, 0x58, 0x8F, 0x7E, 0xE0, 0x42, 0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3},  // LDM metadata
    {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D, 0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE},  // MS reserved
    {0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F, 0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD},  // LDM data
    {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11, 0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC},  // HFS+
    {0x00, 0x53, 0x46, 0x55, 0x00, 0x00, 0xAA, 0x11, 0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC},  // UFS
    {0x44, 0x49, 0x41, 0x52, 0x00, 0x00, 0xAA, 0x11, 0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC},  // Apple RAID
    {0x44, 0x49, 0x41, 0x52, 0x4F, 0x5F, 0xAA, 0x11, 0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC},  // Apple RAID offline
    {0x74, 0x6F, 0x6F, 0x42, 0x00, 0x00, 0xAA, 0x11, 0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC},  // Apple boot
    {0x65, 0x62, 0x61, 0x4C, 0x00, 0x6C, 0xAA, 0x11, 0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC},  // Apple label
    {0x6F, 0x63, 0x65, 0x52, 0x65, 0x76, 0xAA, 0x11, 0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC},  // Apple recovery
    {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B},  // EFI system
    {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44, 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7},  // basic data
    {0x72, 0x6F, 0x74, 0x53, 0x67, 0x61, 0xAA, 0x11, 0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC},  // Core Storage
    {}, {}, {},
};
}

namespace kx::dunmarrow::tables {
namespace {

namespace gpt {  // UEFI GPT header and entry (kx/layout/partition_map.h)
using namespace kx::partmap::gpt;
constexpr uint32_t kMaxEntries = 1024;
}  // namespace gpt

enum TypeIndex : size_t {
    kLdmMetadata = 0, kLdmData = 2, kHfsPlus = 3, kEfiSystem = 10, kBasicData = 11, kCoreStorage = 12,
    kNoType = KX_LDM_TYPE_COUNT,
};

struct GptHeader {
    uint64_t arrayLba = 0;
    uint32_t count = 0;
    uint32_t entrySize = 0;
};

// The sector size of the table on this disk (see the notes above).
uint32_t tableSectorSize(Physics_Device_Struct* dev)
{
    const uint32_t ss = static_cast<uint32_t>(dev->sector_size);
    if (ss >= kLargeTableSectorSize)
        return ss;
    uint8_t head[gpt::kSignature.size()] = {};
    const auto signedAt = [&](uint64_t at) {
        return readFully(dev, head, sizeof head, at) && kx::ByteView(head, sizeof head).equals(0, gpt::kSignature);
    };
    return !signedAt(ss) && signedAt(kLargeTableSectorSize) ? kLargeTableSectorSize : ss;
}

// The slot's length in sectors goes with the in-memory entry, so a volume
// whose header claims more is cut to its slot (0, or a length that a 32-bit
// count cannot hold, leaves the disk alone as the bound).
void setSlot(InFoDisk& e, uint64_t sectors)
{
    if (sectors > 0 && sectors < UINT32_MAX)
        e.sector_count = static_cast<uint32_t>(sectors);
}

bool probeAndAdd(_Device_List* node, Partiton_Struct* scratch, uint64_t offset, uint64_t slotSectors,
                 Partiton_Struct** out);

// Acts on one used entry whose type GUID is `index` in LDM_Data (kNoType
// when it is none of them), its place counted in the disk's sectors; true
// when it counts as an added partition.
// Tools and users put any file system under any type, so every slot but the
// dynamic-disk ones is probed for what it really holds; the GUID only decides
// which offsets the dynamic-disk parser is told of.
bool actOn(_Device_List* node, GPT_INFO* info, size_t index, uint64_t firstSector, uint64_t slotSectors)
{
    const uint32_t ss = static_cast<uint32_t>(deviceOf(node)->sector_size);
    const uint64_t offset = kx::checkedMul(firstSector, uint64_t{ss}).value_or(0);
    Partiton_Struct scratch{};
    Partiton_Struct* out = nullptr;
    switch (index) {
    case kLdmMetadata:
        info->ldm_offset = offset;
        return false;
    case kLdmData:
        // Its volumes are listed by the dynamic-disk parser.
        info->data_offset = offset;
        return false;
    case kHfsPlus: case kCoreStorage: {
        // Kind 0xAF runs every recogniser, Apple ones first.
        info->ldm_offset = offset;
        InFoDisk e = makeEntry(kind::kApple, firstSector);
        setSlot(e, slotSectors);
        addPartition(Full_Part_Struct(node, &e));
        return true;
    }
    case kEfiSystem: case kBasicData:
        info->ldm_offset = offset;
        probeAndAdd(node, &scratch, offset, slotSectors, &out);
        return true;
    default:
        return probeAndAdd(node, &scratch, offset, slotSectors, &out);
    }
}

bool isZeroGuid(const uint8_t* guid)
{
    return std::all_of(guid, guid + gpt::kGuidSize, [](uint8_t b) { return b == 0; });
}

// False when the header cannot be read or its entry geometry is out of bounds.
bool readHeader(Physics_Device_Struct* dev, uint32_t unit, GptHeader& h)
{
    uint8_t sector[kTableSectorSize] = {};
    if (!readFully(dev, sector, sizeof sector, unit))
        return false;
    const kx::ByteView view(sector, sizeof sector);
    h.arrayLba = view.le(gpt::kEntryArrayLba).value_or(0);
    h.count = view.le(gpt::kEntryCount).value_or(0);
    h.entrySize = view.le(gpt::kEntrySize).value_or(0);
    if (h.count == 0 || h.entrySize == 0)
        return true;
    // The array is allocated from these: refuse what no writer produces.
    if (h.entrySize % gpt::kMinEntrySize != 0 || h.entrySize > gpt::kMaxEntrySize)
        return false;
    if (h.count > gpt::kMaxEntries)
        h.count = gpt::kMaxEntries;
    return true;
}

bool walkGpt(_Device_List* node, GPT_INFO* info)
{
    Physics_Device_Struct* dev = deviceOf(node);
    const uint32_t unit = tableSectorSize(dev);
    // Table sectors per disk sector: the unit is a multiple of the disk's sector.
    const uint64_t scale = unit / static_cast<uint32_t>(dev->sector_size);
    GptHeader h;
    if (!readHeader(dev, unit, h))
        return false;
    if (h.count == 0 || h.entrySize == 0)
        return true;
    const uint32_t bytes = h.count * h.entrySize;
    const auto at = kx::checkedMul(h.arrayLba, uint64_t{unit});
    std::vector<uint8_t> table(bytes);
    if (!at || !readFully(dev, table.data(), bytes, *at))
        return false;
    const kx::ByteView view(table.data(), table.size());
    bool added = false;
    for (size_t off = 0; view.has(off, h.entrySize); off += h.entrySize) {
        // Unused and deleted slots may sit anywhere in the array: each is
        // passed over, and the walk covers the header's whole (bounded) count.
        const kx::ByteView entry = view.tail(off);
        const uint64_t firstLba = entry.le(gpt::kFirstLba).value_or(0);
        if (firstLba == 0 || isZeroGuid(table.data() + off + gpt::kTypeGuid))
            continue;
        const uint64_t lastLba = entry.le(gpt::kLastLba).value_or(0);
        const uint64_t slot = lastLba >= firstLba ? lastLba - firstLba + 1 : 0;
        size_t index = kNoType;
        for (size_t i = 0; i < KX_LDM_TYPE_COUNT && index == kNoType; ++i)
            if (!isZeroGuid(LDM_Data[i]) &&
                std::memcmp(table.data() + off + gpt::kTypeGuid, LDM_Data[i], gpt::kGuidSize) == 0)
                index = i;
        const auto first = kx::checkedMul(firstLba, scale);
        const auto slotSectors = kx::checkedMul(slot, scale);
        if (!first || !slotSectors)
            continue;
        added = actOn(node, info, index, *first, *slotSectors) || added;
    }
    return !added;
}

struct Probe {
    Check check;
    uint8_t kind;
};

// Probes the file systems a slot may hold and adds what it finds
// (Get_MAC_Type passes no slot length).
bool probeAndAdd(_Device_List* node, Partiton_Struct* scratch, uint64_t offset, uint64_t slotSectors,
                 Partiton_Struct** out)
{
    Physics_Device_Struct* dev = deviceOf(node);
    if (!dev || !scratch || dev->sector_size <= 0)
        return false;
    try {
        uint8_t k = 0;
        const Probe probes[] = {{check_FAT, 0}, {check_NTFS, kind::kNtfs}, {check_EXFAT, kind::kNtfs},
                                {check_EXT, kind::kLinux}, {check_HFSP, kind::kApple}, {check_HFS, kind::kApple}};
        for (const Probe& p : probes) {
            std::memset(scratch, 0, sizeof *scratch);
            scratch->start = offset;
            const bool ok = p.check(node, scratch) == 0 && scratch->probe;
            const int type = scratch->type;
            std::free(scratch->probe);
            scratch->probe = nullptr;
            if (!ok)
                continue;
            k = p.kind;
            if (p.check == check_FAT)
                k = type == FS_FAT32 ? kind::kFat32 : type == FS_FAT16 ? kind::kFat16Small : kind::kFat12;
            break;
        }
        if (k == 0)
            return false;
        InFoDisk e = makeEntry(k, offset / static_cast<uint32_t>(dev->sector_size));
        setSlot(e, slotSectors);
        Partiton_Struct* part = Full_Part_Struct(node, &e);
        if (out)
            *out = part;
        addPartition(part);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace
}  // namespace kx::dunmarrow::tables

using namespace kx::dunmarrow::tables;

extern "C" {

KX_EXPORT bool Init_GTP_DataOffset(_Device_List* node, GPT_INFO* info)
{
    Physics_Device_Struct* dev = deviceOf(node);
    if (!dev || !info || !isTableSectorSize(dev->sector_size))
        return false;
    try {
        return walkGpt(node, info);
    } catch (...) {
        return false;
    }
}

KX_EXPORT bool Get_MAC_Type(_Device_List* node, Partiton_Struct* scratch, uint64_t offset, Partiton_Struct** out)
{
    return probeAndAdd(node, scratch, offset, 0, out);
}

}  // extern "C"
