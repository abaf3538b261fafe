// Implementation notes: every read of the finder goes through the disk's own
// operation table at absolute offsets and is bounded by the disk's size, so a
// value read from the disk can never steer a read outside it.
#include "engine.h"

#include <climits>

#include "kx/checked.h"
#include "layouts.h"
#include "kx/device_read.h"

namespace kx::crestiva {

DiskReader::DiskReader(Physics_Device_Struct* dev) : m_dev(dev), m_size(dev ? dev->size : 0)
{
    const int32_t ss = dev ? dev->sector_size : 0;
    m_sectorSize = ss >= static_cast<int32_t>(layout::kSector) && kx::isPowerOfTwo(static_cast<uint64_t>(ss))
                       ? static_cast<uint32_t>(ss)
                       : layout::kSector;
}

bool DiskReader::read(uint64_t off, uint8_t* buf, uint32_t len)
{
    if (!m_dev || !m_dev->ops || !m_dev->ops->read || !buf || len == 0 || len > static_cast<uint32_t>(INT32_MAX))
        return false;
    if (!kx::rangeFits(off, len, m_size))
        return false;
    ++m_reads;
    return kx::readDevice(m_dev, buf, len, off).complete();
}

}  // namespace kx::crestiva
