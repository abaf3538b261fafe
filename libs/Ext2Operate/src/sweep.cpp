// Implementation notes: the deleted-inode sweep. Group by group, the inode
// bitmap block is read once and the inode table in chunks of whole inodes.
// An inode is offered when its deletion time is set, its bitmap bit is clear
// and it is a regular file or symbolic link; a directory's first block (a
// deleted folder whose mode was changed) is passed over. One inode whose block
// list cannot be described is counted and skipped: it never ends the sweep.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <cstring>

#include "module_state.h"

namespace kx::halvric {
namespace {

namespace ext = kx::ext;

constexpr uint32_t kFirstSweptInode = 12;             // 1 to 11 are reserved (root, journal, lost+found...)
constexpr uint64_t kTableChunkBytes = 1024 * 1024;    // one read of the inode table
constexpr uint32_t kStopPollInodes = 256;             // inodes between two looks at the stop word
constexpr int kProgressDone = 100;
constexpr size_t kDotDotEntry = 12;                   // "." takes 12 bytes in a directory's first block

bool stopRequested() { return get_ExportsData() >= kProgressDone; }

// "." then ".." with the folder file type: the block of a directory.
bool looksLikeDirectoryBlock(uint32_t block)
{
    const ext::Volume& vol = state().volume;
    std::vector<uint8_t> buf(vol.blockSize(), 0);
    if (vol.readBlock(block, buf.data()) != kx::Status::Ok)
        return false;
    const kx::ByteView b(buf.data(), buf.size());
    const auto isEntry = [&](size_t at, std::string_view name) {
        return b.u8(at + ext::de::kFileType) == ext::de::kTypeDirectory &&
               b.u8(at + ext::de::kNameLen) == name.size() && b.equals(at + ext::de::kName, name);
    };
    return isEntry(0, ".") && isEntry(kDotDotEntry, "..");
}

std::string groupName(uint32_t g)
{
    char text[32];
    std::snprintf(text, sizeof text, "Group(%u)", g);
    return text;
}

// Offers inode `number` (already known deleted and free) to the current node.
void offer(const ext::Inode& inode, uint32_t number, tagStDirLinkNode* node)
{
    State& s = state();
    if (!inode.isRegular() && !inode.isSymlink())
        return;
    char name[32];
    std::snprintf(name, sizeof name, "LostFile(%u)", node->count);
    auto rec = newFileRecord(inode, number, name);
    if (!rec) {
        ++s.skippedCorrupt;
        return;
    }
    if ((*rec)->block_list && (*rec)->block_list[0] && looksLikeDirectoryBlock((*rec)->block_list[0])) {
        freeRecord(*rec);
        return;
    }
    NotifyFoundFile(*rec, SCAN_EXT2);
    appendEntry(node, *rec);
}

// Walks one group's inodes; false once a stop request was seen.
bool sweepGroup(uint32_t g, const ext::GroupDesc& desc, tagStDirLinkNode* node)
{
    const ext::Volume& vol = state().volume;
    const ext::Superblock& sb = vol.super();
    if (vol.inodeTableUnused(desc))
        return !stopRequested();
    std::vector<uint8_t> bitmap(vol.blockSize(), 0);
    if (vol.readBlock(desc.inodeBitmap, bitmap.data()) != kx::Status::Ok)
        return !stopRequested();
    const uint32_t perChunk = static_cast<uint32_t>(std::max<uint64_t>(1, kTableChunkBytes / sb.inodeSize));
    std::vector<uint8_t> table;
    for (uint32_t first = 0; first < sb.inodesPerGroup; first += perChunk) {
        const uint32_t n = std::min(perChunk, sb.inodesPerGroup - first);
        table.assign(uint64_t{n} * sb.inodeSize, 0);
        const uint64_t offset = desc.inodeTable * sb.blockSize + uint64_t{first} * sb.inodeSize;
        if (vol.readBytes(offset, table.data(), static_cast<uint32_t>(table.size())) != kx::Status::Ok)
            continue;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t index = first + i;
            const uint64_t number = uint64_t{g} * sb.inodesPerGroup + index + 1;
            if (number > sb.inodeCount)
                return !stopRequested();
            if (index % kStopPollInodes == 0 && stopRequested())
                return false;
            if (number < kFirstSweptInode || number < sb.firstInode)
                continue;
            const bool inUse = (bitmap[index / 8] >> (index % 8)) & 1;
            auto inode = ext::parseInode(kx::ByteView(table.data() + uint64_t{i} * sb.inodeSize, sb.inodeSize));
            if (inUse || !inode || inode->deletionTime == 0)
                continue;
            offer(*inode, static_cast<uint32_t>(number), node);
        }
    }
    return !stopRequested();
}

}  // namespace

tagStDirLinkNode* sweep()
{
    State& s = state();
    ExportsData_Reset();
    if (!s.volume.isOpen()) {
        ExportsData_Finish();
        return nullptr;
    }
    // A new sweep replaces the previous sweep's list in place: its nodes stay
    // owned (and released) with the rest until ext2_exit.
    s.sweepHead = s.sweepCurrent = nullptr;
    const uint32_t groups = s.volume.super().groupCount;
    for (uint32_t g = 0; g < groups && !stopRequested(); ++g) {
        const auto desc = s.volume.group(g);
        if (!desc)
            continue;  // descriptor outside the volume: the group is skipped
        tagStDirLinkNode* node = newNode(groupName(g));
        if (!s.sweepHead) {
            s.sweepHead = node;
        } else {
            node->prev = s.sweepCurrent;
            s.sweepCurrent->next = node;
        }
        s.sweepCurrent = node;
        if (!sweepGroup(g, *desc, node))
            break;
        if (!ExportsData_Advance(static_cast<int>(uint64_t{g + 1} * kProgressDone / groups)))
            break;
    }
    ExportsData_Finish();
    return s.sweepHead;
}

}  // namespace kx::halvric
