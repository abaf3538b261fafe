// Implementation notes: geometry from the boot sector the recogniser kept, and
// every access to the FAT and to data clusters. The FAT width comes from the
// partition's type code, never from the cluster count again. Chains are
// bounded twice: a step limit (the volume's cluster count, or less when the
// caller asks) and the range check on every link, so a looping or damaged FAT
// ends a walk instead of hanging it. One two-sector FAT cache serves the
// lookups of a chain, which mostly fall into the same sector.
#include <algorithm>
#include <cstring>

#include "kx/checked.h"
#include "layout.h"
#include "state.h"
#include "kx/device_read.h"

namespace kx::brisquet {
namespace {

namespace table = kx::fat::table;
constexpr uint64_t kFirstDataCluster = boot::kFirstDataCluster;

uint32_t endAbove(FatWidth w)
{
    switch (w) {
    case FatWidth::Fat12: return table::kFat12EndAbove;
    case FatWidth::Fat16: return table::kFat16EndAbove;
    case FatWidth::Fat32: return table::kFat32EndAbove;
    }
    return table::kFat32EndAbove;
}

kx::Status statusFor(kx::fat::BpbReject r)
{
    switch (r) {
    case kx::fat::BpbReject::None: return kx::Status::Ok;
    case kx::fat::BpbReject::SectorSize:
    case kx::fat::BpbReject::ClusterSize: return kx::Status::NotThisFs;
    case kx::fat::BpbReject::Short:
    case kx::fat::BpbReject::NoFats:
    case kx::fat::BpbReject::NoTotal:
    case kx::fat::BpbReject::AreasPastTotal: return kx::Status::Corrupt;
    }
    return kx::Status::Corrupt;
}

// The width is the partition's type code, not the BPB's cluster count: FAT12/16
// need their own FAT length and a fixed root folder, FAT32 has no fixed root
// and its root folder's cluster must be a data cluster.
kx::Status applyWidth(Geometry& g, const kx::fat::BpbGeometry& p)
{
    g.bytesPerSector = p.bytesPerSector;
    g.sectorsPerCluster = p.sectorsPerCluster;
    g.numberOfFats = p.fats;
    g.totalSectors = p.totalSectors;
    g.fatSectorStart = p.reservedSectors;
    g.activeFatSectorStart = p.reservedSectors;
    const uint64_t fatsEnd = g.fatSectorStart + uint64_t{g.numberOfFats} * p.fatLength;
    if (g.width == FatWidth::Fat32) {
        g.sectorsPerFat = p.fatLength;
        g.rootDirStartCluster = p.rootCluster;
        const uint32_t active = p.extendedFlags & boot::kActiveFatMask;
        if ((p.extendedFlags & boot::kMirroringOff) && active < g.numberOfFats)
            g.activeFatSectorStart = p.reservedSectors + uint64_t{active} * g.sectorsPerFat;
        g.rootDirSectorStart = 0;
        g.rootDirSectors = 0;
        g.dataSectorStart = fatsEnd;
    } else {
        g.sectorsPerFat = p.fatLength16;
        if (p.rootEntries == 0)
            return kx::Status::Corrupt;
        g.rootDirSectorStart = fatsEnd;
        g.rootDirSectors = p.rootDirSectors;
        g.dataSectorStart = p.dataStart;
    }
    // Invariant chain: reserved < FAT area end <= root area end <= data start < total sectors.
    if (g.sectorsPerFat == 0 || g.dataSectorStart >= g.totalSectors)
        return kx::Status::Corrupt;
    g.bytesPerCluster = g.bytesPerSector * g.sectorsPerCluster;
    g.allClusters = g.totalSectors / g.sectorsPerCluster;
    // A FAT never holds more entries than its width can number (28 bits for FAT32).
    const unsigned bits = kx::fat::entryBits(fatKind(g.width));
    g.fatEntries = std::min(g.sectorsPerFat * g.bytesPerSector * table::kBitsPerByte / bits,
                            uint64_t{1} << std::min(bits, table::kFat32NumberBits));
    const uint64_t dataClusters = (g.totalSectors - g.dataSectorStart) / g.sectorsPerCluster;
    // Clusters the FAT cannot describe do not exist for us.
    g.lastCluster = std::min(dataClusters + 1, g.fatEntries ? g.fatEntries - 1 : 0);
    if (g.lastCluster < kFirstDataCluster)
        return kx::Status::Corrupt;
    if (g.width == FatWidth::Fat32
        && (g.rootDirStartCluster < kFirstDataCluster || g.rootDirStartCluster > g.lastCluster))
        return kx::Status::Corrupt;
    return kx::Status::Ok;
}

}  // namespace

kx::Expected<Geometry> parseBootSector(kx::ByteView b, FatWidth width)
{
    const kx::fat::BpbResult parsed = kx::fat::parseBpb(b);
    Geometry g;
    g.width = width;
    kx::Status s = statusFor(parsed.reason);
    if (s == kx::Status::Ok)
        s = applyWidth(g, parsed.geometry);
    if (s != kx::Status::Ok) {
        const kx::fat::BpbGeometry& p = parsed.geometry;
        Diagnostic(DIAGNOSTIC_WARNING, "Brisquet",
                   "boot sector refused: %u bytes per sector, %u sectors per cluster, %u FATs of %llu sectors, "
                   "%u root entries, %llu sectors in all (%s)",
                   p.bytesPerSector, p.sectorsPerCluster, p.fats,
                   static_cast<unsigned long long>(width == FatWidth::Fat32 ? p.fatLength : p.fatLength16),
                   p.rootEntries, static_cast<unsigned long long>(p.totalSectors),
                   parsed.ok() ? "areas do not fit the volume" : kx::fat::rejectName(parsed.reason));
        return s;
    }
    return g;
}

bool readBytes(uint64_t offset, uint8_t* dst, uint64_t length)
{
    std::memset(dst, 0, length);
    const ModuleState& st = state();
    if (!st.partition || !st.partition->device || !st.partition->device->ops)
        return false;
    Physics_Device_Struct* dev = st.partition->device;
    // Never past the partition: its neighbour's bytes are not this file's.
    uint64_t limit = st.geo.totalSectors * st.geo.bytesPerSector;
    if (st.partition->size)
        limit = std::min(limit, st.partition->size);
    if (offset >= limit)
        return false;
    length = std::min(length, limit - offset);
    constexpr uint32_t kChunk = uint32_t{1} << 24;
    return kx::readDevice(dev, dst, length, offset, kChunk).complete();
}

bool isDataCluster(uint64_t cluster)
{
    return cluster >= kFirstDataCluster && cluster <= state().geo.lastCluster;
}

uint64_t clusterOffset(uint32_t cluster)
{
    const Geometry& g = state().geo;
    return (g.dataSectorStart + (uint64_t{cluster} - kFirstDataCluster) * g.sectorsPerCluster) * g.bytesPerSector;
}

std::optional<uint32_t> rawFatEntry(uint64_t cluster)
{
    ModuleState& st = state();
    const Geometry& g = st.geo;
    if (!st.ready || cluster >= g.fatEntries)
        return std::nullopt;
    const kx::fat::FatKind kind = fatKind(g.width);
    const uint64_t byteOffset = kx::fat::entryOffset(kind, cluster);
    const uint64_t sector = g.activeFatSectorStart + byteOffset / g.bytesPerSector;
    const size_t inSector = byteOffset % g.bytesPerSector;
    if (sector != st.fatCacheSector) {
        st.fatCache.resize(2 * size_t{g.bytesPerSector});
        readBytes(sector * g.bytesPerSector, st.fatCache.data(), st.fatCache.size());
        st.fatCacheSector = sector;
    }
    return kx::fat::decodeEntry(kind, kx::ByteView(st.fatCache.data(), st.fatCache.size()).tail(inSector), cluster);
}

bool isEndOrFree(uint32_t raw)
{
    return raw == 0 || raw > endAbove(state().geo.width);
}

bool isBadMark(uint32_t raw)
{
    return raw == endAbove(state().geo.width);
}

std::optional<uint32_t> nextCluster(uint32_t cluster)
{
    const auto raw = rawFatEntry(cluster);
    // Free (0), reserved (1), bad and end marks all stop a chain; so does a link past the last cluster.
    if (!raw || !isDataCluster(*raw))
        return std::nullopt;
    return *raw;
}

std::vector<uint32_t> clusterChain(uint32_t start, uint64_t limit)
{
    ModuleState& st = state();
    std::vector<uint32_t> chain;
    if (!isDataCluster(start))
        return chain;
    limit = std::min(limit, st.geo.allClusters);
    constexpr unsigned kWordBits = 64;
    st.chainSeen.resize(st.geo.lastCluster / kWordBits + 1, 0);
    auto seen = [&](uint32_t c) { return (st.chainSeen[c / kWordBits] >> (c % kWordBits)) & 1; };
    uint32_t c = start;
    // A link back into the chain ends it: a looping FAT is not followed round.
    while (chain.size() < limit && !seen(c)) {
        st.chainSeen[c / kWordBits] |= uint64_t{1} << (c % kWordBits);
        chain.push_back(c);
        const auto next = nextCluster(c);
        if (!next)
            break;
        c = *next;
    }
    for (uint32_t x : chain)
        st.chainSeen[x / kWordBits] &= ~(uint64_t{1} << (x % kWordBits));
    return chain;
}

uint64_t countClustersInChain(uint32_t start, uint64_t limit)
{
    return clusterChain(start, limit).size();
}

bool readClusterChain(uint32_t start, uint64_t maxClusters, std::vector<uint8_t>& out)
{
    const std::vector<uint32_t> chain = clusterChain(start, maxClusters);
    const uint32_t bpc = state().geo.bytesPerCluster;
    out.assign(chain.size() * bpc, 0);
    bool ok = !chain.empty();
    for (size_t i = 0; i < chain.size(); ++i)
        ok = readBytes(clusterOffset(chain[i]), out.data() + i * bpc, bpc) && ok;
    return ok;
}

bool startClusterUsable(uint32_t cluster)
{
    ModuleState& st = state();
    if (!isDataCluster(cluster) || st.visited.contains(cluster))
        return false;
    const auto raw = rawFatEntry(cluster);
    return raw && isEndOrFree(*raw);
}

}  // namespace kx::brisquet
