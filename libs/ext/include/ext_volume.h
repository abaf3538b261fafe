#pragma once
// Implementation notes: one open ext volume read through a partition record's
// device. The superblock and the group descriptors pass their gate in open();
// every later read checks its block number against the volume. Block lists
// follow both the classic pointer tree and the extent tree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/layout/ext.h"
#include "kx/status.h"

namespace kx::ext {

// A file's blocks as ranges, so what it costs follows the blocks it maps, not
// the size it claims: each piece maps a run of logical blocks to consecutive
// volume blocks, or marks a run as damaged (a pointer, indirect entry or
// extent past the volume, a pointer block or extent node that cannot be
// read). A logical block no piece covers is a hole and reads as zeros; a
// damaged one reads as a failure.
struct BlockPiece {
    uint64_t logical = 0;
    uint64_t length = 0;
    uint64_t physical = 0;  // first volume block; 0 when damaged
    bool damaged = false;
};

class BlockMap {
public:
    explicit BlockMap(uint64_t blocks = 0) : m_blocks(blocks) {}
    // Logical blocks of the file: ceil(size / block size).
    uint64_t blocks() const { return m_blocks; }
    const std::vector<BlockPiece>& pieces() const { return m_pieces; }
    // What logical block i is, and how many blocks from it on are alike
    // (consecutive on the volume, holes or damaged): at least 1 below blocks().
    struct Where {
        uint64_t physical = 0;  // 0: a hole or damaged
        bool damaged = false;
        uint64_t run = 0;
    };
    Where at(uint64_t logical) const;
    uint64_t mappedBlocks() const;
    uint64_t damagedBlocks() const;
    // One number per logical block, 0 for holes and damaged blocks.
    std::vector<uint32_t> perBlock() const;
    // Adds a run (cut to the file's blocks), joining it to the last piece
    // when it continues it. Runs out of logical order are sorted by finish().
    void add(uint64_t logical, uint64_t length, uint64_t physical, bool damaged);
    // Sorts the pieces; where two overlap the earlier one keeps the blocks.
    void finish();
    // The blocks the map was read from (indirect blocks of every level,
    // extent index and leaf blocks below the inode), each once, in rising
    // order after finish(): they are the file's blocks as much as its data.
    const std::vector<uint64_t>& pointerBlocks() const { return m_pointerBlocks; }
    void addPointerBlock(uint64_t block) { m_pointerBlocks.push_back(block); }

private:
    uint64_t m_blocks = 0;
    std::vector<BlockPiece> m_pieces;
    std::vector<uint64_t> m_pointerBlocks;
    bool m_sorted = true;
};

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
    // Why the last open refused the volume, in the user's words; empty after one that opened.
    const std::string& refusal() const { return m_refusal; }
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

    // The data blocks of a file as ranges: holes and unwritten extents are
    // left out, pointers and extents past the volume and pointer blocks or
    // extent nodes that cannot be read are damaged. Corrupt (the reason in
    // *why when given) when the size needs more blocks than the pointers can
    // address or the sparse-file bound allows, or more blocks are mapped than
    // the volume holds.
    Expected<BlockMap> blockMap(const Inode& inode, const char** why = nullptr) const;
    // The same, one number per block of its size (0: a hole or damaged).
    Expected<std::vector<uint32_t>> blockList(const Inode& inode, const char** why = nullptr) const;
    // A directory's bytes, at most maxBytes (whole blocks).
    Expected<std::vector<uint8_t>> Ext2_Read_Directory(const Inode& inode, uint64_t maxBytes) const;

private:
    struct ExtentWalk;
    void mapPointers(const Inode& inode, BlockMap& map) const;
    // Maps the blocks a pointer block of the given level covers from logical on.
    void mapIndirect(uint64_t pointer, int level, uint64_t logical, BlockMap& map) const;
    Status mapExtentNode(ByteView node, int depth, uint64_t end, ExtentWalk& walk) const;

    Partiton_Struct* m_part = nullptr;
    Superblock m_sb;
    SuperReject m_reject = SuperReject::None;
    std::string m_refusal;
    std::vector<uint8_t> m_desc;
};

}  // namespace kx::ext
