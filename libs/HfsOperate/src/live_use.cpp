// Implementation notes: whether a found file's blocks belong to another file
// now. The allocation file says which blocks the live volume uses; a block in
// use that the file's own live extents (the same catalog node ID in the live
// catalog, its live overflow records included) do not cover belongs to
// another file. So a live file is never told for its own blocks, and an older
// copy of a live file only for blocks that left it. The allocation file is
// read in pieces as they are asked for (one bit a block, the first block in
// the most significant bit). The live catalog's leaf chain is walked once,
// the first time a block in use needs its owner, and the data forks of its
// files are kept in two flat arrays. When that chain cannot be walked whole,
// blocks in use of a file it does not name could not be checked: the file
// may be among those not read. Only the blocks a copy reads count: those
// under the logical size, as far as the extents map.
//
// The live catalog and allocation file are read as the journal's
// transactions not yet written home leave them: on a volume unplugged before
// its journal was written home, a file deleted in such a transaction is no
// longer live, and one created in it is. Where those transactions cannot be
// read whole, no block's owner is known: blocks in use are unchecked.
//
// Deleted finds (IDs the live catalog, read whole, does not hold) claim
// their blocks against each other, as on the other file systems. Two files
// that never held the same blocks at once were live one after the other, so
// the one whose record the journal shows later holds them; records from one
// node copy, or a journal whose order is not known, settle nothing: both are
// told.
#include <algorithm>

#include "hfs_layout.h"
#include "kx/live_taken.h"
#include "kx/visited.h"
#include "module_state.h"

