/*
 * Builds a device record, a one-entry list node and a partition covering a chosen byte range, over
 * in-memory bytes or an image file. Both constructors set the device before calling reset, which
 * copies its number and may be called again for another range.
 */
#include "kx/rec_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kx/test_support.h"

namespace kx::test {

RecProbe::RecProbe(const std::vector<uint8_t>& bytes, int32_t sectorSize, uint64_t start, uint64_t size)
    : m_mem(std::make_unique<MemDevice>(bytes, sectorSize))
{
    m_dev = m_mem->record();
    m_node = {m_dev, &m_node, nullptr};
    reset(start, size);
}

RecProbe::RecProbe(const std::string& imagePath, uint64_t start, uint64_t size)
{
    m_dev = GetDeviceData_APPLE_(imagePath.c_str());
    // Only a record obtained here is freed by the destructor; the in-memory one stays with m_mem.
    m_ownsDev = m_dev != nullptr;
    if (m_dev)
        std::snprintf(m_dev->path, sizeof m_dev->path, "%s", imagePath.c_str());
    m_node = {m_dev, &m_node, nullptr};
    reset(start, size);
}

RecProbe::~RecProbe()
{
    Free_Par(m_part);
    if (m_ownsDev)
        Free_Dev(m_dev);
}

void RecProbe::reset(uint64_t start, uint64_t size)
{
    Free_Par(m_part);
    m_part = reinterpret_cast<Partiton_Struct*>(MALLOC(sizeof(Partiton_Struct)));
    m_part->start = start;
    m_part->size = size;
    // When the image gave no device, the number falls back to 0.
    m_part->device_number = m_dev ? m_dev->device_number : 0;
    m_part->link = PARTITION_LINK_DISK;
}

bool unxz(const std::string& xzPath, const std::string& outPath)
{
    const RunResult r = run({"xz", "-dc", xzPath});
    if (r.status != 0)
        return false;
    return writeFile(outPath, std::vector<uint8_t>(r.out.begin(), r.out.end()));
}

}  // namespace kx::test
