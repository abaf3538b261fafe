// Implementation notes: the boot-sector gate and the update sequence. The
// volume is refused unless every size derived from the boot sector is a power
// of two inside its range: later code divides by and multiplies with them.
#include "core.h"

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

Expected<Geometry> parseBootSector(ByteView b)
{
    if (b.size() < boot::kSize || !b.equals(3, "NTFS"))
        return Status::NotThisFs;
    Geometry g;
    g.sectorSize = *b.le16(boot::kBytesPerSector);
    if (!isPowerOfTwo(g.sectorSize) || g.sectorSize < boot::kMinSectorSize || g.sectorSize > boot::kMaxSectorSize)
        return Status::Corrupt;
    const auto spc = sectorsPerCluster(*b.u8(boot::kSectorsPerCluster));
    if (!spc)
        return Status::Corrupt;
    const uint64_t cluster = uint64_t{g.sectorSize} * *spc;
    if (cluster > boot::kMaxClusterSize)
        return Status::Corrupt;
    g.clusterSize = static_cast<uint32_t>(cluster);
    const auto recSize = decodeRecordSize(static_cast<int8_t>(*b.u8(boot::kClustersPerRecord)), g.clusterSize);
    const auto idxSize = decodeRecordSize(static_cast<int8_t>(*b.u8(boot::kClustersPerIndex)), g.clusterSize);
    if (!recSize || !idxSize)
        return Status::Corrupt;
    g.recordSize = *recSize;
    g.indexSize = *idxSize;
    g.totalClusters = *b.le64(boot::kTotalSectors) / *spc;
    g.mftCluster = *b.le64(boot::kMftCluster);
    if (g.totalClusters == 0 || g.mftCluster >= g.totalClusters || !checkedMul(g.totalClusters, g.clusterSize))
        return Status::Corrupt;
    return g;
}

bool applyFixup(uint8_t* record, size_t size)
{
    const ByteView v(record, size);
    const auto usaOfs = v.le16(rec::kUsaOffset);
    const auto usaCount = v.le16(rec::kUsaCount);
    if (!usaOfs || !usaCount || size % rec::kFixupStride != 0)
        return false;
    // One sequence number, then one saved word per 512-byte stride.
    const size_t strides = size / rec::kFixupStride;
    if (*usaCount != strides + 1 || *usaOfs < rec::kUsaCount + sizeof(uint16_t)
        || !v.has(*usaOfs, size_t{*usaCount} * sizeof(uint16_t)))
        return false;
    const uint16_t usn = *v.le16(*usaOfs);
    for (size_t i = 1; i <= strides; ++i)
        if (*v.le16(i * rec::kFixupStride - sizeof(uint16_t)) != usn)
            return false;
    MutableByteView w(record, size);
    for (size_t i = 1; i <= strides; ++i)
        w.putLe16(i * rec::kFixupStride - sizeof(uint16_t), *v.le16(*usaOfs + i * sizeof(uint16_t)));
    return true;
}

}  // namespace kx::ntfs
