// Implementation notes: FAT12/16/32 recogniser and labels, over the shared BPB
// parser (kx/layout/fat.h). The FAT kind follows only from the cluster count
// (4084 / 65524 boundaries); every derived value (data sectors, root-folder
// offset) is checked before it is used, so a damaged boot sector gives a
// refusal, never a huge read.
#include <cstdlib>
#include <cstring>

#include "kx/layout/fat.h"
#include "recognise_internal.h"

using namespace kx::dunmarrow::recognise;

namespace {

namespace bpb = kx::fat::bpb;
namespace dirent = kx::fat::dirent;
using kx::fat::FatKind;

// Entries looked at in the root folder's first cluster, per sector of the cluster.
constexpr uint32_t kLabelEntriesPerSector = 16;
constexpr uint32_t kFat12MaxFatLength = 256;
constexpr uint32_t kMaxFatCount = 2;

using FatGeometry = kx::fat::BpbGeometry;

// The shared BPB rules, then this recogniser's: boot signature, jump, at most
// two FATs, the device's own sector size and a known media byte. False when
// the boot sector cannot be a FAT boot sector on this device.
bool parseGeometry(kx::ByteView b, uint32_t deviceSectorSize, FatGeometry& g)
{
    const auto sig = b.le(bpb::kSignature);
    const auto jump = b.le(bpb::kJump);
    const auto nop = b.le(bpb::kJumpNop);
    if (!sig || !jump || !nop || *sig != bpb::kSignatureValue)
        return false;
    if (!(*jump == bpb::kJumpNear || (*jump == bpb::kJumpShort && *nop == bpb::kNop)))
        return false;
    const kx::fat::BpbResult r = kx::fat::parseBpb(b);
    if (!r.ok()) {
        Diagnostic(DIAGNOSTIC_DEBUG, "Dunmarrow", "FAT boot sector refused: %s", kx::fat::rejectName(r.reason));
        return false;
    }
    g = r.geometry;
    // A volume made with larger sectors than its disk's (a 4096-byte-sector
    // disk imaged, a volume made for one) is read in its own sectors, which
    // the disk's address; smaller ones cannot be.
    if (g.fats > kMaxFatCount || deviceSectorSize == 0 || g.bytesPerSector < deviceSectorSize
        || g.bytesPerSector % deviceSectorSize != 0) {
        Diagnostic(DIAGNOSTIC_DEBUG, "Dunmarrow", "FAT boot sector refused: %u FATs (at most %u), %u bytes per sector on a %u-byte device",
                   g.fats, kMaxFatCount, g.bytesPerSector, deviceSectorSize);
        return false;
    }
    if (g.media != bpb::kMediaRemovable && g.media < bpb::kMediaFixedLow) {
        Diagnostic(DIAGNOSTIC_DEBUG, "Dunmarrow", "FAT boot sector refused: media byte 0x%02X", g.media);
        return false;
    }
    return true;
}

// The kind-specific rules; 0 when refused.
int classify(const FatGeometry& g)
{
    const uint64_t bps = g.bytesPerSector;
    uint64_t needed = 0;
    int type = 0;
    if (g.kind == FatKind::Fat12) {
        if (g.rootEntries == 0 || g.rootEntries % bpb::kRootEntryMultiple || g.fatLength16 < 1
            || g.fatLength16 > kFat12MaxFatLength)
            return 0;
        needed = ((g.clusters + (2 * bps) / 3) * 3 + 3) / 2 / bps - 1;
        type = FS_FAT12;
    } else if (g.kind == FatKind::Fat16) {
        if (g.fatLength16 == 0 || g.rootEntries == 0 || g.rootEntries % bpb::kRootEntryMultiple)
            return 0;
        needed = ((g.clusters + bps / 2) * 2 + 2) / bps - 1;
        type = FS_FAT16;
    } else {
        if (g.totalSectors16 != 0 || g.rootEntries != 0 || g.rootCluster < bpb::kFirstDataCluster
            || g.rootCluster >= g.clusters + bpb::kFirstDataCluster)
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
        const auto entry = cluster.sub(uint64_t{i} * dirent::kSize, dirent::kSize);
        if (!entry)
            break;
        const uint8_t first = entry->u8(0).value_or(dirent::kEndOfFolder);
        const uint8_t attr = entry->le(dirent::kAttributes).value_or(0);
        if ((attr & dirent::kAttrLongName) != dirent::kAttrLongName && (attr & dirent::kAttrVolumeLabel)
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
    if (b.le(bpb::kExtBootSignature16).value_or(0) == bpb::kExtBootSignature)
        setCheckedLabel(part, *b.sub(bpb::kLabel16, bpb::kLabelLength));
}

uint32_t fatProbeLength(const Physics_Device_Struct* dev)
{
    return 2 * sectorSize(dev);
}

// Two sectors of the volume's own size (its boot sector already accepted).
uint32_t fatProbeLength(const uint8_t* boot)
{
    const kx::fat::BpbResult r = kx::fat::parseBpb(kx::ByteView(boot, kDefaultSectorSize));
    return r.ok() ? 2 * r.geometry.bytesPerSector : 0;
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
    const uint32_t spc = b.le(bpb::kSectorsPerCluster).value_or(0);
    const uint32_t ss = sectorSize(dev);
    if (dev && ss && spc >= 1 && spc <= bpb::kMaxSectorsPerCluster) {
        const uint64_t reserved = b.le(bpb::kReservedSectors).value_or(0);
        const uint64_t fats = b.le(bpb::kNumberOfFats).value_or(0);
        const uint64_t fatLength = b.le(bpb::kFatLength32).value_or(0);
        const uint64_t root = b.le(bpb::kRootCluster).value_or(0);
        // Everything here is at most 32 bits wide times small factors: no 64-bit overflow.
        if (root >= bpb::kFirstDataCluster) {
            const uint64_t sector = reserved + fats * fatLength + spc * (root - bpb::kFirstDataCluster);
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
    auto* dev = node ? static_cast<Physics_Device_Struct*>(node->record) : nullptr;
    if (!dev || fatProbeLength(dev) == 0)
        return kRefuse;
    const int verdict = runCheck(node, part, 0, fatProbeLength(dev), testFat, setFatInfo);
    if (verdict != kAccept || !part->probe)
        return verdict;
    // The probe holds the volume's first two sectors in its own sector size.
    const uint32_t own = fatProbeLength(part->probe);
    if (own <= fatProbeLength(dev))
        return kAccept;
    uint8_t* block = MALLOC(own);
    if (!readPartition(dev, part, 0, block, own)) {
        std::free(block);
        dropProbe(part, nullptr);
        return kRefuse;
    }
    adoptProbe(part, block);
    return kAccept;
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
