#pragma once
// FAT test fixtures: an image file opened as a disk through the real device
// code, with a partition record whose probe block and type code the test fills
// itself (as the recogniser would), and byte patches that damage a FAT volume
// on purpose (links of the FAT, fields of a directory entry).
#include <cstdint>
#include <optional>
#include <string>

#include "Dunmarrow/Dunmarrow.h"

namespace kx::test {

// Type code (1, 2, 3) that the cluster count of a boot sector gives, 0 when unreadable.
int fatTypeOfImage(const std::string& image, uint64_t offset = 0);

// An image file as a disk; part() covers [offset, offset + size) (size 0: to the end).
class FatVolume {
public:
    explicit FatVolume(const std::string& image, uint64_t offset = 0, uint64_t size = 0, int type = 0);
    ~FatVolume();
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;
    bool ok() const { return m_part != nullptr; }
    Partiton_Struct* part() const { return m_part; }

private:
    Physics_Device_Struct* m_dev = nullptr;
    Partiton_Struct* m_part = nullptr;
};

struct FatLayout {
    int type = 0;
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint64_t fatStart = 0;       // byte offset of the first FAT
    uint64_t fatBytes = 0;       // bytes of one FAT
    uint32_t numberOfFats = 0;
    uint64_t dataStart = 0;      // byte offset of cluster 2
    uint64_t rootStart = 0;      // FAT12/16 root area byte offset
    uint32_t rootCluster = 0;    // FAT32
};
std::optional<FatLayout> readFatLayout(const std::string& image);

// Writes one FAT link (value masked to the width) into every FAT copy.
bool patchFatEntry(const std::string& image, uint32_t cluster, uint32_t value);
// One FAT link as the first FAT holds it; nothing when unreadable.
std::optional<uint32_t> readFatEntry(const std::string& image, uint32_t cluster);
// Byte offset of the first directory entry whose 11-byte short name matches
// ("NAME    EXT"); deleted entries are matched with their first byte ignored.
std::optional<uint64_t> findShortEntry(const std::string& image, const std::string& name11, bool deleted = false);
// Sets the start cluster (high and low words) of the entry at a byte offset.
bool patchEntryCluster(const std::string& image, uint64_t entryOffset, uint32_t cluster);
uint32_t entryCluster(const std::string& image, uint64_t entryOffset);

}  // namespace kx::test
