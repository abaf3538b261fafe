// Implementation notes: FAT12/16/32 recogniser and labels. Offsets are those
// of the BIOS parameter block in Microsoft's published FAT layout. The FAT kind
// follows only from the cluster count (4084 / 65524 boundaries); every derived
// value (data sectors, root-folder offset) is checked before it is used, so a
// damaged boot sector gives a refusal, never a huge read.
#include <cstdlib>
#include <cstring>

#include "recognise_internal.h"

using namespace dunmarrow::recognise;

namespace {

namespace bpb {
constexpr size_t kJump = 0;
constexpr size_t kJumpNop = 2;
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kNumberOfFats = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kMedia = 21;
constexpr size_t kFatLength16 = 22;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kFatLength32 = 36;
constexpr size_t kExtBootSignature16 = 38;
constexpr size_t kLabel16 = 43;
constexpr size_t kRootCluster = 44;
constexpr size_t kLabel32 = 71;
constexpr size_t kLabelLength = 11;
}  // namespace bpb

constexpr uint8_t kJumpE9 = 0xE9;
constexpr uint8_t kJumpEB = 0xEB;
constexpr uint8_t kNop = 0x90;
constexpr uint8_t kMediaFixed = 0xF0;
constexpr uint8_t kMediaLowest = 0xF8;
constexpr uint8_t kExtBootSignature = 0x29;
constexpr uint64_t kMaxFat12Clusters = 4084;
constexpr uint64_t kMaxFat16Clusters = 65524;
constexpr uint32_t kFat12MaxFatLength = 256;
constexpr uint32_t kRootEntryMultiple = 16;
constexpr uint32_t kDirEntrySize = 32;
constexpr uint32_t kFirstDataCluster = 2;
constexpr uint32_t kMaxSectorsPerCluster = 128;
// Entries looked at in the root folder's first cluster, per sector of the cluster.
constexpr uint32_t kLabelEntriesPerSector = 16;

namespace dirent {
constexpr size_t kAttributes = 11;
constexpr uint8_t kAttrLongNameMask = 0x0F;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kEndOfFolder = 0x00;
}  // namespace dirent

bool isValidClusterSize(uint8_t spc)
{
    return spc != 0 && spc <= kMaxSectorsPerCluster && (spc & (spc - 1)) == 0;
}

struct FatGeometry {
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reserved = 0;
    uint32_t fats = 0;
    uint32_t rootEntries = 0;
    uint32_t fatLength16 = 0;
    uint64_t fatLength = 0;
    uint64_t totalSectors = 0;
    uint32_t totalSectors16 = 0;
    uint32_t rootCluster = 0;
    uint64_t clusters = 0;
};

// The six structural rules, then the geometry; false when the boot sector
// cannot be a FAT boot sector on this device.
bool parseGeometry(kx::ByteView b, uint32_t deviceSectorSize, FatGeometry& g)
{
    const auto sig = b.le16(kBootSignatureOffset);
    const auto jump = b.u8(bpb::kJump);
    const auto nop = b.u8(bpb::kJumpNop);
    const auto fats = b.u8(bpb::kNumberOfFats);
    const auto bps = b.le16(bpb::kBytesPerSector);
    const auto spc = b.u8(bpb::kSectorsPerCluster);
    const auto media = b.u8(bpb::kMedia);
    if (!sig || !jump || !nop || !fats || !bps || !spc || !media || *sig != kBootSignature)
        return false;
    if (!(*jump == kJumpE9 || (*jump == kJumpEB && *nop == kNop)))
        return false;
    if (*fats != 1 && *fats != 2)
        return false;
    if (deviceSectorSize == 0 || *bps != deviceSectorSize || !isValidClusterSize(*spc))
        return false;
    if (*media != kMediaFixed && *media < kMediaLowest)
        return false;
    g.bytesPerSector = *bps;
    g.sectorsPerCluster = *spc;
    g.fats = *fats;
    g.reserved = b.le16(bpb::kReservedSectors).value_or(0);
    g.rootEntries = b.le16(bpb::kRootEntries).value_or(0);
    g.fatLength16 = b.le16(bpb::kFatLength16).value_or(0);
    g.fatLength = g.fatLength16 ? g.fatLength16 : b.le32(bpb::kFatLength32).value_or(0);
    g.totalSectors16 = b.le16(bpb::kTotalSectors16).value_or(0);
    g.totalSectors = g.totalSectors16 ? g.totalSectors16 : b.le32(bpb::kTotalSectors32).value_or(0);
    g.rootCluster = b.le32(bpb::kRootCluster).value_or(0);
    // Data area = total - reserved - FATs - root folder; a boot sector whose
    // areas do not fit in its total holds no data area and is refused.
    const uint64_t rootSectors = (uint64_t{g.rootEntries} * kDirEntrySize + g.bytesPerSector - 1) / g.bytesPerSector;
    const uint64_t meta = uint64_t{g.reserved} + uint64_t{g.fats} * g.fatLength + rootSectors;
    if (meta > g.totalSectors)
        return false;
    g.clusters = (g.totalSectors - meta) / g.sectorsPerCluster;
    return true;
}

// The kind-specific rules; 0 when refused.
int classify(const FatGeometry& g)
{
    const uint64_t bps = g.bytesPerSector;
    uint64_t needed = 0;
    int type = 0;
    if (g.clusters <= kMaxFat12Clusters) {
        if (g.rootEntries == 0 || g.rootEntries % kRootEntryMultiple || g.fatLength16 < 1
            || g.fatLength16 > kFat12MaxFatLength)
            return 0;
        needed = ((g.clusters + (2 * bps) / 3) * 3 + 3) / 2 / bps - 1;
        type = FS_FAT12;
    } else if (g.clusters <= kMaxFat16Clusters) {
        if (g.fatLength16 == 0 || g.rootEntries == 0 || g.rootEntries % kRootEntryMultiple)
            return 0;
        needed = ((g.clusters + bps / 2) * 2 + 2) / bps - 1;
        type = FS_FAT16;
    } else {
        if (g.totalSectors16 != 0 || g.rootEntries != 0 || g.rootCluster < kFirstDataCluster
            || g.rootCluster >= g.clusters + kFirstDataCluster)
            return 0;
        needed = ((g.clusters + 2 + bps / 4) * 4 - 4) / bps;
        type = FS_FAT32;
    }
    return g.fatLength < needed ? 0 : type;
}

int testFat(Physics_Device_Struct* dev, const uint8_t* boot, Partiton_Struct* part)
{
    return test_FAT(dev, boot, part);
}

// Last live volume-label entry among the first entries of the root folder's
// first cluster; empty when there is none.
kx::ByteView findRootLabel(kx::ByteView cluster, uint32_t maxEntries)
{
    kx::ByteView found;
    for (uint32_t i = 0; i < maxEntries; ++i) {
        const auto entry = cluster.sub(uint64_t{i} * kDirEntrySize, kDirEntrySize);
        if (!entry)
            break;
        const uint8_t first = entry->u8(0).value_or(dirent::kEndOfFolder);
        const uint8_t attr = entry->u8(dirent::kAttributes).value_or(0);
        if ((attr & dirent::kAttrLongNameMask) != dirent::kAttrLongNameMask && (attr & dirent::kAttrVolumeLabel)
            && first != dirent::kDeleted && first != dirent::kEndOfFolder)
            found = *entry->sub(0, bpb::kLabelLength);
        if (first == dirent::kEndOfFolder)
            break;
    }
    return found;
}

void setFatInfo(Physics_Device_Struct* dev, const uint8_t* boot, Partiton_Struct* part)
{
    const kx::ByteView b(boot, kDefaultSectorSize);
    std::memset(part->label, 0, kLabelCapacity);
    if (part->type == FS_FAT32) {
        setFsName(part, "FAT32");
        fat32_set_part_name(dev, boot, part);
        return;
    }
    setFsName(part, part->type == FS_FAT12 ? "FAT12" : "FAT16");
    if (b.u8(bpb::kExtBootSignature16).value_or(0) == kExtBootSignature)
        setCheckedLabel(part, *b.sub(bpb::kLabel16, bpb::kLabelLength));
}

uint32_t fatProbeLength(const Physics_Device_Struct* dev)
{
    return 2 * sectorSize(dev);
}

}  // namespace

