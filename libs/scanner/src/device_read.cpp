/*
 * Sends device and partition reads through the device's ops->read callback by way of readAll. The
 * offset is passed on as given; no partition start is added.
 */
#include "kx/device_read.h"

#include <cstring>

namespace kx {

ReadResult readDevice(Physics_Device_Struct* dev, uint8_t* dst, uint64_t length, uint64_t offset, uint32_t chunk)
{
    // A device with no read callback gives a zeroed buffer, never stale bytes.
    if (!dev || !dev->ops || !dev->ops->read) {
        if (dst && length)
            std::memset(dst, 0, length);
        return ReadResult{};
    }
    return readAll([dev](uint8_t* d, uint32_t n, uint64_t at) { return dev->ops->read(dev, d, n, at); }, dst, length,
                   offset, chunk);
}

ReadResult readPartitionDevice(const Partiton_Struct* part, uint8_t* dst, uint64_t length, uint64_t offset,
                               uint32_t chunk)
{
    return readDevice(part ? part->device : nullptr, dst, length, offset, chunk);
}

}  // namespace kx
