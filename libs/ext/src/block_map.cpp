// Implementation notes: a file's block map, kept as ranges. Classic inodes: 12
// direct pointers, then single, double and triple indirect blocks. Extent
// inodes: a tree of at most five levels below the header in the block area.
// A pointer of 0 and a logical range no extent maps are holes: nothing is
// stored for them, so a sparse file, or an inode whose size field claims far
// more than it maps, costs what its pointers map. A pointer, an indirect
// entry or an extent past the volume's last block is damage, as is a pointer
// block or an extent node that cannot be read or does not hold a node: those
// blocks are kept as damaged ranges and read as failures, never as zeros.
// A sparse file may be larger than its volume, so the size alone proves
// nothing wrong; it is checked against what the pointers can address and
// against the bound of the per-block list callers may ask for, and after the
// walk no more blocks may be mapped than the volume holds. The pointer
// blocks a walk reads are kept beside the data: whoever else holds one has
// changed where the file's later blocks seem to be.
#include <algorithm>
#include <set>

#include "ext_volume.h"

namespace kx::ext {
namespace {

// Blocks addressable through 12 direct pointers and three indirect levels.
uint64_t addressableBlocks(uint32_t blockSize)
{
    const uint64_t perBlock = blockSize / sizeof(uint32_t);
    return ino::kDirectPointers + perBlock + perBlock * perBlock + perBlock * perBlock * perBlock;
}

// Logical blocks an extent tree can address (32-bit logical block numbers).
constexpr uint64_t kExtentAddressable = uint64_t{1} << 32;

// Entries of the per-block list past the volume's block count: each hole of
// a sparse file costs one 4-byte entry there, so the list is bounded in
// memory (64 MiB of list: 64 GiB of file with 4 KiB blocks).
constexpr uint64_t kMaxSparseListEntries = uint64_t{1} << 24;

uint64_t pieceEnd(const BlockPiece& p)
{
    return p.logical + p.length;
}

}  // namespace

BlockMap::Where BlockMap::at(uint64_t logical) const
{
    Where w;
    if (logical >= m_blocks)
        return w;
    // The last piece starting at or before the block.
    const auto next = std::upper_bound(m_pieces.begin(), m_pieces.end(), logical,
                                       [](uint64_t v, const BlockPiece& p) { return v < p.logical; });
    if (next != m_pieces.begin()) {
        const BlockPiece& p = *(next - 1);
        if (logical < pieceEnd(p)) {
            w.damaged = p.damaged;
            w.physical = p.damaged ? 0 : p.physical + (logical - p.logical);
            w.run = pieceEnd(p) - logical;
            return w;
        }
    }
    w.run = (next == m_pieces.end() ? m_blocks : next->logical) - logical;
    return w;
}

uint64_t BlockMap::mappedBlocks() const
{
    uint64_t n = 0;
    for (const BlockPiece& p : m_pieces)
        n += p.damaged ? 0 : p.length;
    return n;
}

uint64_t BlockMap::damagedBlocks() const
{
    uint64_t n = 0;
    for (const BlockPiece& p : m_pieces)
        n += p.damaged ? p.length : 0;
    return n;
}

std::vector<uint32_t> BlockMap::perBlock() const
{
    std::vector<uint32_t> list(m_blocks, 0);
    for (const BlockPiece& p : m_pieces)
        if (!p.damaged)
            for (uint64_t k = 0; k < p.length; ++k)
                list[p.logical + k] = static_cast<uint32_t>(p.physical + k);
    return list;
}

void BlockMap::add(uint64_t logical, uint64_t length, uint64_t physical, bool damaged)
{
    if (logical >= m_blocks || length == 0)
        return;
    length = std::min(length, m_blocks - logical);
    if (!m_pieces.empty()) {
        BlockPiece& last = m_pieces.back();
        if (logical == pieceEnd(last) && damaged == last.damaged &&
            (damaged || physical == last.physical + last.length)) {
            last.length += length;
            return;
        }
        if (logical < pieceEnd(last))
            m_sorted = false;
    }
    m_pieces.push_back({logical, length, damaged ? 0 : physical, damaged});
}

void BlockMap::finish()
{
    // A pointer block listed twice (cross-linked entries) is still one block.
    std::sort(m_pointerBlocks.begin(), m_pointerBlocks.end());
    m_pointerBlocks.erase(std::unique(m_pointerBlocks.begin(), m_pointerBlocks.end()), m_pointerBlocks.end());
    if (m_sorted)
        return;
    std::vector<BlockPiece> all;
    all.swap(m_pieces);
    std::stable_sort(all.begin(), all.end(),
                     [](const BlockPiece& a, const BlockPiece& b) { return a.logical < b.logical; });
    m_sorted = true;
    for (BlockPiece p : all) {
        // Overlapping extents are damage already; the first keeps the blocks.
        const uint64_t end = m_pieces.empty() ? 0 : pieceEnd(m_pieces.back());
        if (p.logical < end) {
            const uint64_t cut = end - p.logical;
            if (cut >= p.length)
                continue;
            p.logical += cut;
            p.length -= cut;
            p.physical += p.damaged ? 0 : cut;
        }
        add(p.logical, p.length, p.physical, p.damaged);
    }
}

struct Volume::ExtentWalk {
    BlockMap& map;
    std::set<uint64_t> seen;
    size_t steps;
};

Expected<BlockMap> Volume::blockMap(const Inode& inode, const char** why) const
{
    const char* ignored = nullptr;
    const char*& reason = why ? *why : ignored;
    const uint64_t count = (inode.size + m_sb.blockSize - 1) / m_sb.blockSize;
    const uint64_t addressable = inode.usesExtents() ? kExtentAddressable : addressableBlocks(m_sb.blockSize);
    if (count > addressable) {
        reason = "its size needs more blocks than its block map can address";
        return Status::Corrupt;
    }
    if (count > std::max<uint64_t>(m_sb.blockCount, kMaxSparseListEntries)) {
        reason = "its size needs a block list past the sparse-file bound";
        return Status::Corrupt;
    }
    BlockMap map(count);
    if (inode.usesExtents()) {
        ExtentWalk walk{map, {}, 0};
        const ByteView root(inode.raw.data() + ino::kBlockArea, ino::kBlockAreaSize);
        if (const Status s = mapExtentNode(root, -1, count, walk); s != Status::Ok) {
            reason = "its extent tree is damaged";
            return s;
        }
    } else {
        mapPointers(inode, map);
    }
    map.finish();
    // Cross-linked pointers can map one block many times; a file never holds
    // more blocks than its volume.
    if (map.mappedBlocks() > m_sb.blockCount) {
        reason = "it maps more blocks than the volume holds";
        return Status::Corrupt;
    }
    return map;
}

Expected<std::vector<uint32_t>> Volume::blockList(const Inode& inode, const char** why) const
{
    auto map = blockMap(inode, why);
    if (!map)
        return map.status();
    return map->perBlock();
}

void Volume::mapPointers(const Inode& inode, BlockMap& map) const
{
    const ByteView area(inode.raw.data() + ino::kBlockArea, ino::kBlockAreaSize);
    uint64_t logical = 0;
    for (size_t i = 0; i < ino::kDirectPointers && logical < map.blocks(); ++i, ++logical) {
        const uint32_t p = *area.le32(i * sizeof(uint32_t));
        if (p != 0)
            map.add(logical, 1, p, !isDataBlock(p));
    }
    const uint64_t perBlock = m_sb.blockSize / sizeof(uint32_t);
    uint64_t covers = perBlock;
    for (int level = 1; level <= ino::kIndirectLevels && logical < map.blocks(); ++level) {
        const uint32_t p = *area.le32((ino::kIndirectSlot + level - 1) * sizeof(uint32_t));
        mapIndirect(p, level, logical, map);
        logical += covers;
        covers *= perBlock;
    }
}

void Volume::mapIndirect(uint64_t pointer, int level, uint64_t logical, BlockMap& map) const
{
    const uint64_t perBlock = m_sb.blockSize / sizeof(uint32_t);
    uint64_t span = 1;
    for (int i = 1; i < level; ++i)
        span *= perBlock;
    if (pointer == 0 || logical >= map.blocks())
        return;  // a hole: every block it would cover reads as zeros
    std::vector<uint8_t> block(m_sb.blockSize, 0);
    if (!isDataBlock(pointer) || readBlock(pointer, block.data()) != Status::Ok) {
        map.add(logical, span * perBlock, 0, true);
        return;
    }
    map.addPointerBlock(pointer);
    const ByteView v(block.data(), block.size());
    for (uint64_t i = 0; i < perBlock && logical + i * span < map.blocks(); ++i) {
        const uint32_t p = *v.le32(i * sizeof(uint32_t));
        if (level > 1)
            mapIndirect(p, level - 1, logical + i * span, map);
        else if (p != 0)
            map.add(logical + i, 1, p, !isDataBlock(p));
    }
}

// depth: the depth the parent expects this node to have, or -1 for the root;
// end: the logical block where the range the parent gives this node ends.
Status Volume::mapExtentNode(ByteView node, int depth, uint64_t end, ExtentWalk& walk) const
{
    BlockMap& map = walk.map;
    if (++walk.steps > extent::kMaxNodes)
        return Status::Corrupt;
    const uint16_t magic = *node.le(extent::kMagic);
    const uint16_t entries = *node.le(extent::kEntries);
    const uint16_t nodeDepth = *node.le(extent::kDepth);
    // Chain: header fits; entries <= what the node can hold; depth <= 5 and one below the parent's.
    if (magic != extent::kMagicValue || nodeDepth > extent::kMaxDepth || (depth >= 0 && nodeDepth != depth))
        return Status::Corrupt;
    if (entries > (node.size() - extent::kHeaderSize) / extent::kEntrySize)
        return Status::Corrupt;
    auto entry = [&](uint16_t i) { return *node.sub(extent::kHeaderSize + i * extent::kEntrySize, extent::kEntrySize); };
    for (uint16_t i = 0; i < entries; ++i) {
        const ByteView e = entry(i);
        const uint64_t logical = *e.le(extent::kLogicalBlock);
        if (nodeDepth == 0) {
            const uint16_t length = *e.le(extent::kLeafLength);
            if (length > extent::kUninitLength)
                continue;  // unwritten: reads as zeros
            const uint64_t start = *e.le(extent::kLeafStartLow) | (uint64_t{*e.le(extent::kLeafStartHigh)} << 32);
            // The part inside the volume is data, the rest damaged.
            const uint64_t inside = isDataBlock(start) ? std::min<uint64_t>(length, m_sb.blockCount - start) : 0;
            map.add(logical, inside, start, false);
            map.add(logical + inside, length - inside, 0, true);
            continue;
        }
        // The child covers up to the next entry's first block, or the parent's end.
        const uint64_t childEnd = i + 1 < entries ? std::min<uint64_t>(end, *entry(i + 1).le(extent::kLogicalBlock)) : end;
        const uint64_t covers = childEnd > logical ? childEnd - logical : 0;
        const uint64_t child = *e.le(extent::kIndexLeafLow) | (uint64_t{*e.le(extent::kIndexLeafHigh)} << 32);
        // A node met twice (a cycle), past the volume, unreadable or not a
        // node (reused by another file): the blocks it covers are damaged.
        std::vector<uint8_t> block(m_sb.blockSize, 0);
        if (!walk.seen.insert(child).second || readBlock(child, block.data()) != Status::Ok) {
            map.add(logical, covers, 0, true);
            continue;
        }
        // Read as a node or not, the block is this file's: another owner of it is told.
        map.addPointerBlock(child);
        const Status s = mapExtentNode(ByteView(block.data(), block.size()), nodeDepth - 1, childEnd, walk);
        if (s == Status::IoError)
            return s;
        if (s != Status::Ok)
            map.add(logical, covers, 0, true);
    }
    return Status::Ok;
}

}  // namespace kx::ext
