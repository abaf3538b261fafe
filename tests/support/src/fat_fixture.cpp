#include "kx/fat_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "kx/mem_device.h"
#include "kx/test_support.h"

namespace kx::test {
namespace {

constexpr size_t kBootBytes = 512;
constexpr uint32_t kFat12Limit = 4085, kFat16Limit = 65525;
constexpr size_t kEntrySize = 32;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

bool readAt(const std::string& path, uint64_t off, uint8_t* dst, size_t n)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t r = pread(fd, dst, n, static_cast<off_t>(off));
    close(fd);
    return r == static_cast<ssize_t>(n);
}

std::optional<FatLayout> layoutFrom(const uint8_t* b)
{
    FatLayout l;
    l.bytesPerSector = le16(b + 11);
    l.sectorsPerCluster = b[13];
    const uint32_t reserved = le16(b + 14);
    l.numberOfFats = b[16];
    const uint32_t rootEntries = le16(b + 17);
    const uint32_t total = le16(b + 19) ? le16(b + 19) : le32(b + 32);
    const uint32_t fatSectors = le16(b + 22) ? le16(b + 22) : le32(b + 36);
    if (!l.bytesPerSector || !l.sectorsPerCluster || !fatSectors)
        return std::nullopt;
    const uint32_t rootSectors = (rootEntries * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
    const uint64_t dataSector = reserved + uint64_t{l.numberOfFats} * fatSectors + rootSectors;
    if (dataSector >= total)
        return std::nullopt;
    const uint64_t clusters = (total - dataSector) / l.sectorsPerCluster;
    l.type = clusters < kFat12Limit ? 1 : clusters < kFat16Limit ? 2 : 3;
    l.fatStart = uint64_t{reserved} * l.bytesPerSector;
    l.fatBytes = uint64_t{fatSectors} * l.bytesPerSector;
    l.rootStart = (reserved + uint64_t{l.numberOfFats} * fatSectors) * l.bytesPerSector;
    l.dataStart = dataSector * l.bytesPerSector;
    l.rootCluster = l.type == 3 ? le32(b + 44) : 0;
    return l;
}

}  // namespace

std::optional<FatLayout> readFatLayout(const std::string& image)
{
    uint8_t b[kBootBytes];
    if (!readAt(image, 0, b, sizeof b))
        return std::nullopt;
    return layoutFrom(b);
}

int fatTypeOfImage(const std::string& image, uint64_t offset)
{
    uint8_t b[kBootBytes];
    if (!readAt(image, offset, b, sizeof b))
        return 0;
    const auto l = layoutFrom(b);
    return l ? l->type : 0;
}

FatVolume::FatVolume(const std::string& image, uint64_t offset, uint64_t size, int type)
{
    m_dev = GetDeviceData_APPLE_(image.c_str());
    if (!m_dev)
        return;
    if (!size)
        size = m_dev->size - offset;
    if (!type)
        type = fatTypeOfImage(image, offset);
    m_part = makePartition(m_dev, offset, size, type);
    // The FAT recogniser keeps two sectors from the partition's byte 0.
    const uint32_t probeBytes = 2 * static_cast<uint32_t>(m_dev->sector_size > 0 ? m_dev->sector_size : 512);
    m_part->probe = MALLOC(probeBytes);
    m_part->device->ops->read(m_part->device, m_part->probe, probeBytes, 0);
}

FatVolume::~FatVolume()
{
    freePartition(m_part);
    if (m_dev)
        Free_Dev(m_dev);
}

bool patchFatEntry(const std::string& image, uint32_t cluster, uint32_t value)
{
    const auto l = readFatLayout(image);
    if (!l)
        return false;
    for (uint32_t f = 0; f < l->numberOfFats; ++f) {
        const uint64_t base = l->fatStart + f * l->fatBytes;
        if (l->type == 3) {
            std::vector<uint8_t> v = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t((value >> 24) & 0x0F)};
            if (!patchFile(image, base + 4ull * cluster, v))
                return false;
        } else if (l->type == 2) {
            if (!patchFile(image, base + 2ull * cluster, {uint8_t(value), uint8_t(value >> 8)}))
                return false;
        } else {
            const uint64_t off = base + cluster + cluster / 2;
            uint8_t pair[2];
            if (!readAt(image, off, pair, 2))
                return false;
            uint16_t w = le16(pair);
            w = (cluster & 1) ? static_cast<uint16_t>((w & 0x000F) | (value & 0xFFF) << 4)
                              : static_cast<uint16_t>((w & 0xF000) | (value & 0xFFF));
            if (!patchFile(image, off, {uint8_t(w), uint8_t(w >> 8)}))
                return false;
        }
    }
    return true;
}

std::optional<uint32_t> readFatEntry(const std::string& image, uint32_t cluster)
{
    const auto l = readFatLayout(image);
    if (!l)
        return std::nullopt;
    uint8_t b[4] = {};
    if (l->type == 3)
        return readAt(image, l->fatStart + 4ull * cluster, b, 4) ? std::optional<uint32_t>(le32(b) & 0x0FFFFFFF) : std::nullopt;
    if (l->type == 2)
        return readAt(image, l->fatStart + 2ull * cluster, b, 2) ? std::optional<uint32_t>(le16(b)) : std::nullopt;
    if (!readAt(image, l->fatStart + cluster + cluster / 2, b, 2))
        return std::nullopt;
    return (cluster & 1) ? le16(b) >> 4 : le16(b) & 0xFFF;
}

std::optional<uint64_t> findShortEntry(const std::string& image, const std::string& name11, bool deleted)
{
    const std::vector<uint8_t> bytes = readFile(image);
    const auto l = readFatLayout(image);
    if (!l || name11.size() != 11)
        return std::nullopt;
    for (uint64_t off = l->rootStart; off + kEntrySize <= bytes.size(); off += kEntrySize) {
        const uint8_t* e = bytes.data() + off;
        if (e[11] == 0x0F)
            continue;
        const bool isDeleted = e[0] == 0xE5;
        if (isDeleted != deleted)
            continue;
        if (std::memcmp(e + 1, name11.data() + 1, 10) == 0 && (deleted || e[0] == uint8_t(name11[0])))
            return off;
    }
    return std::nullopt;
}

bool patchEntryCluster(const std::string& image, uint64_t entryOffset, uint32_t cluster)
{
    return patchFile(image, entryOffset + 20, {uint8_t(cluster >> 16), uint8_t(cluster >> 24)})
        && patchFile(image, entryOffset + 26, {uint8_t(cluster), uint8_t(cluster >> 8)});
}

uint32_t entryCluster(const std::string& image, uint64_t entryOffset)
{
    uint8_t e[kEntrySize];
    if (!readAt(image, entryOffset, e, sizeof e))
        return 0;
    return static_cast<uint32_t>(le16(e + 20)) << 16 | le16(e + 26);
}

}  // namespace kx::test