namespace kx::torbellin {
namespace L = layout;
namespace {

constexpr unsigned kBitsPerByte = 8;
constexpr uint8_t kFirstBlockBit = 0x80;
constexpr uint64_t kPieceBytes = uint64_t{1} << 16;
constexpr size_t kAllocationForkIndex = 0;
constexpr uint32_t kAllocationFileId = 6;
// Bounds the visited set (2 MiB) whatever node count a damaged header implies.
constexpr uint64_t kMaxCatalogNodes = uint64_t{1} << 24;

// One piece of the allocation file; empty when it could not be read.
const std::vector<uint8_t>& allocationPiece(uint64_t index)
{
    ModuleState& s = state();
    LiveView& v = s.live;
    if (const auto it = v.pieces.find(index); it != v.pieces.end())
        return it->second;
    const uint64_t bitmapBytes = (uint64_t{s.header->totalBlocks()} + kBitsPerByte - 1) / kBitsPerByte;
    const uint64_t at = index * kPieceBytes;
    std::vector<uint8_t> bytes;
    if (at < bitmapBytes) {
        bytes.assign(std::min(kPieceBytes, bitmapBytes - at), 0);
        if (!readExtentBytes(v.allocationExtents, s.header->blockSize(), at, static_cast<uint32_t>(bytes.size()),
                             bytes.data(), readVolumeNewest))
            bytes.clear();
    }
    return v.pieces.emplace(index, std::move(bytes)).first->second;
}

std::optional<bool> blockUsed(uint64_t block)
{
    const uint64_t byte = block / kBitsPerByte;
    const std::vector<uint8_t>& piece = allocationPiece(byte / kPieceBytes);
    const uint64_t inPiece = byte % kPieceBytes;
    if (inPiece >= piece.size())
        return std::nullopt;
    return (piece[inPiece] & (kFirstBlockBit >> (block % kBitsPerByte))) != 0;
}

void prepare()
{
    ModuleState& s = state();
    LiveView& v = s.live;
    if (v.prepared)
        return;
    v.prepared = true;
    v.allocationExtents = specialFileExtents(kAllocationForkIndex, kAllocationFileId);
    v.allocation.setProbe(s.header->totalBlocks(), blockUsed);
}

// A live file record's data fork: its own extents, then its live overflow records.
void addLiveFile(const RecordData& d)
{
    LiveView& v = state().live;
    const size_t first = v.forkExtents.size();
    std::vector<ForkExtent> extents;
    uint64_t covered = 0;
    const kx::ByteView own(d.dataExtents, sizeof d.dataExtents);
    for (size_t i = 0; i < L::fork::kExtentCount; ++i) {
        const kx::ByteView x = own.tail(i * L::fork::kExtentSize);
        const ForkExtent e{*x.be(L::extent::kStartBlock), *x.be(L::extent::kBlockCount)};
        if (e.count == 0)
            break;
        extents.push_back(e);
        covered += e.count;
    }
    if (extents.size() == L::fork::kExtentCount)
        continueFork(d.id, extents, covered, d.dataTotal, true);
    v.forkExtents.insert(v.forkExtents.end(), extents.begin(), extents.end());
    v.files.push_back({d.id, static_cast<uint32_t>(first), static_cast<uint32_t>(extents.size())});
}

// The leaves of the live catalog in chain order, from its header node.
bool readCatalogChain()
{
    const ModuleState& s = state();
    const uint32_t nodeSize = s.nodeSize;
    const std::vector<ForkExtent> catalog = specialFileExtents(L::vh::kCatalogForkIndex, L::cnid::kCatalogFile);
    const uint64_t blockSize = s.header->blockSize();
    std::vector<uint8_t> buf(nodeSize);
    if (!nodeSize || !readExtentBytes(catalog, blockSize, 0, nodeSize, buf.data(), readVolumeNewest))
        return false;
    const kx::ByteView h = kx::ByteView(buf.data(), buf.size()).tail(L::node::kDescriptorSize);
    uint64_t fileBlocks = 0;
    for (const ForkExtent& e : catalog)
        fileBlocks += e.count;
    fileBlocks = std::min<uint64_t>(fileBlocks, s.header->totalBlocks());
    // Node numbers past what the file holds, or met twice, end the chain short.
    kx::VisitedSet seen(std::min({uint64_t{*h.be(L::header::kTotalNodes)}, fileBlocks * blockSize / nodeSize,
                                  kMaxCatalogNodes}));
    for (uint32_t n = *h.be(L::header::kFirstLeaf); n != 0;) {
        if (!seen.visit(n) ||
            !readExtentBytes(catalog, blockSize, uint64_t{n} * nodeSize, nodeSize, buf.data(), readVolumeNewest))
            return false;
        const kx::ByteView node(buf.data(), buf.size());
        const auto spans = leafRecords(node);
        if (spans.empty())
            return false;
        for (const auto& span : spans)
            if (const auto d = parseCatalogRecord(*node.sub(span.offset, span.length)); d && d->type == L::cat::kFile)
                addLiveFile(*d);
        n = *node.be(L::node::kFLink);
    }
    return true;
}

void walkCatalog()
{
    LiveView& v = state().live;
    if (v.catalogWalked)
        return;
    v.catalogWalked = true;
    v.catalogWhole = readCatalogChain();
    if (!pendingReadWhole()) {
        // Which of these files are still live is not known.
        v.catalogWhole = false;
        v.files.clear();
        v.forkExtents.clear();
    }
    std::sort(v.files.begin(), v.files.end(),
              [](const LiveView::LiveFile& a, const LiveView::LiveFile& b) { return a.id < b.id; });
}

// The first live file record of a catalog node ID, or where it would be.
std::vector<LiveView::LiveFile>::const_iterator firstLive(uint32_t id)
{
    const LiveView& v = state().live;
    return std::lower_bound(v.files.begin(), v.files.end(), id,
                            [](const LiveView::LiveFile& f, uint32_t want) { return f.id < want; });
}

// The live data fork of a catalog node ID, merged into sorted block ranges; empty when it is not live.
std::vector<std::pair<uint64_t, uint64_t>> liveRanges(uint32_t id)
{
    const LiveView& v = state().live;
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (auto f = firstLive(id); f != v.files.end() && f->id == id; ++f)
        for (uint32_t i = 0; i < f->count; ++i) {
            const ForkExtent& e = v.forkExtents[f->first + i];
            out.emplace_back(e.start, uint64_t{e.start} + e.count);
        }
    std::sort(out.begin(), out.end());
    return out;
}

// Counts the blocks [first, first + count) of a file: in use by another file
// where the allocation file marks them and the file's live extents do not
// cover them.
void countRun(uint64_t first, uint64_t count, uint32_t id, kx::UnitCount& n)
{
    LiveView& v = state().live;
    if (v.allocation.use(first, count) != kx::LiveAllocation::Use::Used) {
        v.allocation.count(first, count, n);
        return;
    }
    walkCatalog();
    const auto own = liveRanges(id);
    kx::UnitCount part;
    const uint64_t end = first + count;
    const uint64_t volumeEnd = v.allocation.units();
    uint64_t at = first;
    for (const auto& [a, b] : own) {
        if (b <= at || a >= end)
            continue;
        if (a > at)
            v.allocation.count(at, a - at, part);
        const uint64_t from = std::max(at, a), to = std::min(b, end);
        // The file's own blocks: counted where they lie on the volume, never as taken.
        if (from < volumeEnd)
            part.total += std::min(to, volumeEnd) - from;
        at = to;
    }
    if (at < end)
        v.allocation.count(at, end - at, part);
    if (own.empty() && !v.catalogWhole) {
        part.unknown += part.inUse;
        part.inUse = 0;
    }
    n.total += part.total;
    n.inUse += part.inUse;
    n.unknown += part.unknown;
}

bool isLive(uint32_t id)
{
    const LiveView& v = state().live;
    const auto it = firstLive(id);
    return it != v.files.end() && it->id == id;
}

// The blocks a copy of a found file reads: its data-fork extents, up to its size.
template <typename Each>
void eachReadRun(const hfsp_file_list_Journal* r, uint64_t blockSize, Each each)
{
    uint64_t left = r->size / blockSize + (r->size % blockSize ? 1 : 0);
    for (const ForkExtent& e : dataForkExtents(r)) {
        if (left == 0)
            break;
        const uint64_t count = std::min<uint64_t>(e.count, left);
        left -= count;
        each(e.start, count);
    }
}

// Where the journal shows a found file's record; 0 when it does not say.
uint64_t copyOrder(uint32_t id)
{
    const auto& copies = state().copyOf;
    const auto it = copies.find(id);
    return it == copies.end() ? 0 : it->second;
}

// The deleted finds' claims, made again when the result list changed.
void makeClaims()
{
    ModuleState& s = state();
    LiveView& v = s.live;
    if (v.claimsMade && v.claimsHead == s.head && v.claimsListed == s.byId.size() &&
        v.claimsReplaced == s.replaced.size())
        return;
    walkCatalog();
    v.allocation.clearClaims();
    v.claimRuns.clear();
    v.claimMaxEnd.clear();
    v.claimsMade = true;
    v.claimsHead = s.head;
    v.claimsListed = s.byId.size();
    v.claimsReplaced = s.replaced.size();
    // Which finds are deleted is known only from a whole live catalog; without
    // one their blocks in use are unchecked already.
    if (!v.catalogWhole) {
        v.allocation.finishClaims();
        return;
    }
    const uint64_t blockSize = s.header->blockSize();
    bool anyDeleted = false;
    for (const hfsp_file_list_Journal* r = s.head; r && !anyDeleted; r = r->next)
        anyDeleted = r->type == L::cat::kFile && !isLive(r->id);
    // A reopened scan's finds carry no journal order: it is read again.
    if (anyDeleted && s.copyOf.empty())
        learnCopyOrder();
    for (const hfsp_file_list_Journal* r = s.head; r; r = r->next)
        if (r->type == L::cat::kFile && !isLive(r->id))
            eachReadRun(r, blockSize, [&](uint64_t first, uint64_t count) {
                v.allocation.claim(r->id, first, count, copyOrder(r->id));
                v.claimRuns.push_back({first, first + count, r->id, copyOrder(r->id)});
            });
    v.allocation.finishClaims();
    std::sort(v.claimRuns.begin(), v.claimRuns.end(),
              [](const LiveView::ClaimRun& a, const LiveView::ClaimRun& b) { return a.first < b.first; });
    for (const LiveView::ClaimRun& c : v.claimRuns)
        v.claimMaxEnd.push_back(std::max(c.end, v.claimMaxEnd.empty() ? 0 : v.claimMaxEnd.back()));
}

// A claim of another find over [first, end) that the journal's order does
// not settle; 0 when there is none.
uint32_t tiedOwner(uint32_t id, uint64_t order, uint64_t first, uint64_t end)
{
    const LiveView& v = state().live;
    size_t i = static_cast<size_t>(std::lower_bound(v.claimRuns.begin(), v.claimRuns.end(), end,
                                                    [](const LiveView::ClaimRun& c, uint64_t at) {
                                                        return c.first < at;
                                                    }) -
                                   v.claimRuns.begin());
    while (i > 0 && v.claimMaxEnd[i - 1] > first) {
        const LiveView::ClaimRun& c = v.claimRuns[--i];
        if (c.id != id && c.end > first && (order == 0 || c.order == 0 || c.order == order))
            return c.id;
    }
    return 0;
}

}  // namespace

const hfsp_file_list_Journal* recordTie(const hfsp_file_list_Journal* r)
{
    ModuleState& s = state();
    if (!s.header || !s.partition || r->type != L::cat::kFile || s.header->blockSize() == 0)
        return nullptr;
    prepare();
    makeClaims();
    if (isLive(r->id))
        return nullptr;
    const uint64_t order = copyOrder(r->id);
    uint32_t other = 0;
    eachReadRun(r, s.header->blockSize(), [&](uint64_t first, uint64_t count) {
        if (!other)
            other = tiedOwner(r->id, order, first, first + count);
    });
    const auto it = s.byId.find(other);
    return other && it != s.byId.end() ? it->second : nullptr;
}

void forgetLive()
{
    state().live = LiveView{};
}

bool recordTaken(const hfsp_file_list_Journal* r, Live_Taken_Struct& out)
{
    const ModuleState& s = state();
    if (!s.header || !s.partition || r->type != L::cat::kFile || s.header->blockSize() == 0)
        return false;
    prepare();
    makeClaims();
    const bool deleted = !isLive(r->id);
    const uint64_t order = copyOrder(r->id);
    kx::UnitCount n;
    eachReadRun(r, s.header->blockSize(), [&](uint64_t first, uint64_t count) {
        countRun(first, count, r->id, n);
        if (deleted)
            n.claimed += state().live.allocation.claimedByOthers(r->id, first, count, order);
    });
    out = kx::liveTakenOf(n, true);
    return true;
}

}  // namespace kx::torbellin