extern "C" {

KX_EXPORT int test_FAT(Physics_Device_Struct* dev, const uint8_t* boot, Partiton_Struct* part)
{
    if (!dev || !boot || !part)
        return kRefuse;
    // The boot sector is the first of the probe's sectors; only the first 512 bytes are examined.
    FatGeometry g;
    if (!parseGeometry(kx::ByteView(boot, kDefaultSectorSize), sectorSize(dev), g))
        return kRefuse;
    const int type = classify(g);
    if (type == 0)
        return kRefuse;
    if (part->size != 0 && part->size / g.bytesPerSector < g.totalSectors)
        return kRefuse;
    part->type = type;
    return kAccept;
}

KX_EXPORT void fat32_set_part_name(Physics_Device_Struct* dev, const uint8_t* boot, Partiton_Struct* part)
{
    if (!part)
        return;
    std::memset(part->label, 0, kLabelCapacity);
    if (!boot)
        return;
    const kx::ByteView b(boot, kDefaultSectorSize);
    const uint32_t spc = b.u8(bpb::kSectorsPerCluster).value_or(0);
    const uint32_t ss = sectorSize(dev);
    if (dev && ss && spc >= 1 && spc <= kMaxSectorsPerCluster) {
        const uint64_t reserved = b.le16(bpb::kReservedSectors).value_or(0);
        const uint64_t fats = b.u8(bpb::kNumberOfFats).value_or(0);
        const uint64_t fatLength = b.le32(bpb::kFatLength32).value_or(0);
        const uint64_t root = b.le32(bpb::kRootCluster).value_or(0);
        // Everything here is at most 32 bits wide times small factors: no 64-bit overflow.
        if (root >= kFirstDataCluster) {
            const uint64_t sector = reserved + fats * fatLength + spc * (root - kFirstDataCluster);
            const uint32_t len = spc * ss;
            uint8_t* cluster = MALLOC(len);
            if (readPartition(dev, part, sector * ss, cluster, len)) {
                const kx::ByteView label = findRootLabel(kx::ByteView(cluster, len), kLabelEntriesPerSector * spc);
                if (!label.empty())
                    setCheckedLabel(part, label);
            }
            std::free(cluster);
        }
    }
    if (part->label[0] == '\0')
        setCheckedLabel(part, *b.sub(bpb::kLabel32, bpb::kLabelLength));
}

KX_EXPORT int check_FAT(_Device_List* node, Partiton_Struct* part)
{
    const auto* dev = node ? static_cast<const Physics_Device_Struct*>(node->record) : nullptr;
    if (!dev || fatProbeLength(dev) == 0)
        return kRefuse;
    return runCheck(node, part, 0, fatProbeLength(dev), testFat, setFatInfo);
}

KX_EXPORT int __search_FAT(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return runSearch(dev, block, part, testFat, setFatInfo);
}

KX_EXPORT int search_FAT(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return __search_FAT(dev, block, part);
}

}  // extern "C"
