#include "kx/layout/ntfs.h"

#include "kx/checked.h"

namespace kx::ntfs {

std::optional<uint32_t> decodeRecordSize(int8_t c, uint32_t clusterSize)
{
    uint64_t size = 0;
    if (c <= 0) {
        const auto s = checkedShift(static_cast<uint32_t>(-static_cast<int32_t>(c)));
        if (!s)
            return std::nullopt;
        size = *s;
    } else {
        size = static_cast<uint64_t>(c) * clusterSize;
    }
    if (!isPowerOfTwo(size) || size < rec::kMinRecordSize || size > rec::kMaxRecordSize)
        return std::nullopt;
    return static_cast<uint32_t>(size);
}

namespace {

std::optional<uint32_t> sectorsPerCluster(uint8_t raw)
{
    if (raw == 0)
        return std::nullopt;
    if (raw <= boot::kLargeClusterMark)
        return isPowerOfTwo(raw) ? std::optional<uint32_t>(raw) : std::nullopt;
    // Newer formats store 2^(256 - raw) for clusters above 64 KiB.
    const auto s = checkedShift(256u - raw);
    if (!s || *s > boot::kMaxClusterSize)
        return std::nullopt;
    return static_cast<uint32_t>(*s);
}

}  // namespace

namespace {

BootResult refuse(BootReject reason)
{
    BootResult r;
    r.reason = reason;
    return r;
}

}  // namespace

BootResult parseNtfsBoot(ByteView b)
{
    if (b.size() < boot::kSize)
        return refuse(BootReject::Short);
    if (!b.equals(boot::kOemId, boot::kOemNtfs))
        return refuse(BootReject::NotNtfs);
    BootResult r;
    Geometry& g = r.geometry;
    g.sectorSize = *b.le16(boot::kBytesPerSector);
    if (!isPowerOfTwo(g.sectorSize) || g.sectorSize < boot::kMinSectorSize || g.sectorSize > boot::kMaxSectorSize)
        return refuse(BootReject::SectorSize);
    const auto spc = sectorsPerCluster(*b.u8(boot::kSectorsPerCluster));
    if (!spc)
        return refuse(BootReject::ClusterSize);
    const uint64_t cluster = uint64_t{g.sectorSize} * *spc;
    if (cluster > boot::kMaxClusterSize)
        return refuse(BootReject::ClusterSize);
    g.clusterSize = static_cast<uint32_t>(cluster);
    const auto recSize = decodeRecordSize(static_cast<int8_t>(*b.u8(boot::kClustersPerRecord)), g.clusterSize);
    if (!recSize)
        return refuse(BootReject::RecordSize);
    const auto idxSize = decodeRecordSize(static_cast<int8_t>(*b.u8(boot::kClustersPerIndex)), g.clusterSize);
    if (!idxSize)
        return refuse(BootReject::IndexSize);
    g.recordSize = *recSize;
    g.indexSize = *idxSize;
    g.totalClusters = *b.le64(boot::kTotalSectors) / *spc;
    g.mftCluster = *b.le64(boot::kMftCluster);
    if (g.totalClusters == 0 || !checkedMul(g.totalClusters, g.clusterSize))
        return refuse(BootReject::TotalClusters);
    if (g.mftCluster >= g.totalClusters)
        return refuse(BootReject::MftOutside);
    return r;
}

const char* rejectName(BootReject r)
{
    switch (r) {
    case BootReject::None: return "none";
    case BootReject::Short: return "boot sector shorter than 512 bytes";
    case BootReject::NotNtfs: return "no NTFS name at byte 3";
    case BootReject::SectorSize: return "bytes per sector not a power of two from 256 to 4096";
    case BootReject::ClusterSize: return "cluster size not a power of two up to 2 MiB";
    case BootReject::RecordSize: return "MFT record size not a power of two from 512 to 64 KiB";
    case BootReject::IndexSize: return "index block size not a power of two from 512 to 64 KiB";
    case BootReject::TotalClusters: return "total clusters 0 or past 64 bits of bytes";
    case BootReject::MftOutside: return "MFT starts past the volume";
    }
    return "unknown";
}

}  // namespace kx::ntfs
