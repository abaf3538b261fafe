// Implementation notes: the Apple partition map (big-endian, 512-byte blocks
// whatever the disk's sector size). The entry count comes from the first map
// entry and is capped before it steers the walk; start blocks are carried in
// 64 bits, so volumes beyond 2 TiB keep their real offsets.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "Dunmarrow/partition_tables.h"
#include "Dunmarrow/recognise.h"
#include "kx/checked.h"
#include "partition_tables_internal.h"

namespace kx::dunmarrow::tables {
namespace {

namespace apm {  // Apple partition map entry (kx/layout/partition_map.h)
using namespace kx::partmap::apm;
// A map holds at most this many entries (it must fit the 63 blocks that
// tools reserve; generous headroom for hand-made maps).
constexpr uint32_t kMaxEntries = 1024;
}  // namespace apm

constexpr uint32_t kSuperblockOffset = 1024;
constexpr uint32_t kSuperblockCompare = 1024;

std::string_view textAt(kx::ByteView entry, size_t off)
{
    const auto field = entry.sub(off, apm::kTextSize);
    if (!field)
        return {};
    const char* p = reinterpret_cast<const char*>(field->data());
    return std::string_view(p, strnlen(p, apm::kTextSize));
}

// The entry kind for a partition type; 0 for a type that is passed over.
uint8_t kindFor(std::string_view type, std::string_view name)
{
    if (type == "Apple_UNIX_SVR2")
        return (name == "Swap" || name == "swap") ? 0 : kind::kLinux;
    if (type == "Apple_HFS" || type == "Apple_HFSX")
        return kind::kApple;
    if (type == "DOS_FAT_32")
        return kind::kFat32;
    return 0;
}

bool sameBytes(Physics_Device_Struct* dev, const uint8_t* want, uint32_t length, uint64_t offset)
{
    std::vector<uint8_t> got(length);
    return readFully(dev, got.data(), length, offset) && std::memcmp(got.data(), want, length) == 0;
}

// A volume of the map may also be listed as device 16 of its own.
void bindMapDevice(_Device_List* node, Partiton_Struct* part, uint8_t k)
{
    for (_Device_List* n = node; n; n = n->next) {
        Physics_Device_Struct* dev = deviceOf(n);
        if (!dev || dev->device_number != kReservedDeviceNumber)
            continue;
        bool same = false;
        if (k == kind::kFat32 || (part->type >= FS_FAT12 && part->type <= FS_EXFAT))
            same = sameBytes(dev, part->probe, apm::kBlockSize, part->start);
        else if (k == kind::kLinux || (part->type >= FS_EXT2 && part->type <= FS_EXT4))
            same = sameBytes(dev, part->probe, kSuperblockCompare, part->start + kSuperblockOffset);
        else
            same = sameBytes(dev, part->probe, apm::kBlockSize, kSuperblockOffset);
        if (same) {
            part->device = dev;
            part->link = static_cast<uint8_t>(dev->vendor_model[4]);
            return;
        }
    }
    auto* copy = reinterpret_cast<Physics_Device_Struct*>(MALLOC(sizeof(Physics_Device_Struct)));
    std::memcpy(copy, deviceOf(node), sizeof *copy);
    copy->partition = part;
    part->device = copy;
    part->link = PARTITION_LINK_PRIVATE;
}

void addMapVolume(_Device_List* node, kx::ByteView entry, uint8_t k)
{
    auto* part = reinterpret_cast<Partiton_Struct*>(MALLOC(sizeof(Partiton_Struct)));
    part->start = uint64_t{entry.be(apm::kFirstBlock).value_or(0)} * apm::kBlockSize;
    part->size = uint64_t{entry.be(apm::kBlockCount).value_or(0)} * apm::kBlockSize;
    // The map's count is the slot; the partition still never reaches past its disk.
    const uint64_t disk = deviceOf(node)->size;
    if (disk > 0)
        part->size = part->start >= disk ? 0 : std::min(part->size, disk - part->start);
    InFoDisk e = makeEntry(k, part->start / apm::kBlockSize);
    if (Get_Part_Type(node, &e, part) != 0 || !part->probe) {
        releasePartition(part);
        return;
    }
    part->device_number = deviceOf(node)->device_number;
    bindMapDevice(node, part, k);
    addPartition(part);
}

void walkMap(_Device_List* node)
{
    Physics_Device_Struct* dev = deviceOf(node);
    uint8_t block[apm::kBlockSize] = {};
    uint32_t last = 1;
    for (uint32_t n = 1; n <= last; ++n) {
        if (!readFully(dev, block, sizeof block, uint64_t{n} * apm::kBlockSize))
            return;
        const kx::ByteView entry(block, sizeof block);
        if (!entry.equals(0, apm::kSignature))
            return;
        if (n == 1)
            last = std::min(entry.be(apm::kMapEntries).value_or(0), apm::kMaxEntries);
        if (const uint8_t k = kindFor(textAt(entry, apm::kType), textAt(entry, apm::kName)))
            addMapVolume(node, entry, k);
    }
}

}  // namespace
}  // namespace kx::dunmarrow::tables

using namespace kx::dunmarrow::tables;

extern "C" KX_EXPORT void Init_Part_mac(_Device_List* node)
{
    if (!deviceOf(node))
        return;
    try {
        walkMap(node);
    } catch (...) {
    }
}
