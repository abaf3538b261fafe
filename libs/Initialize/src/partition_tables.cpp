// Implementation notes: entry points of the partition-table parsers and the
// record builder shared by all of them. A partition record is built from an
// in-memory entry, recognised, sized from its probe block and then bound to
// the device record it is read through: a listed device holding the same
// first bytes, the disk itself, or a private copy of the disk's record.
// Nothing here fails loudly: an unreadable or damaged table just adds less;
// each listed partition is said at debug level.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Dunmarrow/partition_tables.h"
#include "Dunmarrow/recognise.h"
#include "kx/checked.h"
#include "partition_tables_internal.h"
#include "recognise_internal.h"
#include "kx/partition_read.h"
#include "kx/layout/ext.h"
#include "kx/layout/fat.h"
#include "kx/layout/hfsplus.h"
#include "kx/layout/ntfs.h"

namespace kx::dunmarrow::tables {
namespace {

constexpr std::string_view kAppleDriverMagic{"ER"};
constexpr size_t kDiskTypeProbeBytes = 1024;
constexpr int kDiskTypeUnknown = 255;
constexpr int kDiskTypeApple = 1;
constexpr int kDiskTypeGpt = 2;
constexpr int kDiskTypeDynamic = 3;
constexpr int kDiskTypeMbr = 0;

// Device matching: one walk plus this many re-reads of the probe bytes.
constexpr int kMatchWalks = 33;
constexpr uint32_t kSuperblockOffset = 1024;
constexpr uint32_t kSuperblockCompare = 1024;
constexpr uint32_t kHfsCompare = 512;
// The logical block size of a recognised optical volume is kept here in its probe block.
constexpr size_t kIsoBlockSizeSlot = 1395;
constexpr size_t kIsoProbeBytes = 2048;
// The marker of a node that must be read through its disk (see Full_Part_Struct).
_Device_List* const kDiskReadMarker = reinterpret_cast<_Device_List*>(~uintptr_t{0});

namespace ntfs = kx::ntfs::boot;
namespace exfat {
constexpr size_t kVolumeLength = 72;
}
namespace ext = kx::ext::sb;
namespace mdb = kx::dunmarrow::recognise::mdb;

// Size, compare length and probe position of a recognised partition.
struct Sizing {
    uint64_t size = 0;
    uint32_t compareLength = 0;
    uint32_t probeOffset = 0;
    size_t probeBytes = 0;  // what the recogniser keeps
};

uint64_t mulOrZero(uint64_t a, uint64_t b)
{
    return kx::checkedMul(a, b).value_or(0);
}

// The sector size an NTFS boot sector states, when it is one the volume can
// have; otherwise the disk's.
uint32_t ntfsSectorSize(kx::ByteView boot, uint32_t ss)
{
    const uint32_t own = boot.le(ntfs::kBytesPerSector).value_or(0);
    return own >= ss && own <= ntfs::kMaxSectorSize && kx::isPowerOfTwo(own) ? own : ss;
}

// FAT and NTFS count their size in their own sectors, which may be larger
// than the disk's (a 4096-byte-sector volume on an image): sized in the disk's,
// such a volume would be listed at an eighth of its size and read short.
Sizing sizeFromProbe(const Partiton_Struct* part, uint32_t ss)
{
    Sizing s;
    const kx::ByteView probe(part->probe, kTableSectorSize);
    switch (part->type) {
    case FS_FAT12: case FS_FAT16: case FS_FAT32: {
        const kx::fat::BpbResult bpb = kx::fat::parseBpb(probe);
        s = {bpb.ok() ? mulOrZero(bpb.geometry.totalSectors, bpb.geometry.bytesPerSector) : 0, ss, 0,
             2 * size_t{ss}};
        break;
    }
    case FS_NTFS: {
        const uint64_t total = probe.le(ntfs::kTotalSectors).value_or(0);
        s = {total == UINT64_MAX ? 0 : mulOrZero(total + 1, ntfsSectorSize(probe, ss)), ss, 0, ss};
        break;
    }
    case FS_EXFAT:
        s = {mulOrZero(probe.le64(exfat::kVolumeLength).value_or(0), ss), ss, 0, ss};
        break;
    case FS_EXT2: case FS_EXT3: case FS_EXT4: {
        const uint64_t block = kx::ext::decodeBlockSize(probe.le(ext::kLogBlockSize).value_or(UINT32_MAX)).value_or(0);
        s = {mulOrZero(probe.le(ext::kBlockCount).value_or(0), block), kSuperblockCompare, kSuperblockOffset,
             2 * size_t{ss}};
        break;
    }
    case FS_HFS:
        s = {mulOrZero(probe.be16(mdb::kNmAlBlks).value_or(0), probe.be32(mdb::kAlBlkSiz).value_or(0)),
             kHfsCompare, kSuperblockOffset, kTableSectorSize};
        break;
    case FS_HFSPLUS: case FS_HFSX: {
        const kx::hfsplus::HeaderResult h = kx::hfsplus::parseHfsPlusHeader(probe);
        s = {h.ok() ? mulOrZero(h.geometry.blockSize, h.geometry.totalBlocks) : 0, kHfsCompare, kSuperblockOffset,
             kTableSectorSize};
        break;
    }
    default:
        break;
    }
    if (s.compareLength > s.probeBytes)
        s.compareLength = static_cast<uint32_t>(s.probeBytes);
    return s;
}

std::string sysText(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// Whether `dev` is, by identity, the partition of `disk` that starts at
// `start`: a block device the kernel lists as a partition of that disk at
// that place. Equal bytes alone prove nothing: an image file or another disk
// holding a copy of the same volume is a disk of its own.
bool isPartitionOf(const Physics_Device_Struct* dev, const Physics_Device_Struct* disk, uint64_t start)
{
    struct stat sp {}, sd {};
    if (dev->fd < 0 || disk->fd < 0 || fstat(dev->fd, &sp) != 0 || fstat(disk->fd, &sd) != 0 ||
        !S_ISBLK(sp.st_mode) || !S_ISBLK(sd.st_mode))
        return false;
    const std::string sys =
        "/sys/dev/block/" + std::to_string(major(sp.st_rdev)) + ":" + std::to_string(minor(sp.st_rdev)) + "/";
    if (sysText(sys + "partition").empty())
        return false;
    const std::string parent = std::to_string(major(sd.st_rdev)) + ":" + std::to_string(minor(sd.st_rdev));
    if (sysText(sys + "../dev") != parent)
        return false;
    constexpr uint64_t kSysSector = 512;  // sysfs counts 512-byte sectors
    const std::string first = sysText(sys + "start");
    return !first.empty() && std::strtoull(first.c_str(), nullptr, 10) * kSysSector == start;
}

// One walk over the listed devices from `from` onward for the partition's
// own device whose first bytes equal `want`; optical devices met on the way
// are claimed and passed.
Physics_Device_Struct* findMatchingDevice(_Device_List* from, const Physics_Device_Struct* disk, uint64_t start,
                                          const std::vector<uint8_t>& want)
{
    std::vector<uint8_t> got(want.size());
    for (_Device_List* n = from; n; n = n->next) {
        Physics_Device_Struct* dev = deviceOf(n);
        if (!dev || dev->claimed)
            continue;
        if (dev->device_kind == kDeviceKindOptical) {
            dev->claimed = 1;
            continue;
        }
        if (isPartitionOf(dev, disk, start) && readFully(dev, got.data(), static_cast<uint32_t>(got.size()), 0) &&
            got == want)
            return dev;
    }
    return nullptr;
}

void bindPrivateCopy(Partiton_Struct* part, const Physics_Device_Struct* disk)
{
    auto* copy = reinterpret_cast<Physics_Device_Struct*>(MALLOC(sizeof(Physics_Device_Struct)));
    std::memcpy(copy, disk, sizeof *copy);
    copy->partition = part;
    part->device = copy;
    part->link = PARTITION_LINK_PRIVATE;
}

// Steps 6 to 8 of the record builder: the device the partition is read through.
void bindDevice(_Device_List* node, Partiton_Struct* part, const Sizing& s)
{
    Physics_Device_Struct* disk = deviceOf(node);
    if (s.compareLength > 0) {
        std::vector<uint8_t> want(part->probe, part->probe + s.compareLength);
        for (int walk = 0; walk < kMatchWalks; ++walk) {
            if (walk > 0 && !readFully(disk, want.data(), s.compareLength, part->start + s.probeOffset))
                break;
            if (Physics_Device_Struct* dev = findMatchingDevice(node, disk, part->start, want)) {
                dev->claimed = 1;
                if (dev->size > 0 && part->size > dev->size)
                    part->size = dev->size;
                if (dev->size != part->size)
                    dev->size = part->size;
                part->device = dev;
                part->link = static_cast<uint8_t>(dev->vendor_model[4]);
                return;
            }
        }
    }
    bindPrivateCopy(part, disk);
}

// Optical volumes are read through the disk itself, which they fill.
bool finishOptical(_Device_List* node, Partiton_Struct* part)
{
    Physics_Device_Struct* disk = deviceOf(node);
    if (disk->device_kind != kDeviceKindOptical)
        return false;
    part->size = disk->size;
    kx::MutableByteView(part->probe, kIsoProbeBytes).putLe32(kIsoBlockSizeSlot, static_cast<uint32_t>(disk->sector_size));
    part->device = disk;
    disk->claimed = 1;
    part->link = static_cast<uint8_t>(disk->vendor_model[4]);
    return true;
}

// A header may claim more than its disk or its table slot holds (one changed
// field makes a 4 MiB volume terabytes): the partition never reaches past
// either, so no reader walks the claimed size.
uint64_t clampToHolder(uint64_t size, uint64_t start, const Physics_Device_Struct* disk, const InFoDisk& entry,
                       uint32_t ss)
{
    if (disk->size > 0)
        size = start >= disk->size ? 0 : std::min(size, disk->size - start);
    const bool tableSlot = entry.kind != kind::kWholeDisk && entry.kind != kind::kDynamicDisk
        && entry.kind != kind::kGptProtective && entry.sector_count != 0 && entry.sector_count != UINT32_MAX;
    if (tableSlot)
        size = std::min(size, mulOrZero(entry.sector_count, ss));
    return size;
}

bool runChecks(_Device_List* node, Partiton_Struct* part, std::initializer_list<Check> checks)
{
    for (Check c : checks) {
        if (c(node, part) == 0 && part->probe)
            return true;
        std::free(part->probe);
        part->probe = nullptr;
    }
    return false;
}

// Every recogniser a table slot may be tried with, in the order a slot whose
// type names none of them tries them.
constexpr Check kSlotChecks[] = {check_FAT, check_NTFS, check_EXFAT, check_EXT, check_HFSP, check_HFS};

// A slot's type only names the recogniser to try first: fdisk's default type
// is Linux and mkfs never changes it, so a FAT or NTFS volume often sits in a
// slot typed for another. Those the type named have already refused.
bool runOtherChecks(_Device_List* node, Partiton_Struct* part, std::initializer_list<Check> named)
{
    for (Check c : kSlotChecks) {
        if (std::find(named.begin(), named.end(), c) != named.end())
            continue;
        if (runChecks(node, part, {c}))
            return true;
    }
    return false;
}

// The recognisers a kind names, tried first; dynamic-disk, whole-disk and
// optical entries keep theirs alone.
bool runNamedThenOthers(_Device_List* node, Partiton_Struct* part, std::initializer_list<Check> named)
{
    return runChecks(node, part, named) || runOtherChecks(node, part, named);
}

Partiton_Struct* buildRecord(_Device_List* node, const InFoDisk& entry)
{
    Physics_Device_Struct* disk = deviceOf(node);
    const uint32_t ss = static_cast<uint32_t>(disk->sector_size);
    auto* part = reinterpret_cast<Partiton_Struct*>(MALLOC(sizeof(Partiton_Struct)));
    if (entry.kind == kind::kDynamicDisk || entry.kind == kind::kGptProtective) {
        part->boot = 0;
        part->start = Get_NewsPartition_Offset();
    } else {
        part->boot = entry.status == mbr::kBootStatus ? 1 : 0;
        part->start = mulOrZero(entryStart(entry), ss);
    }
    if (Get_Part_Type(node, &entry, part) != 0 || !part->probe) {
        releasePartition(part);
        return nullptr;
    }
    part->device_number = disk->device_number;
    if (part->type == FS_ISO9660) {
        if (finishOptical(node, part))
            return part;
        releasePartition(part);
        return nullptr;
    }
    const Sizing s = sizeFromProbe(part, ss);
    part->size = clampToHolder(s.size, part->start, disk, entry, ss);
    if (part->size == 0) {
        releasePartition(part);
        return nullptr;
    }
    if (entry.kind == kind::kWholeDisk || node->prev == kDiskReadMarker) {
        part->device = disk;
        part->link = PARTITION_LINK_DISK;
        return part;
    }
    bindDevice(node, part, s);
    return part;
}

int diskParType(Physics_Device_Struct* dev, int* error, uint8_t* buffer)
{
    std::vector<uint8_t> own;
    if (!buffer) {
        own.resize(kDiskTypeProbeBytes);
        buffer = own.data();
    }
    if (!readFully(dev, buffer, kDiskTypeProbeBytes, 0)) {
        if (error)
            *error = 1;
        return kDiskTypeUnknown;
    }
    const kx::ByteView view(buffer, kDiskTypeProbeBytes);
    if (view.equals(0, kAppleDriverMagic))
        return kDiskTypeApple;
    for (size_t i = 0; i < mbr::kEntryCount; ++i) {
        const InFoDisk e = parseEntry(view, i);
        if (e.kind == kind::kGptProtective)
            return kDiskTypeGpt;
        if (e.kind == kind::kDynamicDisk)
            return kDiskTypeDynamic;
    }
    return hasSignature(view) ? kDiskTypeMbr : kDiskTypeUnknown;
}

}  // namespace

namespace kind {
bool isData(uint8_t k)
{
    switch (k) {
    case kFat12: case kFat16Small: case kFat16: case kNtfs: case kFat32: case kFat32Lba: case kFat16Lba:
    case kHiddenFat12: case kHiddenFat16Small: case kHiddenFat16: case kHiddenNtfs: case kHiddenFat32:
    case kHiddenFat32Lba: case kHiddenFat16Lba: case kLinux: case kApple: case kOptical:
        return true;
    default:
        return false;
    }
}
bool isExtended(uint8_t k)
{
    return k == kExtended || k == kExtendedLba || k == kLinuxExtended;
}
bool isVolumeSlot(uint8_t k)
{
    return k != kEmpty && !isExtended(k) && k != kDynamicDisk && k != kGptProtective && k != kWholeDisk;
}
}  // namespace kind

bool isTableSectorSize(int32_t ss)
{
    // Disks come in these two; 2048 is an optical drive's, whose hybrid
    // tables count 512-byte sectors: it keeps to no partitions.
    return ss == static_cast<int32_t>(kTableSectorSize) || ss == static_cast<int32_t>(kLargeTableSectorSize);
}

bool readFully(Physics_Device_Struct* dev, void* dst, uint32_t length, uint64_t offset)
{
    if (!dev || !dev->ops || !dev->ops->read || length == 0)
        return false;
    const auto read = [dev](uint8_t* d, uint32_t n, uint64_t at) { return dev->ops->read(dev, d, n, at); };
    return kx::readAll(read, static_cast<uint8_t*>(dst), length, offset).complete();
}

uint64_t entryStart(const InFoDisk& e)
{
    return e.start_sector64 != 0 ? e.start_sector64 : e.start_sector;
}

InFoDisk parseEntry(kx::ByteView sector, size_t index)
{
    InFoDisk e{};
    const auto raw = sector.sub(mbr::kEntriesOffset + index * mbr::kEntrySize, mbr::kEntrySize);
    if (!raw)
        return e;
    e.status = raw->le(mbr::kStatus).value_or(0);
    e.kind = raw->le(mbr::kKind).value_or(0);
    std::memcpy(e.chs_start, raw->data() + mbr::kChsStart, mbr::kChsWidth);
    std::memcpy(e.chs_end, raw->data() + mbr::kChsEnd, mbr::kChsWidth);
    e.start_sector = raw->le(mbr::kStartSector).value_or(0);
    e.sector_count = raw->le(mbr::kSectorCount).value_or(0);
    return e;
}

InFoDisk makeEntry(uint8_t k, uint64_t startSector)
{
    InFoDisk e{};
    e.kind = k;
    e.start_sector = static_cast<uint32_t>(startSector);
    e.start_sector64 = startSector;
    e.sector_count = UINT32_MAX;
    return e;
}

bool hasSignature(kx::ByteView sector)
{
    return sector.le(mbr::kSignature).value_or(0) == mbr::kSignatureValue;
}

void releasePartition(Partiton_Struct* part)
{
    if (!part)
        return;
    if (part->link == PARTITION_LINK_PRIVATE && part->device && part->device->partition == part)
        std::free(part->device);
    Free_Par(part);
}

void addPartition(Partiton_Struct* part)
{
    if (!part)
        return;
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next) {
        const auto* p = static_cast<const Partiton_Struct*>(n->record);
        if (p->start == part->start && p->type == part->type && p->size == part->size && p->link == part->link
            && p->device_number == part->device_number) {
            releasePartition(part);
            return;
        }
    }
    Diagnostic(DIAGNOSTIC_DEBUG, "Dunmarrow", "partition dev %u type %d start %llu size %llu label '%s'",
               part->device_number, part->type, static_cast<unsigned long long>(part->start),
               static_cast<unsigned long long>(part->size), part->label);
    if (!Add_Partition_List(part))
        releasePartition(part);
}

}  // namespace kx::dunmarrow::tables

