#pragma once
// Implementation notes: one open ext volume read through a partition record's
// device. The superblock and the group descriptors pass their gate in open();
// every later read checks its block number against the volume. Block lists
// follow both the classic pointer tree and the extent tree.
#include <cstdint>
#include <optional>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/layout/ext.h"
#include "kx/status.h"

namespace kx::ext {

struct GroupDesc {
    uint64_t blockBitmap = 0;  // not checked by group(): its reader does
    uint64_t inodeBitmap = 0;
    uint64_t inodeTable = 0;
    uint16_t flags = 0;
};

class Volume {
public:
    Status open(Partiton_Struct* part);
    void close();
    bool isOpen() const { return m_part != nullptr; }
    const Superblock& super() const { return m_sb; }
    Partiton_Struct* partition() const { return m_part; }
    SuperReject lastReject() const { return m_reject; }
    uint32_t blockSize() const { return m_sb.blockSize; }

    // Bytes at a partition offset; the device zero-fills what it cannot deliver.
    Status readBytes(uint64_t offset, uint8_t* buf, uint32_t len) const;
    // One whole block; 0 and numbers at or past the block count are refused.
    Status readBlock(uint64_t block, uint8_t* buf) const;
    bool isDataBlock(uint64_t block) const { return block != 0 && block < m_sb.blockCount; }

    // Descriptor of group g, only when its bitmap and inode table lie inside the volume.
    std::optional<GroupDesc> group(uint32_t g) const;
    // True when the group's inode table was never initialised (checksummed volumes only).
    bool inodeTableUnused(const GroupDesc& d) const;
    // True when the group's block bitmap was never initialised (checksummed volumes only): no block is used.
    bool blockBitmapUnused(const GroupDesc& d) const;
    uint64_t inodeTableBytes() const { return uint64_t{m_sb.inodesPerGroup} * m_sb.inodeSize; }
    Expected<Inode> Ext2_Read_Inode(uint32_t number) const;

    // The data block numbers of a file in file order, one per block of its size;
    // holes, unwritten extents and refused numbers are 0. Corrupt (the reason in
    // *why when given) when the size needs more blocks than the pointers can
    // address or the sparse-file bound allows, or more blocks are mapped than
    // the volume holds.
    Expected<std::vector<uint32_t>> blockList(const Inode& inode, const char** why = nullptr) const;
    // A directory's bytes, at most maxBytes (whole blocks).
    Expected<std::vector<uint8_t>> Ext2_Read_Directory(const Inode& inode, uint64_t maxBytes) const;

private:
    struct ExtentWalk;
    Status mapPointers(const Inode& inode, uint64_t count, std::vector<uint32_t>& list) const;
    Status mapIndirect(uint64_t pointer, int level, uint64_t count, std::vector<uint32_t>& list) const;
    Status mapExtentNode(ByteView node, int depth, ExtentWalk& walk) const;

    Partiton_Struct* m_part = nullptr;
    Superblock m_sb;
    SuperReject m_reject = SuperReject::None;
    std::vector<uint8_t> m_desc;
};

}  // namespace kx::ext
