// Implementation notes: whether a deleted find's clusters belong to someone
// else now. A deleted file is read as consecutive clusters from its start
// cluster (file_read.cpp), so those are the clusters asked about: each one
// whose FAT entry is no longer free belongs to a live file. FAT records no
// deletion time, so two deleted finds claiming a cluster are both told.
#include <algorithm>

#include "state.h"

namespace kx::brisquet {
namespace {

struct Span {
    uint64_t first = 0;
    uint64_t count = 0;
};

// The clusters a deleted record's data is read from; none without data.
Span clustersOf(const tagStFatInfo* rec)
{
    const Geometry& g = state().geo;
    if (rec->is_dir || rec->size == 0 || g.bytesPerCluster == 0 || !isDataCluster(rec->start_cluster))
        return {};
    const uint64_t wanted = (uint64_t{rec->size} + g.bytesPerCluster - 1) / g.bytesPerCluster;
    return {rec->start_cluster, std::min<uint64_t>(wanted, g.lastCluster + 1 - rec->start_cluster)};
}

// A find is known by its span: one file met twice (two walks reaching the same
// entry) is not two files claiming each other's clusters.
uint64_t ownerOf(const tagStFatInfo* rec)
{
    return uint64_t{rec->start_cluster} << 32 | rec->size;
}

void prepare()
{
    ModuleState& st = state();
    if (!st.live.known()) {
        st.live.setProbe(st.geo.lastCluster + 1, [](uint64_t cluster) -> std::optional<bool> {
            const std::optional<uint32_t> raw = rawFatEntry(cluster);
            if (!raw)
                return std::nullopt;
            return *raw != 0;
        });
        st.liveClaimsFor = SIZE_MAX;
    }
    if (st.liveClaimsFor == st.nodes.size())
        return;
    st.live.clearClaims();
    for (const tagStLinkNode* node : st.nodes)
        for (tagStFatInfo** e = node->entries; e && *e; ++e) {
            if (st.liveRecords.count(*e))
                continue;
            const Span s = clustersOf(*e);
            st.live.claim(ownerOf(*e), s.first, s.count, 0);
        }
    st.live.finishClaims();
    st.liveClaimsFor = st.nodes.size();
}

}  // namespace

bool recordTaken(const tagStFatInfo* rec, Live_Taken_Struct& out)
{
    ModuleState& st = state();
    if (!st.ready || st.liveRecords.count(rec))
        return false;
    const Span s = clustersOf(rec);
    if (s.count == 0)
        return false;
    prepare();
    kx::UnitCount n;
    st.live.count(s.first, s.count, n);
    out.units = n.total;
    out.in_use = n.inUse;
    out.unknown = n.unknown;
    out.claimed = st.live.claimedByOthers(ownerOf(rec), s.first, s.count, 0);
    return true;
}

}  // namespace kx::brisquet
