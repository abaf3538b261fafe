// Implementation notes: the deleted-inode sweep. Group by group, the inode
// bitmap block is read once and the inode table in chunks of whole inodes.
// An inode is offered when its deletion time is set, its bitmap bit is clear
// and it is a regular file or symbolic link; a directory's first block (a
// deleted folder whose mode was changed) is passed over. Those first blocks
// are looked at per group after its inodes, in disk order and only as far as
// the two entries go. One inode whose block list cannot be described is
// counted, told as a diagnostic with its reason and skipped: it never ends the
// sweep, and the caller can tell the user how many were refused.
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <cstring>

#include "kx/progress_meter.h"
#include "module_state.h"

namespace kx::halvric {
namespace {

namespace ext = kx::ext;

constexpr uint32_t kFirstSweptInode = 12;             // 1 to 11 are reserved (root, journal, lost+found...)
constexpr uint64_t kTableChunkBytes = 1024 * 1024;    // one read of the inode table
constexpr uint32_t kStopPollInodes = 256;             // inodes between two looks at the stop word
constexpr size_t kDotDotEntry = 12;                   // "." takes 12 bytes in a directory's first block

bool stopRequested() { return kx::ProgressMeter::stopRequested(); }

// "." then ".." with the folder file type: the start of a directory's first block.
constexpr size_t kDirHeadBytes = 32;

bool looksLikeDirectoryHead(kx::ByteView b)
{
    const auto isEntry = [&](size_t at, std::string_view name) {
        const kx::ByteView entry = b.tail(at);
        return entry.le(ext::de::kFileType) == ext::de::kTypeDirectory &&
               entry.le(ext::de::kNameLen) == name.size() && entry.equals(ext::de::kName, name);
    };
    return isEntry(0, ".") && isEntry(kDotDotEntry, "..");
}

std::string groupName(uint32_t g)
{
    char text[32];
    std::snprintf(text, sizeof text, "Group(%u)", g);
    return text;
}

// A deleted inode of one group that its mode lets through, with its record.
struct Candidate {
    EXT2_FILE_INFO* rec = nullptr;
    bool mayBeFolder = false;  // its first block must be looked at
    bool directoryBlock = false;
};

// Decided from the inode where it can be: a folder's size is whole blocks,
// and a link's target holds no NUL, so its block never starts with entries.
bool mayBeFolder(const ext::Inode& inode, uint32_t blockSize)
{
    return inode.isRegular() && inode.size != 0 && inode.size % blockSize == 0;
}

// Marks the candidates whose first data block starts like a directory. Only
// those first bytes are read, in disk order, so a cold disk is read forward
// instead of at random once per inode.
void checkFirstBlocks(std::vector<Candidate>& cands)
{
    const ext::Volume& vol = state().volume;
    std::vector<std::pair<uint32_t, size_t>> order;
    for (size_t i = 0; i < cands.size(); ++i) {
        const EXT2_FILE_INFO* rec = cands[i].rec;
        const ext::BlockMap* map = blockMapOf(rec);
        const uint64_t first = map ? map->at(0).physical : 0;
        if (cands[i].mayBeFolder && vol.isDataBlock(first))
            order.emplace_back(static_cast<uint32_t>(first), i);
    }
    std::sort(order.begin(), order.end());
    uint8_t head[kDirHeadBytes];
    for (size_t k = 0; k < order.size();) {
        const uint32_t block = order[k].first;
        bool isDir = false;
        if (vol.readBytes(uint64_t{block} * vol.blockSize(), head, sizeof head) == kx::Status::Ok)
            isDir = looksLikeDirectoryHead(kx::ByteView(head, sizeof head));
        // Candidates sharing a block share the answer.
        for (; k < order.size() && order[k].first == block; ++k)
            cands[order[k].second].directoryBlock = isDir;
    }
}

// Offers the group's candidates in inode order, dropping those whose first
// block is a directory's.
void offerAll(std::vector<Candidate>& cands, tagStDirLinkNode* node)
{
    checkFirstBlocks(cands);
    for (Candidate& c : cands) {
        if (c.directoryBlock) {
            freeRecord(c.rec);
            continue;
        }
        std::snprintf(c.rec->name, sizeof c.rec->name, "LostFile(%u)", node->count);
        NotifyFoundFile(c.rec, SCAN_EXT2);
        appendEntry(node, c.rec);
    }
    cands.clear();
}

// Walks one group's inodes; false once a stop request was seen.
bool sweepGroup(uint32_t g, const ext::GroupDesc& desc, tagStDirLinkNode* node)
{
    State& s = state();
    const ext::Volume& vol = s.volume;
    const ext::Superblock& sb = vol.super();
    if (vol.inodeTableUnused(desc))
        return !stopRequested();
    std::vector<uint8_t> bitmap(vol.blockSize(), 0);
    if (vol.readBlock(desc.inodeBitmap, bitmap.data()) != kx::Status::Ok)
        return !stopRequested();
    const uint32_t perChunk = static_cast<uint32_t>(std::max<uint64_t>(1, kTableChunkBytes / sb.inodeSize));
    std::vector<uint8_t> table;
    std::vector<Candidate> cands;
    for (uint32_t first = 0; first < sb.inodesPerGroup; first += perChunk) {
        const uint32_t n = std::min(perChunk, sb.inodesPerGroup - first);
        table.assign(uint64_t{n} * sb.inodeSize, 0);
        const uint64_t offset = desc.inodeTable * sb.blockSize + uint64_t{first} * sb.inodeSize;
        if (vol.readBytes(offset, table.data(), static_cast<uint32_t>(table.size())) != kx::Status::Ok)
            continue;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t index = first + i;
            const uint64_t number = uint64_t{g} * sb.inodesPerGroup + index + 1;
            if (number > sb.inodeCount) {
                offerAll(cands, node);
                return !stopRequested();
            }
            if (index % kStopPollInodes == 0 && stopRequested()) {
                offerAll(cands, node);
                return false;
            }
            if (number < kFirstSweptInode || number < sb.firstInode)
                continue;
            if ((bitmap[index / 8] >> (index % 8)) & 1)
                continue;
            auto inode = ext::parseInode(kx::ByteView(table.data() + uint64_t{i} * sb.inodeSize, sb.inodeSize));
            // Only regular files and links are offered: their mode decides without a read.
            if (!inode || inode->deletionTime == 0 || (!inode->isRegular() && !inode->isSymlink()))
                continue;
            const char* why = "its block map cannot be described";
            auto rec = newFileRecord(*inode, static_cast<uint32_t>(number), "", &why);
            if (!rec) {
                ++s.skippedCorrupt;
                ++s.refusedDeleted;
                Diagnostic(DIAGNOSTIC_INFO, "Halvric", "deleted inode %llu (%llu bytes) refused: %s",
                           static_cast<unsigned long long>(number), static_cast<unsigned long long>(inode->size),
                           why);
                continue;
            }
            cands.push_back(Candidate{*rec, mayBeFolder(*inode, sb.blockSize), false});
        }
    }
    offerAll(cands, node);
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
    s.refusedDeleted = 0;
    const uint32_t groups = s.volume.super().groupCount;
    kx::ProgressMeter meter(groups);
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
        if (!meter.advance(uint64_t{g} + 1))
            break;
    }
    ExportsData_Finish();
    return s.sweepHead;
}

}  // namespace kx::halvric
