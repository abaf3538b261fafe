// Implementation notes: whether a deleted find's blocks belong to someone
// else now. Its blocks are its data blocks and the pointer blocks its map
// was read through (indirect blocks, extent index and leaf blocks): a
// pointer block another file holds gives that file's bytes as pointers, so
// it is told as taken data is. Each block is looked up in its group's block
// bitmap (read once, when the group is first asked about). The sweep's finds
// claim their blocks too: where two claim a block, the one deleted later (the
// inode's deletion time) holds it; at the same time, or with no time, both
// are told. Holes claim nothing.
#include <algorithm>

#include "kx/live_taken.h"
#include "module_state.h"

namespace kx::halvric {
namespace {

namespace ext = kx::ext;

constexpr unsigned kBitsPerByte = 8;

// Runs of consecutive blocks of a record: the pieces of its block map that
// lie on the volume in file order (holes and damage claim nothing), then its
// pointer blocks.
std::vector<std::pair<uint64_t, uint64_t>> ownRuns(const EXT2_FILE_INFO* rec)
{
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    const ext::BlockMap* map = rec->is_dir ? nullptr : blockMapOf(rec);
    if (!map)
        return runs;
    auto append = [&runs](uint64_t first, uint64_t count) {
        if (!runs.empty() && runs.back().first + runs.back().second == first)
            runs.back().second += count;
        else
            runs.emplace_back(first, count);
    };
    for (const ext::BlockPiece& p : map->pieces())
        if (!p.damaged && p.physical != 0 && p.length != 0)
            append(p.physical, p.length);
    for (uint64_t block : map->pointerBlocks())
        append(block, 1);
    return runs;
}

std::optional<bool> blockUsed(uint64_t block)
{
    State& s = state();
    const ext::Superblock& sb = s.volume.super();
    if (block < sb.firstDataBlock || sb.blocksPerGroup == 0)
        return true;  // the boot block and superblock area
    const uint64_t g = (block - sb.firstDataBlock) / sb.blocksPerGroup;
    const uint64_t bit = (block - sb.firstDataBlock) % sb.blocksPerGroup;
    auto it = s.blockBitmaps.find(static_cast<uint32_t>(g));
    if (it == s.blockBitmaps.end()) {
        std::vector<uint8_t> bits;
        const auto desc = s.volume.group(static_cast<uint32_t>(g));
        if (desc && s.volume.blockBitmapUnused(*desc)) {
            bits.assign(s.volume.blockSize(), 0);
        } else if (desc && s.volume.isDataBlock(desc->blockBitmap)) {
            bits.assign(s.volume.blockSize(), 0);
            if (s.volume.readBlock(desc->blockBitmap, bits.data()) != kx::Status::Ok)
                bits.clear();
        }
        it = s.blockBitmaps.emplace(static_cast<uint32_t>(g), std::move(bits)).first;
    }
    if (bit / kBitsPerByte >= it->second.size())
        return std::nullopt;
    return (it->second[bit / kBitsPerByte] >> (bit % kBitsPerByte)) & 1u;
}

uint32_t deletionTime(const EXT2_FILE_INFO* rec)
{
    if (!rec->inode)
        return 0;
    const auto inode = ext::parseInode(kx::ByteView(rec->inode, ext::ino::kSize));
    return inode ? inode->deletionTime : 0;
}

void prepare()
{
    State& s = state();
    if (!s.live.known()) {
        s.live.setProbe(s.volume.super().blockCount, blockUsed);
        s.liveClaimsFor = nullptr;
    }
    if (s.liveClaimsFor == s.sweepHead && !s.liveDeleted.empty())
        return;
    s.live.clearClaims();
    s.liveDeleted.clear();
    size_t walked = 0;
    for (const tagStDirLinkNode* n = s.sweepHead; n && walked < s.nodes.size(); n = n->next, ++walked)
        for (uint32_t i = 0; i < n->count; ++i) {
            const EXT2_FILE_INFO* rec = n->entries[i];
            const uint32_t when = deletionTime(rec);
            s.liveDeleted.emplace(rec, when);
            for (const auto& [first, count] : ownRuns(rec))
                s.live.claim(reinterpret_cast<uintptr_t>(rec), first, count, when);
        }
    s.live.finishClaims();
    s.liveClaimsFor = s.sweepHead;
}

}  // namespace

void forgetLive()
{
    State& s = state();
    s.live.clear();
    s.blockBitmaps.clear();
    s.liveClaimsFor = nullptr;
    s.liveDeleted.clear();
}

bool recordTaken(const EXT2_FILE_INFO* rec, Live_Taken_Struct& out)
{
    State& s = state();
    if (!s.volume.isOpen() || !blockMapOf(rec))
        return false;
    prepare();
    const auto known = s.liveDeleted.find(rec);
    if (known == s.liveDeleted.end())
        return false;
    kx::UnitCount n;
    for (const auto& [first, count] : ownRuns(rec)) {
        s.live.count(first, count, n);
        n.claimed += s.live.claimedByOthers(reinterpret_cast<uintptr_t>(rec), first, count, known->second);
    }
    out = kx::liveTakenOf(n, true);
    return true;
}

}  // namespace kx::halvric
