// Implementation notes: a volume unplugged before its journal was written
// home keeps, between the journal header's start and end offsets, whole
// transactions whose blocks (catalog nodes, allocation-file blocks, the
// volume header) never reached their places. The file system that mounts it
// next replays them; until then the catalog and allocation file on the volume
// are older than the journal. So the live view (which files are live, which
// blocks are used) and the live folder listing read the volume with those
// blocks laid over it, newest last. Each transaction's block-list header must
// hold together (checksum, entry count, sizes inside the transaction, the
// transaction inside what is pending); one that does not ends the reading,
// and the view is then known not to be whole. Nothing is kept but places:
// the bytes are read from the journal when a read covers them.
#include <algorithm>
#include <cstring>

#include "hfs_layout.h"
#include "kx/checked.h"
#include "module_state.h"

namespace kx::torbellin {
namespace L = layout;
namespace {

// Bounds the index on a damaged journal; a real one carries far fewer.
constexpr size_t kMaxPendingBlocks = size_t{1} << 20;

uint64_t ringAdvance(const JournalPlace& j, uint64_t at, uint64_t n)
{
    const uint64_t ring = j.size - j.bufferStart;
    return j.bufferStart + (at - j.bufferStart + n % ring) % ring;
}

uint64_t ringDistance(const JournalPlace& j, uint64_t from, uint64_t to)
{
    const uint64_t ring = j.size - j.bufferStart;
    return (to + ring - from) % ring;
}

// Takes one transaction's blocks at `at`; gives its size, 0 when it does not hold together.
uint64_t takeTransaction(PendingBlocks& p, uint64_t at, uint64_t left, std::vector<uint8_t>& head)
{
    const JournalPlace& j = p.journal;
    if (left < head.size() || !readJournalAt(j, at, static_cast<uint32_t>(head.size()), head.data()))
        return 0;
    const kx::ByteView h(head.data(), head.size());
    const auto u16 = [&](size_t o) { return j.little ? *h.le16(o) : *h.be16(o); };
    const auto u32 = [&](size_t o) { return j.little ? *h.le32(o) : *h.be32(o); };
    const auto u64 = [&](size_t o) { return j.little ? *h.le64(o) : *h.be64(o); };
    const uint32_t count = u16(L::blhdr::kCount);
    const uint64_t used = u32(L::blhdr::kBytesUsed);
    if (count == 0 || L::blhdr::kEntries + uint64_t{count} * L::blhdr::kEntrySize > head.size() ||
        used < head.size() || used > left)
        return 0;
    uint8_t summed[L::blhdr::kChecksumBytes];
    std::memcpy(summed, head.data(), sizeof summed);
    std::memset(summed + L::blhdr::kChecksum, 0, sizeof(uint32_t));
    if (journalChecksum(summed, sizeof summed) != u32(L::blhdr::kChecksum))
        return 0;
    uint64_t data = head.size();
    std::vector<PendingBlocks::Block> taken;
    for (uint32_t i = 1; i < count; ++i) {
        const size_t e = L::blhdr::kEntries + size_t{i} * L::blhdr::kEntrySize;
        const uint64_t place = u64(e + L::blhdr::kEntryPlace);
        const uint32_t size = u32(e + L::blhdr::kEntrySizeField);
        if (size > used - data)
            return 0;
        // Places count in units of the journal header's size.
        const auto volume = kx::checkedMul(place, j.bufferStart);
        if (place != L::blhdr::kCancelled && size > 0) {
            if (!volume)
                return 0;
            taken.push_back({*volume, ringAdvance(j, at, data), size});
        }
        data += size;
    }
    for (auto& b : taken) {
        if (p.blocks.size() >= kMaxPendingBlocks)
            return 0;
        p.byPlace.emplace(b.volume, p.blocks.size());
        p.largest = std::max(p.largest, b.size);
        p.blocks.push_back(b);
    }
    return used;
}

void build(PendingBlocks& p)
{
    p.built = true;
    const auto j = locateJournal();
    if (!j || !j->circular() || j->pendingStart == j->oldest)
        return;
    p.journal = *j;
    if (j->blockListSize < L::blhdr::kChecksumBytes || j->blockListSize > j->size - j->bufferStart) {
        p.whole = false;
        return;
    }
    std::vector<uint8_t> head(j->blockListSize);
    uint64_t at = j->pendingStart;
    uint64_t left = ringDistance(*j, at, j->oldest);
    while (left > 0) {
        const uint64_t used = takeTransaction(p, at, left, head);
        if (used == 0) {
            p.whole = false;
            return;
        }
        at = ringAdvance(*j, at, used);
        left -= used;
    }
}

PendingBlocks& pending()
{
    PendingBlocks& p = state().pending;
    if (!p.built)
        build(p);
    return p;
}

}  // namespace

int32_t readVolumeNewest(uint64_t offset, uint32_t length, void* buffer)
{
    const int32_t got = readVolume(offset, length, buffer);
    if (got != static_cast<int32_t>(length) || length == 0)
        return got;
    const PendingBlocks& p = pending();
    if (p.blocks.empty())
        return got;
    const uint64_t end = offset + length;
    // Blocks that overlap [offset, end), laid over it in journal order.
    std::vector<size_t> over;
    const uint64_t from = offset > p.largest ? offset - p.largest : 0;
    for (auto it = p.byPlace.lower_bound(from); it != p.byPlace.end() && it->first < end; ++it)
        if (it->first + p.blocks[it->second].size > offset)
            over.push_back(it->second);
    std::sort(over.begin(), over.end());
    auto* out = static_cast<uint8_t*>(buffer);
    std::vector<uint8_t> bytes;
    for (size_t i : over) {
        const PendingBlocks::Block& b = p.blocks[i];
        const uint64_t at = b.volume;
        const uint64_t lo = std::max(offset, at), hi = std::min(end, at + b.size);
        bytes.resize(hi - lo);
        if (!readJournalAt(p.journal, ringAdvance(p.journal, b.at, lo - at), static_cast<uint32_t>(bytes.size()),
                           bytes.data()))
            return -1;  // the newest bytes could not be read: the older ones would be a guess
        std::memcpy(out + (lo - offset), bytes.data(), bytes.size());
    }
    return got;
}

bool pendingReadWhole()
{
    return pending().whole;
}

void forgetPending()
{
    state().pending = PendingBlocks{};
}

}  // namespace kx::torbellin
