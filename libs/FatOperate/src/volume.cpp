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

constexpr uint32_t kFat12EndAbove = 0xFF7;
constexpr uint32_t kFat16EndAbove = 0xFFF7;
constexpr uint32_t kFat32EndAbove = 0x0FFFFFF7;
constexpr uint32_t kFat32Mask = 0x0FFFFFFF;
constexpr uint32_t kFat12Mask = 0xFFF;
constexpr unsigned kFat12OddShift = 4;
constexpr uint64_t kFirstDataCluster = 2;
constexpr uint32_t kDirEntryBytes = 32;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kFat12EntryBits = 12;
constexpr uint32_t kFat32NumberBits = 28;

uint32_t endAbove(FatWidth w)
{
    switch (w) {
    case FatWidth::Fat12: return kFat12EndAbove;
    case FatWidth::Fat16: return kFat16EndAbove;
    case FatWidth::Fat32: return kFat32EndAbove;
    }
    return kFat32EndAbove;
}

uint32_t entryBits(FatWidth w)
{
    return w == FatWidth::Fat12 ? kFat12EntryBits : (w == FatWidth::Fat16 ? 16 : 32);
}

// Invariant chain: reserved < FAT area end <= root area end <= data start < total sectors.
kx::Status checkGeometry(Geometry& g, uint16_t rootEntries)
{
    if (g.bytesPerSector < boot::kMinSectorSize || g.bytesPerSector > boot::kMaxSectorSize
        || !kx::isPowerOfTwo(g.bytesPerSector))
        return kx::Status::NotThisFs;
    if (!kx::isPowerOfTwo(g.sectorsPerCluster) || g.sectorsPerCluster > boot::kMaxSectorsPerCluster)
        return kx::Status::NotThisFs;
    if (g.numberOfFats == 0 || g.sectorsPerFat == 0 || g.totalSectors == 0)
        return kx::Status::Corrupt;
    if (g.width == FatWidth::Fat32) {
        g.rootDirSectorStart = 0;
        g.rootDirSectors = 0;
        g.dataSectorStart = g.fatSectorStart + uint64_t{g.numberOfFats} * g.sectorsPerFat;
    } else {
        if (rootEntries == 0)
            return kx::Status::Corrupt;
        g.rootDirSectorStart = g.fatSectorStart + uint64_t{g.numberOfFats} * g.sectorsPerFat;
        g.rootDirSectors = (uint64_t{rootEntries} * kDirEntryBytes + g.bytesPerSector - 1) / g.bytesPerSector;
        g.dataSectorStart = g.rootDirSectorStart + g.rootDirSectors;
    }
    if (g.dataSectorStart >= g.totalSectors)
        return kx::Status::Corrupt;
    g.bytesPerCluster = g.bytesPerSector * g.sectorsPerCluster;
    g.allClusters = g.totalSectors / g.sectorsPerCluster;
    // A FAT never holds more entries than its width can number (28 bits for FAT32).
    g.fatEntries = std::min(g.sectorsPerFat * g.bytesPerSector * kBitsPerByte / entryBits(g.width),
                            uint64_t{1} << std::min<uint32_t>(entryBits(g.width), kFat32NumberBits));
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
    if (b.size() < boot::kMinSize)
        return kx::Status::Corrupt;
    Geometry g;
    g.width = width;
    g.bytesPerSector = *b.le(boot::kBytesPerSector);
    g.sectorsPerCluster = *b.le(boot::kSectorsPerCluster);
    const uint16_t reserved = *b.le(boot::kReservedSectors);
    g.numberOfFats = *b.le(boot::kNumberOfFats);
    const uint16_t rootEntries = *b.le(boot::kRootEntries);
    const uint16_t total16 = *b.le(boot::kTotalSectors16);
    g.totalSectors = total16 ? total16 : *b.le(boot::kTotalSectors32);
    g.fatSectorStart = reserved;
    g.activeFatSectorStart = reserved;
    if (width == FatWidth::Fat32) {
        g.sectorsPerFat = *b.le(boot::kFatLength32);
        g.rootDirStartCluster = *b.le(boot::kRootCluster);
        const uint16_t flags = *b.le(boot::kExtendedFlags);
        const uint32_t active = flags & boot::kActiveFatMask;
        if ((flags & boot::kMirroringOff) && active < g.numberOfFats)
            g.activeFatSectorStart = reserved + uint64_t{active} * g.sectorsPerFat;
    } else {
        g.sectorsPerFat = *b.le(boot::kFatLength16);
    }
    const kx::Status s = checkGeometry(g, rootEntries);
    if (s != kx::Status::Ok) {
        Diagnostic(DIAGNOSTIC_WARNING, "Brisquet",
                   "boot sector refused: %u bytes per sector, %u sectors per cluster, %u FATs of %llu sectors, "
                   "%u root entries, %llu sectors in all (%s)",
                   g.bytesPerSector, g.sectorsPerCluster, g.numberOfFats, static_cast<unsigned long long>(g.sectorsPerFat),
                   rootEntries, static_cast<unsigned long long>(g.totalSectors),
                   s == kx::Status::NotThisFs ? "sizes out of range" : "areas do not fit the volume");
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
    const uint64_t bitOffset = cluster * entryBits(g.width);
    const uint64_t byteOffset = bitOffset / kBitsPerByte;
    const uint64_t sector = g.activeFatSectorStart + byteOffset / g.bytesPerSector;
    const size_t inSector = byteOffset % g.bytesPerSector;
    if (sector != st.fatCacheSector) {
        st.fatCache.resize(2 * size_t{g.bytesPerSector});
        readBytes(sector * g.bytesPerSector, st.fatCache.data(), st.fatCache.size());
        st.fatCacheSector = sector;
    }
    const kx::ByteView v(st.fatCache.data(), st.fatCache.size());
    switch (g.width) {
    case FatWidth::Fat32: return *v.le32(inSector) & kFat32Mask;
    case FatWidth::Fat16: return *v.le16(inSector);
    case FatWidth::Fat12: {
        const uint16_t pair = *v.le16(inSector);
        return (cluster & 1) ? static_cast<uint32_t>(pair >> kFat12OddShift) : static_cast<uint32_t>(pair & kFat12Mask);
    }
    }
    return std::nullopt;
}

bool isEndOrFree(uint32_t raw)
{
    return raw == 0 || raw > endAbove(state().geo.width);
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

bool startsWithDotEntries(uint32_t cluster)
{
    if (!isDataCluster(cluster))
        return false;
    uint8_t head[2 * dirent::kSize];
    readBytes(clusterOffset(cluster), head, sizeof head);
    return dirent::beginsWithDotEntries(kx::ByteView(head, sizeof head));
}

}  // namespace kx::brisquet
