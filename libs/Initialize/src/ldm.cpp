// Implementation notes: Windows dynamic disks (the LDM database, big-endian).
// The 1 MiB database is read whole and walked at 512-byte steps for the
// private header, the database header and the VBLK blocks. Every value read
// from it is bounded before it indexes a table or steers a loop: the disk
// index (0-15), the disk count (at most 16), the VBLK size (0 passes the
// blocks over) and every length-prefixed field, which must stay inside its
// 128-byte record.
//
//   VBLK record (128 bytes): "VBLK" | ... | u32 group @8 | type @19 |
//   @24: [len]object id [len]name, then by type:
//     disk 0x34:      [len]GUID text
//     partition 0x33: +12 u64 start, +20 u64 volume offset,
//                     +28 [len]size [len]parent [len]disk id, 0
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Dunmarrow/partition_tables.h"
#include "kx/checked.h"
#include "partition_tables_internal.h"

extern "C" {
KX_EXPORT uint8_t* LDMaddr = nullptr;
KX_EXPORT uint64_t OffsetArry[KX_LDM_MAX_VOLUMES];
KX_EXPORT int _Gindx = -1;
KX_EXPORT const uint8_t* DiskGUID[KX_LDM_MAX_DISKS];
}

namespace kx::dunmarrow::tables {
namespace {

namespace ldm {
constexpr uint32_t kDatabaseSize = 0x100000;
constexpr uint32_t kStep = 512;
constexpr std::string_view kPrivHead{"PRIVHEAD"};
constexpr std::string_view kVmdb{"VMDB"};
constexpr std::string_view kVblk{"VBLK"};
constexpr size_t kPrivGuid = 48;
constexpr size_t kGuidTextSize = 64;
constexpr size_t kVmdbVblkSize = 8;
constexpr size_t kVmdbDiskCount = 145;
constexpr size_t kRecordSize = 128;
constexpr size_t kRecordGroup = 8;
constexpr size_t kRecordType = 19;
constexpr size_t kRecordFields = 24;
constexpr uint8_t kTypePartition = 0x33;
constexpr uint8_t kTypeDisk = 0x34;
constexpr size_t kPartStart = 12;
constexpr size_t kPartVolumeOffset = 20;
constexpr size_t kPartFields = 28;
constexpr uint32_t kMbrDataSectors = 63;
constexpr char kFirstDiskDigit = '1';
}  // namespace ldm

// A length-prefixed field of a record: [len] bytes.
struct Field {
    size_t at = 0;  // first byte of the value
    size_t len = 0;
};

std::optional<Field> fieldAt(kx::ByteView rec, size_t off)
{
    const auto len = rec.u8(off);
    if (!len || !rec.has(off + 1, *len))
        return std::nullopt;
    return Field{off + 1, *len};
}

struct Group {
    GPT_INFO disks[KX_LDM_MAX_DISKS] = {};
    std::vector<uint8_t> objectIds[KX_LDM_MAX_DISKS];
    std::vector<size_t> partitions;  // buffer offsets of partition records, in order of discovery
    uint32_t vblkSize = 0;
    uint32_t diskCount = 0;
};

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

void copyGuid(GPT_INFO& info, kx::ByteView step)
{
    if (const auto g = step.sub(ldm::kPrivGuid, ldm::kGuidTextSize))
        std::memcpy(info.disk_guid, g->data(), ldm::kGuidTextSize);
}

void rememberDisk(Group& g, const uint8_t* base, size_t recAt, kx::ByteView rec)
{
    const auto id = fieldAt(rec, ldm::kRecordFields);
    const auto name = id ? fieldAt(rec, id->at + id->len) : std::nullopt;
    const auto guid = name ? fieldAt(rec, name->at + name->len) : std::nullopt;
    if (!guid || name->len == 0)
        return;
    // "Disk1" is index 0; names ending outside 1..16 cannot be indexed.
    const int index = static_cast<int>(rec.data()[name->at + name->len - 1]) - ldm::kFirstDiskDigit;
    if (index < 0 || index >= KX_LDM_MAX_DISKS)
        return;
    g.objectIds[index].assign(rec.data() + id->at, rec.data() + id->at + id->len);
    DiskGUID[index] = base + recAt + guid->at;
}

void walkVblk(Group& g, const uint8_t* base, size_t stepAt, uint32_t ss)
{
    if (g.vblkSize == 0)
        return;
    const kx::ByteView step(base + stepAt, ldm::kStep);
    const uint32_t records = ss / g.vblkSize;
    for (uint32_t i = 0; i < records; ++i) {
        const size_t at = size_t{i} * g.vblkSize;
        const auto rec = step.sub(at, ldm::kRecordSize);
        if (!rec)
            break;
        if (rec->be32(ldm::kRecordGroup).value_or(0) == 0)
            continue;
        const uint8_t type = rec->u8(ldm::kRecordType).value_or(0);
        if (type == ldm::kTypePartition)
            g.partitions.push_back(stepAt + at);
        else if (type == ldm::kTypeDisk)
            rememberDisk(g, base, stepAt + at, *rec);
    }
}

void fillMbrMember(_Device_List* n, GPT_INFO& info)
{
    Physics_Device_Struct* dev = deviceOf(n);
    info.node = n;
    info.data_offset = uint64_t{ldm::kMbrDataSectors} * static_cast<uint32_t>(dev->sector_size);
    info.ldm_offset = dev->size >= ldm::kDatabaseSize ? dev->size - ldm::kDatabaseSize : UINT64_MAX;
    Get_GPT_GUID(n, &info);
}

// The other members of the group: the devices after this one, in list order.
void assignMembers(Group& g, _Device_List* node)
{
    uint32_t number = 1;
    for (_Device_List* n = node->next; n && number < g.diskCount; n = n->next) {
        Physics_Device_Struct* dev = deviceOf(n);
        if (!dev || dev->device_number == kReservedDeviceNumber)
            continue;
        GPT_INFO& info = g.disks[number++];
        info = GPT_INFO{};
        const uint8_t k = Judge_GTP(n);
        if (k == kind::kGptProtective) {
            Init_GTP_DataOffset(n, &info);
            info.node = n;
        } else if (k == kind::kDynamicDisk) {
            fillMbrMember(n, info);
        }
    }
}

void walkDatabase(Group& g, _Device_List* node, const uint8_t* base)
{
    const uint32_t ss = static_cast<uint32_t>(deviceOf(node)->sector_size);
    const uint32_t steps = ldm::kDatabaseSize / ss;
    for (uint32_t s = 0; s < steps; ++s) {
        const size_t at = size_t{s} * ldm::kStep;
        if (at + ldm::kStep > ldm::kDatabaseSize)
            break;
        const kx::ByteView step(base + at, ldm::kStep);
        if (step.le32(0).value_or(0) == 0)
            continue;
        if (step.equals(0, ldm::kPrivHead)) {
            copyGuid(g.disks[0], step);
        } else if (step.equals(0, ldm::kVblk)) {
            walkVblk(g, base, at, ss);
        } else if (step.equals(0, ldm::kVmdb)) {
            g.vblkSize = step.be32(ldm::kVmdbVblkSize).value_or(0);
            g.diskCount = std::min<uint32_t>(step.be32(ldm::kVmdbDiskCount).value_or(0), KX_LDM_MAX_DISKS);
            assignMembers(g, node);
        }
    }
}

// Puts each member's record at the index its disk GUID has in the database.
void orderByIndex(Group& g)
{
    for (size_t f = 0; f < KX_LDM_MAX_DISKS; ++f) {
        if (!g.disks[f].node)
            continue;
        for (size_t i = 0; i < KX_LDM_MAX_DISKS; ++i) {
            if (!DiskGUID[i])
                continue;
            const size_t len = DiskGUID[i][-1];
            if (len <= ldm::kGuidTextSize && std::memcmp(DiskGUID[i], g.disks[f].disk_guid, len) == 0) {
                if (i != f)
                    std::swap(g.disks[f], g.disks[i]);
                break;
            }
        }
    }
}

struct Volume {
    uint64_t start = 0;
    std::vector<uint8_t> diskId;
};

// A partition record that begins a volume, or nothing.
std::optional<Volume> parseVolume(kx::ByteView rec)
{
    // Each field starts where the one before it ends; the first missing one
    // ends the walk.
    const auto id = fieldAt(rec, ldm::kRecordFields);
    if (!id)
        return std::nullopt;
    const auto name = fieldAt(rec, id->at + id->len);
    if (!name)
        return std::nullopt;
    const size_t p = name->at + name->len;
    const auto start = rec.be64(p + ldm::kPartStart);
    const auto volOffset = rec.be64(p + ldm::kPartVolumeOffset);
    if (!start || !volOffset || *volOffset != 0)
        return std::nullopt;
    const auto size = fieldAt(rec, p + ldm::kPartFields);
    if (!size)
        return std::nullopt;
    const auto parent = fieldAt(rec, size->at + size->len);
    if (!parent)
        return std::nullopt;
    const auto disk = fieldAt(rec, parent->at + parent->len);
    if (!disk)
        return std::nullopt;
    const size_t diskAt = disk->at;
    const size_t diskEnd = disk->at + disk->len;
    if (rec.u8(diskEnd).value_or(1) != 0)
        return std::nullopt;
    return Volume{*start, std::vector<uint8_t>(rec.data() + diskAt, rec.data() + diskEnd)};
}

void addVolumes(Group& g, const uint8_t* base, const InFoDisk& entry)
{
    size_t lastDisk = 0;
    int v = 0;
    for (size_t at : g.partitions) {
        if (v >= KX_LDM_MAX_VOLUMES)
            break;
        const auto vol = parseVolume(kx::ByteView(base + at, ldm::kRecordSize));
        if (!vol)
            continue;
        for (size_t i = 0; i < KX_LDM_MAX_DISKS; ++i)
            if (!g.objectIds[i].empty() && g.objectIds[i] == vol->diskId) {
                lastDisk = i;
                break;
            }
        const GPT_INFO& r = g.disks[lastDisk];
        Physics_Device_Struct* dev = deviceOf(r.node);
        if (!dev)
            continue;
        const auto bytes = kx::checkedMul(vol->start, uint64_t{static_cast<uint32_t>(dev->sector_size)});
        const auto start = bytes ? kx::checkedAdd(*bytes, r.data_offset) : std::nullopt;
        if (!start)
            continue;
        OffsetArry[v] = *start;
        _Gindx = v;
        addPartition(Full_Part_Struct(r.node, &entry));
        ++v;
    }
}

void claimGroup(_Device_List* node, uint32_t diskCount)
{
    uint32_t marked = 0;
    for (_Device_List* n = node; n && marked < diskCount; n = n->next, ++marked)
        if (Physics_Device_Struct* dev = deviceOf(n))
            dev->claimed = 1;
}

int parseGroup(_Device_List* node, const InFoDisk& entry, bool gpt)
{
    Physics_Device_Struct* dev = deviceOf(node);
    auto group = std::make_unique<Group>();
    std::memset(DiskGUID, 0, sizeof DiskGUID);
    std::memset(OffsetArry, 0, sizeof OffsetArry);
    std::unique_ptr<uint8_t, FreeDeleter> buffer(MALLOC(ldm::kDatabaseSize));
    LDMaddr = buffer.get();
    GPT_INFO& self = group->disks[0];
    if (gpt) {
        if (!Init_GTP_DataOffset(node, &self))
            return 1;
    } else {
        self.ldm_offset = dev->size >= ldm::kDatabaseSize ? dev->size - ldm::kDatabaseSize : UINT64_MAX;
        self.data_offset = uint64_t{ldm::kMbrDataSectors} * static_cast<uint32_t>(dev->sector_size);
    }
    self.node = node;
    if (self.ldm_offset == UINT64_MAX || !readFully(dev, buffer.get(), ldm::kDatabaseSize, self.ldm_offset))
        return 0;
    walkDatabase(*group, node, buffer.get());
    orderByIndex(*group);
    addVolumes(*group, buffer.get(), entry);
    _Gindx = -1;
    claimGroup(node, group->diskCount);
    return 1;
}

}  // namespace
}  // namespace kx::dunmarrow::tables

