#pragma once
// Implementation notes: where the blocks of a file on an ext2/ext3 volume
// lie, read from its pointer blocks alone. A deleted file's inode is zeroed,
// so what it held is taken as ext's allocator leaves it: the file's first
// twelve blocks follow its first one, and each top pointer block sits right
// after the data block before it in the file (ext allocates a pointer block
// together with the data it maps, from the block after the last one). From
// there the entries say where the data and the lower pointer blocks lie,
// across gaps, other files and the next group's tables (layout from the
// published ext2 documentation; K block numbers fit in a block):
//
//   logical blocks   0 .. 11   12 .. 11+K   12+K .. 11+K+K^2     .. + K^3
//   mapped by        direct    IND          DIND -> IND          TIND -> DIND -> IND
//   top block                  IND          DIND                 TIND
//
// A block is a pointer block when its non-zero entries all lie inside the
// volume and only zeros follow them. Where a lower level's place or a block
// an entry names holds none, or where the entries run out, the file's own
// blocks end there. Past the mapped blocks a file is read straight on from
// the block after the last of them, so that a sizer can still find its end;
// whether those bytes are its own is what ownBlocksWithin says.
//
// The running kernel lays a file out otherwise: its first sixteen blocks in
// line, its pointer blocks together elsewhere (the indirect block, then the
// double-indirect block and its indirect blocks after it), the rest of its
// data elsewhere again. Its indirect block keeps its entries after the file
// is deleted, and its first entry names the block after the twelfth. Where
// the indirect block's place holds no pointer block, or one that does not
// number the block after it, the volume's pointer blocks (Source::
// pointerBlocks) are asked for one whose first entry names that block. A
// file so mapped finds its double-indirect block the same way: its data goes
// on in line from the last block its indirect block mapped, so the indirect
// block that names that next block first, and the double-indirect block that
// names that one first, are its own (and so on for the triple-indirect
// block); where they are not found, its own bytes end there, told. Where no
// indirect block is found, the file is read straight on, and that it was is
// said (readStraight): no pointer block proves those bytes its own.
//
// No block is given twice: a pointer block or data block the walk gave
// already, or one of the volume's own structures, ends the file's own bytes
// there, so that no map holds more than the volume.
//
// Read with zeroed pointer blocks (older ext3 drivers zero them when they
// delete a file), all-zero blocks at the places where ext puts its pointer
// blocks are passed over and the data is taken to follow them in line.
//
// "Right after" and "in line" pass over the volume's own structures (the
// next group's superblock copy, descriptors, bitmaps and inode table): ext
// allocates no file block there, so a file that runs into them goes on at
// the first block past them.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine.h"

namespace kx::marlowen {

class ExtFileMap {
public:
    // firstBlock: the file's first block; reading: Pointers or ZeroedPointers.
    ExtFileMap(Source& src, uint64_t firstBlock, ExtReading reading);
    uint64_t blockSize() const { return m_blockSize; }
    static constexpr uint64_t kDirectBlocks = 12;

