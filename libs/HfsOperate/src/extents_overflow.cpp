// Implementation notes: a fork of more than eight extents keeps the rest in
// the extents-overflow B-tree, in records keyed by fork type, file ID and the
// fork block each record starts at, eight extents each. A deleted file's
// records have left the live tree, but the journal may still hold copies of
// the leaf nodes that had them. The index is built once per open volume, when
// a found file first needs it: the live tree's leaf chain (a visited set over
// the nodes its file holds), then every journal buffer that passes as an
// extents leaf node. A live record wins over a journal copy; among copies the
// later one in the journal wins, as for catalog records. The record for a
// fork block is looked up as a tree search finds it, the nearest key at or
// below; it continues the fork only when it starts exactly where the extents
// so far end and adds blocks. One starting before belongs further back (the
// record between is missing): taking it would map its blocks a second time.
// So each key is used at most once and a damaged index cannot loop. Only data
// forks are indexed: nothing reads a resource fork.
#include <algorithm>
#include <vector>

#include "hfs_layout.h"
#include "kx/checked.h"
#include "kx/visited.h"
#include "module_state.h"

namespace kx::torbellin {
namespace L = layout;
namespace {

// Bounds the index's memory (about 100 bytes a record, two maps) on a damaged volume.
constexpr size_t kMaxOverflowRecords = size_t{1} << 17;
// Bounds the visited set (2 MiB) whatever node count a damaged header implies.
constexpr uint64_t kMaxTreeNodes = uint64_t{1} << 24;
constexpr uint8_t kLeafHeight = 1;

using Extents = std::array<ForkExtent, L::fork::kExtentCount>;
using Records = std::map<uint64_t, Extents>;

constexpr unsigned kKeyFileShift = 32;

uint64_t overflowKey(uint32_t fileId, uint32_t startBlock)
{
    return (uint64_t{fileId} << kKeyFileShift) | startBlock;
}

// Takes the data-fork records of an extents leaf node: a leaf whose every
// record is an extent key of the fixed length and its eight extents (no
// catalog or attributes record has that shape). False when it is none.
bool takeExtentsLeaf(kx::ByteView node, Records& into)
{
    const auto spans = leafRecords(node);
    if (spans.empty() || *node.be(L::node::kHeight) != kLeafHeight)
        return false;
    for (const auto& span : spans)
        if (span.length != L::extkey::kRecordSize ||
            *node.sub(span.offset, span.length)->be(L::extkey::kKeyLength) != L::extkey::kLength)
            return false;
    for (const auto& span : spans) {
        const kx::ByteView r = *node.sub(span.offset, span.length);
        if (*r.be(L::extkey::kForkType) != L::extkey::kDataFork)
            continue;
        const uint64_t key = overflowKey(*r.be(L::extkey::kFileId), *r.be(L::extkey::kStartBlock));
        if (into.size() >= kMaxOverflowRecords && !into.count(key))
            continue;
        Extents e{};
        for (size_t i = 0; i < e.size(); ++i) {
            const kx::ByteView x = r.tail(L::extkey::kSize + L::fork::kExtentSize * i);
            e[i] = {*x.be(L::extent::kStartBlock), *x.be(L::extent::kBlockCount)};
        }
        into[key] = e;
    }
    return true;
}

// The live tree's leaves in chain order, from its header node.
void readLiveTree(OverflowIndex& idx)
{
    const ModuleState& s = state();
    const VolumeHeader::Fork& fork = s.header->forks[L::vh::kExtentsForkIndex];
    const uint64_t blockSize = s.header->blockSize();
    uint8_t first[L::kSector] = {};
    if (!readForkBytes(fork, blockSize, 0, sizeof first, first, readVolumeNewest))
        return;
    const kx::ByteView h = kx::ByteView(first, sizeof first).tail(L::node::kDescriptorSize);
    const uint16_t nodeSize = *h.be(L::header::kNodeSize);
    if (!kx::isPowerOfTwo(nodeSize) || nodeSize < L::node::kMinNodeSize || nodeSize > L::node::kMaxNodeSize)
        return;
    idx.nodeSize = nodeSize;
    uint64_t forkBlocks = 0;
    for (const auto& ext : fork.extents)
        forkBlocks += ext[1];
    forkBlocks = std::min<uint64_t>(forkBlocks, s.header->totalBlocks());
    // Node numbers past what the file holds, or met twice, end the chain.
    kx::VisitedSet seen(std::min(forkBlocks * blockSize / nodeSize, kMaxTreeNodes));
    std::vector<uint8_t> buf(nodeSize);
    for (uint32_t n = *h.be(L::header::kFirstLeaf); n != 0 && seen.visit(n);) {
        if (!readForkBytes(fork, blockSize, uint64_t{n} * nodeSize, nodeSize, buf.data(), readVolumeNewest))
            return;
        const kx::ByteView node(buf.data(), buf.size());
        if (!takeExtentsLeaf(node, idx.live))
            return;
        n = *node.be(L::node::kFLink);
    }
}

void buildOverflowIndex()
{
    ModuleState& s = state();
    OverflowIndex& idx = s.overflow;
    idx.built = true;
    if (!s.header)
        return;
    readLiveTree(idx);
    // Without a readable header node, the catalog's node size is the likeliest.
    const uint32_t nodeSize = idx.nodeSize ? idx.nodeSize : s.nodeSize;
    if (const auto j = locateJournal(); j && nodeSize && j->size >= nodeSize)
        walkJournal(*j, nodeSize, [&idx](kx::ByteView node) { return takeExtentsLeaf(node, idx.journal); }, nullptr);
}

// The record of fileId's fork that holds fork block `at`, when it starts there.
const Extents* continuing(const Records& records, uint32_t fileId, uint64_t at)
{
    if (at > UINT32_MAX)
        return nullptr;
    const uint64_t key = overflowKey(fileId, static_cast<uint32_t>(at));
    auto it = records.upper_bound(key);
    if (it == records.begin())
        return nullptr;
    --it;
    if (it->first != key)
        return nullptr;  // another file's record, or one that starts before: the chain ends
    return &it->second;
}

const Extents* overflowRecord(uint32_t fileId, uint64_t at, bool liveOnly)
{
    const OverflowIndex& idx = state().overflow;
    if (const Extents* e = continuing(idx.live, fileId, at))
        return e;
    return liveOnly ? nullptr : continuing(idx.journal, fileId, at);
}

}  // namespace

void resetOverflowIndex()
{
    OverflowIndex& idx = state().overflow;
    idx.built = false;
    idx.nodeSize = 0;
    idx.live.clear();
    idx.journal.clear();
}

void continueFork(uint32_t fileId, std::vector<ForkExtent>& out, uint64_t covered, uint64_t needed, bool liveOnly)
{
    ModuleState& s = state();
    if (!s.overflow.built)
        buildOverflowIndex();
    // Each record is used at most once: never more steps than records.
    const size_t records = s.overflow.live.size() + s.overflow.journal.size();
    for (size_t step = 0; covered < needed && step < records; ++step) {
        const Extents* next = overflowRecord(fileId, covered, liveOnly);
        if (!next)
            break;
        uint64_t added = 0;
        for (const ForkExtent& e : *next) {
            if (e.count == 0)
                break;
            out.push_back(e);
            added += e.count;
        }
        if (added == 0)
            break;
        covered += added;
    }
}

std::vector<ForkExtent> specialFileExtents(size_t forkIndex, uint32_t fileId)
{
    std::vector<ForkExtent> out;
    const ModuleState& s = state();
    if (!s.header)
        return out;
    const VolumeHeader::Fork& fork = s.header->forks[forkIndex];
    uint64_t covered = 0;
    for (const auto& e : fork.extents) {
        if (e[1] == 0)
            break;
        out.push_back({e[0], e[1]});
        covered += e[1];
    }
    if (out.size() == L::fork::kExtentCount)
        continueFork(fileId, out, covered, fork.totalBlocks, true);
    return out;
}

uint64_t mappedBytes(const hfsp_file_list_Journal* r)
{
    const ModuleState& s = state();
    if (!s.header || r->type != L::cat::kFile)
        return 0;
    uint64_t blocks = 0;
    for (const ForkExtent& e : dataForkExtents(r))
        blocks += e.count;
    const uint64_t blockSize = s.header->blockSize();
    return std::min(blocks, uint64_t{s.header->totalBlocks()}) * blockSize;
}

std::vector<ForkExtent> dataForkExtents(const hfsp_file_list_Journal* r)
{
    std::vector<ForkExtent> out;
    const kx::ByteView ext = extentBytes(r);
    uint64_t covered = 0;
    for (size_t i = 0; i < r->data_extents; ++i) {
        const kx::ByteView x = ext.tail(i * HFSP_EXTENT_BYTES);
        out.push_back({*x.be(L::extent::kStartBlock), *x.be(L::extent::kBlockCount)});
        covered += out.back().count;
    }
    const ModuleState& s = state();
    const uint32_t blockSize = s.header ? s.header->blockSize() : 0;
    // Fewer than eight extents means the catalog record held the whole fork.
    if (!blockSize || r->data_extents < L::fork::kExtentCount)
        return out;
    const uint64_t needed = r->size / blockSize + (r->size % blockSize ? 1 : 0);
    if (covered < needed)
        continueFork(r->id, out, covered, needed, false);
    return out;
}

}  // namespace kx::torbellin
