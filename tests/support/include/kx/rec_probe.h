#pragma once
// Test helpers for the file-system recognisers: a disk (in memory or an image
// file opened through the device layer), its list node and one partition
// record at a chosen start, released together.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/mem_device.h"

namespace kx::test {

class RecProbe {
public:
    // An in-memory disk holding `bytes`.
    RecProbe(const std::vector<uint8_t>& bytes, int32_t sectorSize = 512, uint64_t start = 0, uint64_t size = 0);
    // An image file opened read-only through the device layer (its path kept in the record).
    RecProbe(const std::string& imagePath, uint64_t start = 0, uint64_t size = 0);
    ~RecProbe();
    RecProbe(const RecProbe&) = delete;
    RecProbe& operator=(const RecProbe&) = delete;

    bool ok() const { return m_dev != nullptr; }
    Physics_Device_Struct* dev() const { return m_dev; }
    _Device_List* node() { return &m_node; }
    Partiton_Struct* part() const { return m_part; }
    // A fresh partition record (the old one released) at another start and size.
    void reset(uint64_t start, uint64_t size = 0);

private:
    std::unique_ptr<MemDevice> m_mem;
    Physics_Device_Struct* m_dev = nullptr;
    bool m_ownsDev = false;
    _Device_List m_node{};
    Partiton_Struct* m_part = nullptr;
};

// Decompresses an .xz real-data file into `outPath`; false when it cannot.
bool unxz(const std::string& xzPath, const std::string& outPath);

}  // namespace kx::test
