#include "kx/layout/fat.h"

#include "kx/checked.h"

namespace kx::fat {

BpbResult parseBpb(ByteView b)
{
    BpbResult r;
    BpbGeometry& g = r.geometry;
    if (b.size() < bpb::kMinSize) {
        r.reason = BpbReject::Short;
        return r;
    }
    g.bytesPerSector = *b.le(bpb::kBytesPerSector);
    g.sectorsPerCluster = *b.le(bpb::kSectorsPerCluster);
    g.reservedSectors = *b.le(bpb::kReservedSectors);
    g.fats = *b.le(bpb::kNumberOfFats);
    g.rootEntries = *b.le(bpb::kRootEntries);
    g.media = *b.le(bpb::kMedia);
    g.totalSectors16 = *b.le(bpb::kTotalSectors16);
    g.totalSectors = g.totalSectors16 ? g.totalSectors16 : *b.le(bpb::kTotalSectors32);
    g.fatLength16 = *b.le(bpb::kFatLength16);
    g.fatLength = g.fatLength16 ? g.fatLength16 : *b.le(bpb::kFatLength32);
    g.rootCluster = *b.le(bpb::kRootCluster);
    g.extendedFlags = *b.le(bpb::kExtendedFlags);
    if (!isPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < bpb::kMinSectorSize
        || g.bytesPerSector > bpb::kMaxSectorSize)
        r.reason = BpbReject::SectorSize;
    else if (!isPowerOfTwo(g.sectorsPerCluster) || g.sectorsPerCluster > bpb::kMaxSectorsPerCluster)
        r.reason = BpbReject::ClusterSize;
    else if (g.fats == 0)
        r.reason = BpbReject::NoFats;
    else if (g.totalSectors == 0)
        r.reason = BpbReject::NoTotal;
    if (!r.ok())
        return r;
    // Every term is at most 32 bits wide: the sums cannot overflow 64 bits.
    g.rootDirSectors = (uint64_t{g.rootEntries} * dirent::kSize + g.bytesPerSector - 1) / g.bytesPerSector;
    g.dataStart = uint64_t{g.reservedSectors} + uint64_t{g.fats} * g.fatLength + g.rootDirSectors;
    if (g.dataStart > g.totalSectors) {
        r.reason = BpbReject::AreasPastTotal;
        return r;
    }
    g.clusters = (g.totalSectors - g.dataStart) / g.sectorsPerCluster;
    g.kind = g.clusters <= bpb::kMaxFat12Clusters   ? FatKind::Fat12
             : g.clusters <= bpb::kMaxFat16Clusters ? FatKind::Fat16
                                                    : FatKind::Fat32;
    return r;
}

const char* rejectName(BpbReject r)
{
    switch (r) {
    case BpbReject::None: return "none";
    case BpbReject::Short: return "boot sector shorter than the BPB";
    case BpbReject::SectorSize: return "bytes per sector not a power of two from 512 to 4096";
    case BpbReject::ClusterSize: return "sectors per cluster not a power of two up to 128";
    case BpbReject::NoFats: return "no FAT";
    case BpbReject::NoTotal: return "total sectors 0";
    case BpbReject::AreasPastTotal: return "reserved, FAT and root areas end past the total";
    }
    return "unknown";
}

}  // namespace kx::fat
