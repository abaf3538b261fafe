// Implementation notes: the path lookup family, kept for completeness though
// the application never calls it. Paths and components are UTF-16 units on
// both sides of the search, so the width compared is the width handed in.
// Names compare case-insensitively for units below 256, long name first.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "layout.h"
#include "lookup.h"
#include "state.h"

namespace kx::brisquet {
namespace {

constexpr uint16_t kSlash = '/', kBackslash = '\\';
constexpr uint16_t kLatinLimit = 256;
constexpr size_t kMaxComponentUnits = 255;
constexpr size_t kMaxPathParts = 256;
constexpr uint8_t kLfnSequenceFlag = 0x80;
constexpr uint8_t kLfnSequenceMask = 0x3F;

uint16_t lower(uint16_t u)
{
    return u < kLatinLimit && u >= 'A' && u <= 'Z' ? static_cast<uint16_t>(u + ('a' - 'A')) : u;
}

bool sameName(const uint16_t* a, size_t an, const std::u16string& b)
{
    if (an != b.size())
        return false;
    for (size_t i = 0; i < an; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return an > 0;
}

bool isSeparator(uint16_t u)
{
    return u == kSlash || u == kBackslash;
}

void fillInfo(kx::ByteView e, _Fat_file_info* info)
{
    info->size = *e.le(dirent::kFileSize);
    info->first_cluster = dirent::startCluster(e);
    info->is_dir = (*e.le(dirent::kAttributes) & dirent::kAttrDirectory) ? 1 : 0;
    info->chain = chainArray(info->first_cluster);
}

}  // namespace

uint32_t* chainArray(uint32_t cluster)
{
    const std::vector<uint32_t> chain = clusterChain(cluster, state().geo.allClusters);
    auto* out = reinterpret_cast<uint32_t*>(MALLOC((chain.size() + 1) * sizeof(uint32_t)));
    for (size_t i = 0; i < chain.size(); ++i)
        out[i] = chain[i];
    if (!chain.empty()) {
        const auto raw = rawFatEntry(chain.back());
        out[chain.size()] = raw ? *raw : 0;
    }
    return out;
}

std::vector<uint8_t> bufferDirectory(uint32_t cluster, bool root)
{
    const Geometry& g = state().geo;
    std::vector<uint8_t> buf;
    if (root && g.width != FatWidth::Fat32) {
        buf.assign(g.rootDirSectors * g.bytesPerSector, 0);
        readBytes(g.rootDirSectorStart * g.bytesPerSector, buf.data(), buf.size());
        return buf;
    }
    const uint32_t start = root ? g.rootDirStartCluster : cluster;
    readClusterChain(start, countClustersInChain(start, g.allClusters), buf);
    return buf;
}

bool searchDirectory(kx::ByteView folder, const std::u16string& wanted, _Fat_file_info* info)
{
    uint16_t longName[LongNameBuilder::kUnits + 1] = {};
    bool haveLong = false;
    for (size_t i = 0; folder.has(i * dirent::kSize, dirent::kSize); ++i) {
        const kx::ByteView e = *folder.sub(i * dirent::kSize, dirent::kSize);
        const uint8_t first = *e.u8(dirent::kName);
        const uint8_t attr = *e.le(dirent::kAttributes);
        if (first == dirent::kEndOfFolder)
            return false;
        if (attr == dirent::kAttrLongName) {
            const size_t seq = first & kLfnSequenceMask;
            if ((first & kLfnSequenceFlag) || seq == 0)
                continue;  // deleted slots are not part of a live name
            size_t k = 0;
            for (const auto& run : dirent::kLfnRuns)
                for (size_t j = 0; j < run[1]; ++j, ++k) {
                    const size_t at = (seq - 1) * dirent::kLfnUnitsPerSlot + k;
                    const uint16_t u = *e.le16(run[0] + 2 * j);
                    if (at < LongNameBuilder::kUnits && u != dirent::kLfnPadding)
                        longName[at] = u;
                }
            haveLong = true;
            continue;
        }
        if (attr & dirent::kAttrVolumeLabel || first == dirent::kDeleted) {
            std::memset(longName, 0, sizeof longName);
            haveLong = false;
            continue;
        }
        size_t ln = 0;
        while (haveLong && ln < LongNameBuilder::kUnits && longName[ln])
            ++ln;
        const std::vector<uint16_t> sn = shortName(e);
        if (sameName(longName, ln, wanted) || sameName(sn.data(), sn.size(), wanted)) {
            if (info)
                fillInfo(e, info);
            return true;
        }
        std::memset(longName, 0, sizeof longName);
        haveLong = false;
    }
    return false;
}

int numPathParts(const uint16_t* path)
{
    int n = 1;
    for (size_t i = 0; path[i] && i < kMaxPathParts * kMaxComponentUnits; ++i)
        n += isSeparator(path[i]) ? 1 : 0;
    return n;
}

int firstNameFromPath(uint16_t* dst, const uint16_t* path)
{
    int n = 0;
    while (path[n] && !isSeparator(path[n]) && static_cast<size_t>(n) < kMaxComponentUnits) {
        dst[n] = path[n];
        ++n;
    }
    dst[n] = 0;
    return n;
}

bool lookupFile(const uint16_t* path, _Fat_file_info* info)
{
    std::vector<uint8_t> folder = bufferDirectory(0, true);
    size_t pos = 0;
    while (path[pos] && isSeparator(path[pos]))
        ++pos;
    for (size_t part = 0; path[pos] && part < kMaxPathParts; ++part) {
        uint16_t comp[kMaxComponentUnits + 1];
        const int n = firstNameFromPath(comp, path + pos);
        pos += static_cast<size_t>(n);
        while (path[pos] && isSeparator(path[pos]))
            ++pos;
        _Fat_file_info found{};
        if (!searchDirectory(kx::ByteView(folder.data(), folder.size()),
                             std::u16string(comp, comp + n), &found))
            return false;
        if (!path[pos]) {
            if (info)
                *info = found;
            else
                std::free(found.chain);
            return true;
        }
        std::free(found.chain);
        if (!found.is_dir || !isDataCluster(found.first_cluster))
            return false;
        folder = bufferDirectory(found.first_cluster, false);
    }
    return false;
}

}  // namespace kx::brisquet
