#pragma once
// An in-memory disk: a memfd behind an ordinary device record, so every reader
// goes through the real operation table exactly as it does for a disk. Shared
// by the unit tests and the fuzz targets.
#include <cstdint>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"

namespace kx::test {

class MemDevice {
public:
    explicit MemDevice(const std::vector<uint8_t>& bytes, int32_t sectorSize = 512, uint32_t deviceNumber = 0);
    MemDevice(const uint8_t* data, size_t size, int32_t sectorSize = 512, uint32_t deviceNumber = 0);
    ~MemDevice();
    MemDevice(const MemDevice&) = delete;
    MemDevice& operator=(const MemDevice&) = delete;

    Physics_Device_Struct* record() const { return m_dev; }
    // Current contents (after writes through the device).
    std::vector<uint8_t> contents() const;

private:
    void init(const uint8_t* data, size_t size, int32_t sectorSize, uint32_t deviceNumber);
    Physics_Device_Struct* m_dev = nullptr;
};

// A partition record over [start, start + size) of a disk, read through a
// private copy of the disk's record (link mark '?'). Released with freePartition.
Partiton_Struct* makePartition(Physics_Device_Struct* disk, uint64_t start, uint64_t size, int32_t type);
void freePartition(Partiton_Struct* part);

}  // namespace kx::test
