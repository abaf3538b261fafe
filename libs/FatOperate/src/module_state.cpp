// Implementation notes: the single module state. Opening a volume resets the
// volume part only (a reloaded scan, read before its volume is opened, must
// survive it); fat_exit releases everything and is safe to call twice.
#include <cstdlib>

#include "state.h"

namespace kx::brisquet {

ModuleState& state()
{
    static ModuleState s;
    return s;
}

void resetVolume()
{
    ModuleState& st = state();
    st.partition = nullptr;
    st.ready = false;
    st.geo = Geometry{};
    st.visited = kx::VisitedSet();
    st.fatCacheSector = UINT64_MAX;
    st.fatCache.clear();
    st.chainSeen.clear();
    st.liveEntries.clear();
    st.liveEntries.shrink_to_fit();
    st.metDeleted.clear();
    st.metDeleted.shrink_to_fit();
    st.lostLeftOut = 0;
    st.preview = false;
    st.singleFolder = false;
    st.dirClusterStart = 0;
    st.chainRecord = nullptr;
    st.shares = LiveShares{};
    st.live.clear();
    st.liveClaimsFor = SIZE_MAX;
    st.owners.clear();
    st.ownerRecords.clear();
}

void releaseAll()
{
    ModuleState& st = state();
    for (tagStLinkNode* node : st.nodes) {
        if (node->entries) {
            for (tagStFatInfo** e = node->entries; *e; ++e)
                std::free(*e);
            std::free(node->entries);
        }
        std::free(node);
    }
    st.nodes.clear();
    st.arrays.clear();
    st.liveRecords.clear();
    st.liveSlots.clear();
    st.entryTimes.clear();
    st.owners.clear();
    st.ownerRecords.clear();
    st.linkNode = st.head = st.current = st.linkLastNode = st.linkNextNode = nullptr;
    st.count = st.dirCount = 0;
    resetVolume();
}

}  // namespace kx::brisquet
