// Implementation notes: a found file's bytes. A deleted file's chain is gone,
// so it is read as consecutive clusters from its start cluster. A live file
// from a listing still has its chain, which is followed so a fragmented file
// copies right. The chain is followed once per file, only as far as the
// file's size needs, and cut at its first repeated cluster: a damaged FAT may
// end a chain early or link it back into itself, and then the file's bytes
// are the chain's bytes and no more (as the peer tools give them), never
// zeros or clusters read round again passed off as the file. A start cluster
// outside the data area delivers zeros, never bytes of the FAT or the root
// area.
#include <algorithm>
#include <cstring>

#include "kx/checked.h"
#include "state.h"

namespace kx::brisquet {
namespace {

constexpr unsigned kWordBits = 64;

}  // namespace

LiveChain followChain(uint32_t start, uint64_t needed)
{
    ModuleState& st = state();
    LiveChain chain;
    if (needed == 0)
        return chain;
    if (!isDataCluster(start)) {
        chain.end = LiveChain::End::Ends;  // a size and no cluster to hold it
        return chain;
    }
    st.chainSeen.resize(st.geo.lastCluster / kWordBits + 1, 0);
    auto seen = [&st](uint32_t c) { return (st.chainSeen[c / kWordBits] >> (c % kWordBits)) & 1; };
    auto mark = [&st](uint32_t c, bool on) {
        const uint64_t bit = uint64_t{1} << (c % kWordBits);
        st.chainSeen[c / kWordBits] = on ? st.chainSeen[c / kWordBits] | bit : st.chainSeen[c / kWordBits] & ~bit;
    };
    uint32_t c = start;
    while (true) {
        mark(c, true);
        LiveChain::Run* last = chain.runs.empty() ? nullptr : &chain.runs.back();
        if (last && uint64_t{last->first} + last->count == c)
            ++last->count;
        else
            chain.runs.push_back({chain.clusters, c, 1});
        if (++chain.clusters >= needed)
            break;
        const auto next = nextCluster(c);
        if (!next) {
            chain.end = LiveChain::End::Ends;
            break;
        }
        if (seen(*next)) {
            chain.end = LiveChain::End::Loops;
            break;
        }
        c = *next;
    }
    for (const LiveChain::Run& r : chain.runs)
        for (uint32_t k = 0; k < r.count; ++k)
            mark(r.first + k, false);
    return chain;
}

namespace {

// The cluster at a place of the chain, or nothing past where it ends.
std::optional<uint32_t> clusterAt(const LiveChain& chain, uint64_t index)
{
    if (index >= chain.clusters)
        return std::nullopt;
    const auto after = std::upper_bound(chain.runs.begin(), chain.runs.end(), index,
                                        [](uint64_t i, const LiveChain::Run& r) { return i < r.index; });
    const LiveChain::Run& r = *(after - 1);
    return static_cast<uint32_t>(r.first + (index - r.index));
}

bool readAlongChain(const LiveChain& chain, uint8_t* buf, uint32_t length, uint64_t byteOffset)
{
    const uint32_t bpc = state().geo.bytesPerCluster;
    uint64_t index = byteOffset / bpc;
    uint32_t inCluster = static_cast<uint32_t>(byteOffset % bpc);
    uint32_t done = 0;
    bool ok = true;
    while (done < length) {
        const auto c = clusterAt(chain, index);
        if (!c)
            return false;  // past the chain: not the file's bytes, the rest stays zero
        const uint32_t n = std::min(length - done, bpc - inCluster);
        if (!readBytes(clusterOffset(*c) + inCluster, buf + done, n))
            ok = false;
        done += n;
        inCluster = 0;
        ++index;
    }
    return ok;
}

}  // namespace

const LiveChain* liveChainOf(const tagStFatInfo* rec)
{
    ModuleState& st = state();
    if (!rec || !st.ready || !st.liveRecords.count(rec) || st.geo.bytesPerCluster == 0)
        return nullptr;
    if (st.chainRecord != rec || st.chain.start != rec->start_cluster || st.chain.size != rec->size) {
        const uint64_t needed = (uint64_t{rec->size} + st.geo.bytesPerCluster - 1) / st.geo.bytesPerCluster;
        st.chain = followChain(rec->start_cluster, needed);
        st.chain.start = rec->start_cluster;
        st.chain.size = rec->size;
        st.chainRecord = rec;
    }
    return &st.chain;
}

bool readRecord(const tagStFatInfo* rec, uint8_t* buf, uint32_t length, uint64_t* position)
{
    std::memset(buf, 0, length);
    ModuleState& st = state();
    const Geometry& g = st.geo;
    const uint64_t pos = position ? *position : 0;
    if (position)
        *position = pos + length / g.bytesPerSector;
    const auto byteOffset = kx::checkedMul(pos, g.bytesPerSector);
    // A read that did not deliver is told (the buffer holds zeros where it failed):
    // a copy-out must not pass it off as the file's bytes.
    if (const LiveChain* chain = liveChainOf(rec))
        return byteOffset && readAlongChain(*chain, buf, length, *byteOffset);
    if (!isDataCluster(rec->start_cluster) || !byteOffset)
        return true;
    const auto at = kx::checkedAdd(clusterOffset(rec->start_cluster), *byteOffset);
    return at && readBytes(*at, buf, length);  // clipped to the volume; the rest stays zero
}

}  // namespace kx::brisquet
