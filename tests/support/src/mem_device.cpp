#include "kx/mem_device.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace kx::test {

MemDevice::MemDevice(const std::vector<uint8_t>& bytes, int32_t sectorSize, uint32_t deviceNumber)
{
    init(bytes.data(), bytes.size(), sectorSize, deviceNumber);
}

MemDevice::MemDevice(const uint8_t* data, size_t size, int32_t sectorSize, uint32_t deviceNumber)
{
    init(data, size, sectorSize, deviceNumber);
}

void MemDevice::init(const uint8_t* data, size_t size, int32_t sectorSize, uint32_t deviceNumber)
{
    const int fd = memfd_create("kx-mem-device", MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    size_t put = 0;
    while (put < size) {
        const ssize_t w = write(fd, data + put, size - put);
        if (w <= 0)
            std::abort();
        put += static_cast<size_t>(w);
    }
    m_dev = reinterpret_cast<Physics_Device_Struct*>(MALLOC(sizeof(Physics_Device_Struct)));
    m_dev->staging = reinterpret_cast<Sector_Buffer_Struct*>(MALLOC(sizeof(Sector_Buffer_Struct)));
    m_dev->fd = fd;
    m_dev->ops = &Apple_System;
    m_dev->sector_size = sectorSize;
    m_dev->size = size;
    m_dev->heads = 255;
    m_dev->sectors_per_track = 63;
    m_dev->device_number = deviceNumber;
    std::snprintf(m_dev->path, sizeof m_dev->path, "mem:%u", deviceNumber);
    Update_Disk_Car_Fields(m_dev);
}

MemDevice::~MemDevice()
{
    Free_Dev(m_dev);
}

std::vector<uint8_t> MemDevice::contents() const
{
    std::vector<uint8_t> out(m_dev->size);
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = pread(m_dev->fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

Partiton_Struct* makePartition(Physics_Device_Struct* disk, uint64_t start, uint64_t size, int32_t type)
{
    auto* part = reinterpret_cast<Partiton_Struct*>(MALLOC(sizeof(Partiton_Struct)));
    auto* copy = reinterpret_cast<Physics_Device_Struct*>(MALLOC(sizeof(Physics_Device_Struct)));
    std::memcpy(copy, disk, sizeof *copy);
    copy->partition = part;
    part->device_number = disk->device_number;
    part->device = copy;
    part->link = PARTITION_LINK_PRIVATE;
    part->start = start;
    part->size = size;
    part->type = type;
    return part;
}

void freePartition(Partiton_Struct* part)
{
    if (!part)
        return;
    // The private copy shares the disk's descriptor and staging buffer: only the copy itself goes.
    if (part->link == PARTITION_LINK_PRIVATE)
        std::free(part->device);
    Free_Par(part);
}

}  // namespace kx::test