using namespace kx::dunmarrow::tables;

extern "C" {

KX_EXPORT void FullPartitionBlock(void)
{
    try {
        clearTableNotes();
        for (_Device_List* n = GlobPointer; n; n = n->next) {
            Physics_Device_Struct* dev = deviceOf(n);
            if (!dev || dev->device_number == kReservedDeviceNumber || dev->claimed)
                continue;
            dev->claimed = 1;
            Get_Partiton_Data(n, 0);
        }
    } catch (...) {
    }
}

KX_EXPORT int Get_Partiton_Data(_Device_List* node, int)
{
    Physics_Device_Struct* dev = deviceOf(node);
    if (!dev)
        return 0;
    if (!isTableSectorSize(dev->sector_size)) {
        // Larger sectors than any table is read in: the user is told, not left with an empty disk.
        if (dev->sector_size > static_cast<int32_t>(kMaxTableSectorSize))
            noteLargeSectorTable(dev, static_cast<uint32_t>(dev->sector_size));
        return 0;
    }
    try {
        // The MBR or the Apple driver map: the first 512 bytes of the first sector.
        uint8_t sector[kTableSectorSize] = {};
        if (!readFully(dev, sector, sizeof sector, 0))
            return 0;
        if (kx::ByteView(sector, sizeof sector).equals(0, kAppleDriverMagic))
            Init_Part_mac(node);
        else
            Init_Part_i386(node, sector);
    } catch (...) {
    }
    return 0;
}

KX_EXPORT Partiton_Struct* Full_Part_Struct(_Device_List* node, const InFoDisk* entry)
{
    if (!deviceOf(node) || !entry)
        return nullptr;
    try {
        return buildRecord(node, *entry);
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT int Get_Part_Type(_Device_List* node, const InFoDisk* entry, Partiton_Struct* part)
{
    if (!deviceOf(node) || !entry || !part)
        return 1;
    bool ok = false;
    switch (entry->kind) {
    case kind::kNtfs: case kind::kHiddenNtfs:
        ok = runNamedThenOthers(node, part, {check_NTFS, check_EXFAT, check_EXT});
        break;
    case kind::kDynamicDisk: case kind::kGptProtective: case kind::kWholeDisk:
        ok = runChecks(node, part, {check_NTFS, check_FAT});
        break;
    case kind::kLinux:
        ok = runNamedThenOthers(node, part, {check_EXT});
        break;
    case kind::kApple:
        ok = runNamedThenOthers(node, part, {check_HFSP, check_HFS, check_FAT, check_NTFS, check_EXT, check_EXFAT});
        break;
    case kind::kOptical:
        ok = runChecks(node, part, {check_ISO});
        break;
    default:
        // A FAT kind names FAT and ext; a kind that names nothing tries them all.
        ok = kind::isData(entry->kind) ? runNamedThenOthers(node, part, {check_FAT, check_EXT})
                                       : runNamedThenOthers(node, part, {});
        break;
    }
    return ok ? 0 : 1;
}

KX_EXPORT int _Is_DiskParType(Physics_Device_Struct* dev, int* error, uint8_t* buffer1024)
{
    if (!dev || !dev->ops) {
        if (error)
            *error = 1;
        return kDiskTypeUnknown;
    }
    try {
        return diskParType(dev, error, buffer1024);
    } catch (...) {
        return kDiskTypeUnknown;
    }
}

KX_EXPORT uint8_t Judge_GTP(_Device_List* node)
{
    Physics_Device_Struct* dev = deviceOf(node);
    uint8_t sector[kTableSectorSize] = {};
    if (!dev || !readFully(dev, sector, kTableSectorSize, 0))
        return 0;
    return parseEntry(kx::ByteView(sector, sizeof sector), 0).kind;
}

}  // extern "C"
