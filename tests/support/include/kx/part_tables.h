#pragma once
// Builders of partition-table bytes that no tool makes: MBR/EBR sectors
// (for hand-made and looping chains), a Windows dynamic-disk database, an
// Apple partition map entry and an HFS+ volume header.
#include <cstdint>
#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"

namespace kx::test {

struct MbrEntry {
    uint8_t kind = 0;
    uint32_t start = 0;
    uint32_t count = 0;
    uint8_t status = 0;
};
// A 512-byte MBR/EBR sector with up to four entries and the 0xAA55 signature.
std::vector<uint8_t> mbrSector(const std::vector<MbrEntry>& entries);

struct LdmDisk {
    std::string name;                // "Disk1"
    std::vector<uint8_t> objectId;
    std::string guid;                // GUID text
};
struct LdmPartition {
    std::string name;                // "Disk1-01"
    std::vector<uint8_t> objectId;
    uint64_t startSector = 0;        // relative to the disk's data area
    uint64_t volumeOffset = 0;
    uint64_t sizeSectors = 0;
    std::vector<uint8_t> parentId;
    std::vector<uint8_t> diskId;
    uint8_t column = 0;              // the byte after the disk id
};
struct LdmDatabase {
    std::string ownGuid;             // the private header's disk GUID
    uint32_t vblkSize = 128;
    uint32_t diskCount = 1;
    std::vector<LdmDisk> disks;
    std::vector<LdmPartition> partitions;
};
// The 1 MiB database: private header, database header, then the VBLK blocks.
std::vector<uint8_t> ldmDatabase(const LdmDatabase& db);
// The 128-byte VBLK records of a database (for single-field corruption tests).
std::vector<uint8_t> ldmDiskRecord(const LdmDisk& d);
std::vector<uint8_t> ldmPartitionRecord(const LdmPartition& p);
// Offsets inside the database that ldmDatabase uses.
constexpr uint64_t kLdmPrivHeadOffset = 0;
constexpr uint64_t kLdmVmdbOffset = 512;
constexpr uint64_t kLdmFirstVblkOffset = 1024;

// One 512-byte Apple partition map entry.
std::vector<uint8_t> appleMapEntry(uint32_t mapEntries, uint32_t firstBlock, uint32_t blockCount,
                                   const std::string& name, const std::string& type);
// A 512-byte HFS+ (or HFSX) volume header, to be placed at a volume's byte 1024.
std::vector<uint8_t> hfsPlusHeader(uint32_t blockSize, uint32_t totalBlocks, bool hfsx = false);

// Lists the given image files as disks (KESTRIX_DISKS) and fills the
// partition list; releaseDisks undoes it (partitions with their private
// device copies, then the device list).
void scanDisks(const std::vector<std::string>& paths);
std::vector<Partiton_Struct*> listedPartitions();
void releaseDisks();
// The device record listed with this number, or null.
Physics_Device_Struct* listedDevice(uint32_t number);

}  // namespace kx::test
