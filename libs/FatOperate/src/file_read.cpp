// Implementation notes: a found file's bytes. A deleted file's chain is gone,
// so it is read as consecutive clusters from its start cluster. A live file
// from a listing still has its chain, which is followed so a fragmented file
// copies right; the last position reached is remembered because callers read
// block after block. A start cluster outside the data area delivers zeros,
// never bytes of the FAT or the root area.
#include <algorithm>
#include <cstring>

#include "kx/checked.h"
#include "state.h"

namespace brisquet {
namespace {

// Cluster number at a position of a live file's chain, or nothing past its end.
std::optional<uint32_t> chainClusterAt(const tagStFatInfo* rec, uint64_t index)
{
    ModuleState& st = state();
    uint64_t at = 0;
    uint32_t c = rec->start_cluster;
    if (st.chainRecord == rec && st.chainIndex <= index) {
        at = st.chainIndex;
        c = st.chainCluster;
    }
    const uint64_t limit = st.geo.allClusters;
    for (uint64_t steps = 0; at < index; ++at, ++steps) {
        const auto next = nextCluster(c);
        if (!next || steps >= limit)
            return std::nullopt;
        c = *next;
    }
    st.chainRecord = rec;
    st.chainIndex = index;
    st.chainCluster = c;
    return c;
}

bool readAlongChain(const tagStFatInfo* rec, uint8_t* buf, uint32_t length, uint64_t byteOffset)
{
    const uint32_t bpc = state().geo.bytesPerCluster;
    uint64_t index = byteOffset / bpc;
    uint32_t inCluster = static_cast<uint32_t>(byteOffset % bpc);
    uint32_t done = 0;
    bool ok = true;
    while (done < length) {
        const auto c = chainClusterAt(rec, index);
        if (!c)
            return ok;  // past the chain: the rest stays zero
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

bool readRecord(const tagStFatInfo* rec, uint8_t* buf, uint32_t length, uint64_t* position)
{
    std::memset(buf, 0, length);
    ModuleState& st = state();
    const Geometry& g = st.geo;
    const uint64_t pos = position ? *position : 0;
    if (position)
        *position = pos + length / g.bytesPerSector;
    if (!isDataCluster(rec->start_cluster))
        return true;
    const auto byteOffset = kx::checkedMul(pos, g.bytesPerSector);
    if (!byteOffset)
        return true;
    // A read that did not deliver is told (the buffer holds zeros where it failed):
    // a copy-out must not pass it off as the file's bytes.
    if (st.liveRecords.count(rec))
        return readAlongChain(rec, buf, length, *byteOffset);
    const auto at = kx::checkedAdd(clusterOffset(rec->start_cluster), *byteOffset);
    return at && readBytes(*at, buf, length);  // clipped to the volume; the rest stays zero
}

}  // namespace brisquet