using namespace kx::dunmarrow::tables;

extern "C" {

KX_EXPORT int News_Disk(_Device_List* node, const InFoDisk* entry, bool gpt)
{
    Physics_Device_Struct* dev = deviceOf(node);
    if (!dev || !entry || !isTableSectorSize(dev->sector_size))
        return 0;
    // The database is walked in 512-byte steps of a 512-byte-sector disk; a
    // disk of larger sectors still has its GPT read.
    if (dev->sector_size > static_cast<int32_t>(kTableSectorSize)) {
        if (!gpt)
            return 0;
        GPT_INFO self{};
        try {
            Init_GTP_DataOffset(node, &self);
        } catch (...) {
        }
        return 1;
    }
    int result = 0;
    try {
        result = parseGroup(node, *entry, gpt);
    } catch (...) {
    }
    // The buffer is gone; nothing may point into it any more.
    LDMaddr = nullptr;
    _Gindx = -1;
    std::memset(DiskGUID, 0, sizeof DiskGUID);
    return result;
}

KX_EXPORT uint64_t Get_NewsPartition_Offset(void)
{
    if (_Gindx < 0 || _Gindx >= KX_LDM_MAX_VOLUMES)
        return UINT64_MAX;
    return OffsetArry[_Gindx];
}

KX_EXPORT bool Get_GPT_GUID(_Device_List* node, GPT_INFO* info)
{
    Physics_Device_Struct* dev = deviceOf(node);
    if (!dev || !info)
        return false;
    try {
        std::vector<uint8_t> db(ldm::kDatabaseSize);
        if (!readFully(dev, db.data(), ldm::kDatabaseSize, info->ldm_offset))
            return false;
        for (size_t at = 0; at + ldm::kStep <= db.size(); at += ldm::kStep) {
            const kx::ByteView step(db.data() + at, ldm::kStep);
            if (step.le32(0).value_or(0) != 0 && step.equals(0, ldm::kPrivHead)) {
                copyGuid(*info, step);
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}

KX_EXPORT uint32_t CONVERSION32(uint32_t value)
{
    return __builtin_bswap32(value);
}

KX_EXPORT uint16_t CONVERSION16(uint16_t value)
{
    return __builtin_bswap16(value);
}

}  // extern "C"