    // The partition block of logical block lb and how many blocks follow it
    // there in the file's order; nothing past the partition.
    struct Piece {
        uint64_t block;
        uint64_t count;
    };
    std::optional<Piece> pieceAt(uint64_t lb);
    // The file's readable bytes at most: its mapped blocks, then the
    // partition straight on from the block after the last of them. Found
    // from the last entries of its pointer blocks, without mapping the rest.
    uint64_t limitBytes();
    // How many of the first `blocks` blocks are the file's own; `blocks`
    // when all of them are.
    uint64_t ownBlocksWithin(uint64_t blocks);
    // The pieces of the first `blocks` blocks, in the file's order.
    struct BlockRun {
        uint64_t logical;
        uint64_t block;
        uint64_t count;
    };
    std::vector<BlockRun> runsWithin(uint64_t blocks);
    // A pointer block was taken at the indirect block's place; its first
    // entry names the block right after it; it numbers as many blocks as a
    // file of `blocks` blocks still needs after its twelfth.
    bool tookIndirect() const { return m_top[1].pointer; }
    bool indirectInLine() const;
    bool indirectAgreesWith(uint64_t blocks) const;
    // Read through pointer blocks, an all-zero block lies at the indirect block's place.
    bool indirectPlaceZero();
    // No pointer block maps the file past its twelfth block: it is read straight on.
    bool readStraight() const { return m_straight; }

private:
    static constexpr unsigned kLevels = 3;
    struct Top {
        bool read = false;
        bool pointer = false;
        uint64_t place = 0;
        std::vector<uint32_t> entries;
    };
    uint64_t levelStart(unsigned level) const;
    uint64_t lastBlock() const;
    // The first block from `block` on that is not one of the volume's own.
    uint64_t nextFree(uint64_t block) const;
    // Appends `count` blocks in line from `block` on; false when the
    // partition ends first.
    bool appendInLine(uint64_t block, uint64_t count);
    // The block numbers of the pointer block at `block`; nothing when it is none.
    std::optional<std::vector<uint32_t>> readPointers(uint64_t block);
    bool isZeroBlock(uint64_t block);
    const Top& top(unsigned level, uint64_t place);
    // Settles the indirect block: at its place, or where the kernel put it.
    void resolveIndirect();
    // A pointer block elsewhere whose first entry is `first`, unless more
    // than one with other entries claim it.
    std::optional<uint64_t> indirectNaming(uint64_t first);
    // The top block of `level` apart from the data: the pointer block that
    // names, first, one that names ... the indirect block that names
    // `firstData` first (the kernel goes on with the data in line from the
    // last block the level before mapped).
    std::optional<uint64_t> topNaming(unsigned level, uint64_t firstData);
    // Blocks the walk gave already, or the volume's own.
    bool given(uint64_t block, uint64_t count) const;
    void give(uint64_t block, uint64_t count);
    // Reads a pointer block the walk has not met before; nothing (the walk
    // ends, told) when it has, or when it is none.
    std::optional<std::vector<uint32_t>> readLower(uint64_t block);
    void extendOne();
    void extendPointers();
    void extendZeroed();
    // False (what came before appended) at a block the walk gave already.
    bool append(const std::vector<uint32_t>& blocks);
    void appendRun(uint64_t block, uint64_t count);
    // The walk ends: the rest is read straight on; own says whether it is the file's.
    void stop(bool own);

    Source& m_src;
    ExtReading m_reading;
    uint64_t m_blockSize;
    uint64_t m_perBlock;
    uint64_t m_blockCount;    // the file system's
    uint64_t m_volumeBlocks;  // the partition's, a last partial block included
    uint64_t m_first;
    const std::vector<BlockSpan>& m_reserved;
    uint64_t m_indirectPlace = 0;  // where ext puts the indirect block: right after the twelfth
    std::vector<BlockRun> m_runs;  // in logical order
    uint64_t m_mapped = 0;         // logical blocks the runs hold
    bool m_open = true;
    uint64_t m_ownEnd = UINT64_MAX;
    Top m_top[kLevels + 1];
    // Under the triple-indirect block: the double-indirect block in use.
    uint64_t m_midIndex = UINT64_MAX;
    std::vector<uint32_t> m_mid;
    std::optional<uint64_t> m_limit;
    bool m_resolved = false;
    bool m_kernel = false;  // the indirect block lies apart from the data, as the kernel puts it
    bool m_straight = false;
    std::map<uint64_t, uint64_t> m_given;  // first block -> count: data and pointer blocks of the walk
};

// The number of leading block numbers of a pointer block; 0 when it is none
// (a number after a zero, or one at or past blockCount).
size_t pointerEntryCount(kx::ByteView block, uint64_t blockCount);

}  // namespace kx::marlowen
