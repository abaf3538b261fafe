// Implementation notes: a file's block list, one entry per block of its size.
// Classic inodes: 12 direct pointers, then single, double and triple indirect
// blocks. Extent inodes: a tree of at most five levels below the header in the
// block area. A pointer of 0 is a hole; a number at or past the block count is
// refused and leaves 0, so one bad pointer costs those blocks, not the file.
// A sparse file may be larger than its volume, so the size alone proves nothing
// wrong: the list length is checked against what the pointers can address and
// against a memory bound before anything is allocated, and what can really be
// wrong is bounded after the walk: every mapped and pointer block lies inside
// the volume (refused numbers are holes) and no more blocks are mapped than
// the volume holds.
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

// List entries a file may have beyond its volume's block count: each hole of a
// sparse file costs one 4-byte entry, so past the volume's own size the list is
// bounded in memory (64 MiB of list: 64 GiB of file with 4 KiB blocks).
constexpr uint64_t kMaxSparseListEntries = uint64_t{1} << 24;

uint64_t mappedBlocks(const std::vector<uint32_t>& list)
{
    return static_cast<uint64_t>(std::count_if(list.begin(), list.end(), [](uint32_t b) { return b != 0; }));
}

}  // namespace

struct Volume::ExtentWalk {
    std::vector<uint32_t>& list;
    std::set<uint64_t> seen;
    size_t steps;
};

Expected<std::vector<uint32_t>> Volume::blockList(const Inode& inode, const char** why) const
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
    std::vector<uint32_t> list;
    if (inode.usesExtents()) {
        list.assign(count, 0);
        ExtentWalk walk{list, {}, 0};
        const ByteView root(inode.raw.data() + ino::kBlockArea, ino::kBlockAreaSize);
        if (const Status s = mapExtentNode(root, -1, walk); s != Status::Ok) {
            reason = "its extent tree is damaged";
            return s;
        }
    } else {
        list.reserve(count);
        if (const Status s = mapPointers(inode, count, list); s != Status::Ok) {
            reason = "its block pointers cannot be read";
            return s;
        }
        list.resize(count, 0);
    }
    // Cross-linked pointers can map one block many times; a file never holds
    // more blocks than its volume.
    if (mappedBlocks(list) > m_sb.blockCount) {
        reason = "it maps more blocks than the volume holds";
        return Status::Corrupt;
    }
    return list;
}

Status Volume::mapPointers(const Inode& inode, uint64_t count, std::vector<uint32_t>& list) const
{
    const ByteView area(inode.raw.data() + ino::kBlockArea, ino::kBlockAreaSize);
    for (size_t i = 0; i < ino::kDirectPointers && list.size() < count; ++i) {
        const uint32_t p = *area.le32(i * sizeof(uint32_t));
        list.push_back(isDataBlock(p) ? p : 0);
    }
    for (int level = 1; level <= ino::kIndirectLevels && list.size() < count; ++level) {
        const uint32_t p = *area.le32((ino::kIndirectSlot + level - 1) * sizeof(uint32_t));
        if (const Status s = mapIndirect(p, level, count, list); s != Status::Ok)
            return s;
    }
    return Status::Ok;
}

// Appends the entries a pointer block of the given level covers (up to the file's end).
Status Volume::mapIndirect(uint64_t pointer, int level, uint64_t count, std::vector<uint32_t>& list) const
{
    const uint64_t perBlock = m_sb.blockSize / sizeof(uint32_t);
    uint64_t span = 1;
    for (int i = 1; i < level; ++i)
        span *= perBlock;
    const uint64_t covers = std::min<uint64_t>(span * perBlock, count - list.size());
    std::vector<uint8_t> block(m_sb.blockSize, 0);
    // A hole or a refused pointer block: the blocks it covers read as zeros.
    if (!isDataBlock(pointer) || readBlock(pointer, block.data()) != Status::Ok) {
        list.insert(list.end(), covers, 0);
        return Status::Ok;
    }
    const ByteView v(block.data(), block.size());
    for (uint64_t i = 0; i < perBlock && list.size() < count; ++i) {
        const uint32_t p = *v.le32(i * sizeof(uint32_t));
        if (level == 1) {
            list.push_back(isDataBlock(p) ? p : 0);
            continue;
        }
        if (const Status s = mapIndirect(p, level - 1, count, list); s != Status::Ok)
            return s;
    }
    return Status::Ok;
}

// depth: the depth the parent expects this node to have, or -1 for the root.
Status Volume::mapExtentNode(ByteView node, int depth, ExtentWalk& walk) const
{
    std::vector<uint32_t>& list = walk.list;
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
    for (uint16_t i = 0; i < entries; ++i) {
        const ByteView e = *node.sub(extent::kHeaderSize + i * extent::kEntrySize, extent::kEntrySize);
        if (nodeDepth == 0) {
            const uint64_t logical = *e.le(extent::kLogicalBlock);
            uint16_t length = *e.le(extent::kLeafLength);
            if (length > extent::kUninitLength)
                continue;  // unwritten: reads as zeros
            const uint64_t start = *e.le(extent::kLeafStartLow) | (uint64_t{*e.le(extent::kLeafStartHigh)} << 32);
            for (uint64_t k = 0; k < length && logical + k < list.size(); ++k)
                list[logical + k] = isDataBlock(start + k) ? static_cast<uint32_t>(start + k) : 0;
            continue;
        }
        const uint64_t child = *e.le(extent::kIndexLeafLow) | (uint64_t{*e.le(extent::kIndexLeafHigh)} << 32);
        // A node met twice (a cycle) or an unreadable subtree leaves its blocks at 0.
        std::vector<uint8_t> block(m_sb.blockSize, 0);
        if (!walk.seen.insert(child).second || readBlock(child, block.data()) != Status::Ok)
            continue;
        const Status s = mapExtentNode(ByteView(block.data(), block.size()), nodeDepth - 1, walk);
        if (s == Status::IoError)
            return s;
    }
    return Status::Ok;
}

}  // namespace kx::ext
