// Implementation notes: whether an old file's clusters belong to someone else
// now, asked as the sweep asks it (live_use.cpp) through the same view. The
// old file is read as consecutive clusters of its former volume from its
// start cluster; each one the new FAT volume uses (its boot sector, FATs and
// root folder, or a cluster whose entry is not free and not marked bad) holds
// a new file's bytes. Of two old files claiming a cluster, the first cluster
// an entry records beats a guess, and then the times of the entries.
//
// Units are 512-byte sectors of the partition: the new volume and each old one
// number their clusters from their own data start with their own sizes, and
// files of two old volumes may meet. Counts are told in the old file's clusters.
// Where another file system lies over the old volume, its clusters fail the
// reads themselves (format.cpp), so they are not counted here again.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "format_state.h"

namespace kx::brisquet::fmt {
namespace {

constexpr uint32_t kFirstDataCluster = 2;

struct OldSpan {
    uint64_t firstSector = 0;
    uint64_t clusters = 0;
    uint32_t sectorsPerCluster = 0;
};

// The sectors a record's data is read from; none without data or geometry.
OldSpan spanOf(const tagStFatInfo* rec)
{
    const FmtState& st = fmtState();
    const FolderGeometry g = geometryOf(rec);
    const uint64_t sectors = st.partitionBytes / kSectorSize;
    if (rec->is_dir || rec->size == 0 || !g.sectorsPerCluster || rec->start_cluster < kFirstDataCluster)
        return {};
    const uint64_t first = folderSector(g, rec->start_cluster);
    if (first >= sectors)
        return {};
    const uint64_t clusterBytes = uint64_t{g.sectorsPerCluster} * kSectorSize;
    const uint64_t wanted = (uint64_t{rec->size} + clusterBytes - 1) / clusterBytes;
    const uint64_t onVolume = (sectors - first + g.sectorsPerCluster - 1) / g.sectorsPerCluster;
    return {first, std::min(wanted, onVolume), g.sectorsPerCluster};
}

kx::ClaimEvidence evidenceOf(const tagStFatInfo* rec, const OldSpan& s)
{
    kx::ClaimEvidence e;
    e.recorded = s.sectorsPerCluster;  // the entry records the first cluster only
    const auto& times = fmtState().recordTimes;
    if (const auto it = times.find(rec); it != times.end()) {
        e.created = it->second.first;
        e.written = it->second.second.written;
    }
    return e;
}

uint8_t createdFine(const tagStFatInfo* rec)
{
    const auto& times = fmtState().recordTimes;
    const auto it = times.find(rec);
    return it == times.end() ? 0 : it->second.second.createdFine;
}

// Whether the live FAT volume uses a sector: its own areas before the data,
// and every cluster whose entry is neither free nor a bad mark.
std::optional<bool> liveUsesSector(uint64_t sector)
{
    const FmtState& st = fmtState();
    if (!st.liveFat)
        return false;
    if (sector < st.liveDataStart)
        return true;
    const std::optional<uint64_t> cluster = liveClusterAt(sector);
    if (!cluster)
        return false;
    const std::optional<uint32_t> entry = liveFatEntry(*cluster);
    if (!entry)
        return std::nullopt;
    const uint32_t badMark = st.live.width == FatWidth::Fat12   ? kx::fat::table::kFat12EndAbove
                             : st.live.width == FatWidth::Fat16 ? kx::fat::table::kFat16EndAbove
                                                                : kx::fat::table::kFat32EndAbove;
    return *entry != 0 && *entry != badMark;
}

// The entries of one file (one name, start, size, creation and write time in
// one old volume) share an owner; every other entry is a file of its own.
void prepare()
{
    FmtState& st = fmtState();
    if (st.claimsReady)
        return;
    st.claims.clear();
    st.claims.setProbe(st.partitionBytes / kSectorSize, liveUsesSector);
    st.owners.clear();
    st.ownerRecords.clear();
    std::map<std::tuple<uint64_t, uint32_t, uint64_t, uint8_t, uint64_t, std::u16string>, uint64_t> byFile;
    uint64_t next = 0;
    for (const tagStFmtDirList* node : st.nodes)
        for (tagStFatInfo** e = node->entries; e && *e; ++e) {
            const OldSpan s = spanOf(*e);
            if (!s.clusters)
                continue;
            const kx::ClaimEvidence ev = evidenceOf(*e, s);
            uint64_t owner = next++;
            if (ev.written) {
                const auto file =
                    std::make_tuple(s.firstSector, (*e)->size, ev.created, createdFine(*e), ev.written, recordName(*e));
                owner = byFile.emplace(file, owner).first->second;
            }
            st.owners[*e] = owner;
            st.ownerRecords.emplace(owner, std::make_pair(*e, node));
            st.claims.claim(owner, s.firstSector, s.clusters * s.sectorsPerCluster, ev);
        }
    st.claims.finishClaims();
    st.claimsReady = true;
}

}  // namespace

bool recordTaken(const tagStFatInfo* rec, Live_Taken_Struct& out)
{
    FmtState& st = fmtState();
    const OldSpan s = spanOf(rec);
    if (!st.partition || s.clusters == 0)
        return false;
    prepare();
    out = Live_Taken_Struct{};
    out.units = s.clusters;
    for (uint64_t k = 0; k < s.clusters; ++k) {
        switch (st.claims.use(s.firstSector + k * s.sectorsPerCluster, s.sectorsPerCluster)) {
        case kx::LiveAllocation::Use::Used:
            ++out.in_use;
            break;
        case kx::LiveAllocation::Use::Unknown:
            ++out.unknown;
            break;
        case kx::LiveAllocation::Use::Free:
            break;
        }
    }
    const auto owner = st.owners.find(rec);
    if (owner != st.owners.end()) {
        const uint64_t sectors = st.claims.claimedByOthers(owner->second, s.firstSector,
                                                           s.clusters * s.sectorsPerCluster, evidenceOf(rec, s));
        out.claimed = (sectors + s.sectorsPerCluster - 1) / s.sectorsPerCluster;
    }
    return true;
}

bool recordRival(const tagStFatInfo* rec, Fat_Rival_Struct& out)
{
    FmtState& st = fmtState();
    const OldSpan s = spanOf(rec);
    if (!st.partition || s.clusters == 0)
        return false;
    prepare();
    const auto owner = st.owners.find(rec);
    if (owner == st.owners.end())
        return true;
    const kx::LiveAllocation::Rival r = st.claims.rivalOf(owner->second, s.firstSector, s.clusters * s.sectorsPerCluster);
    const auto other = st.ownerRecords.find(r.owner);
    if (r.shared == 0 || other == st.ownerRecords.end())
        return true;
    out.other = other->second.first;
    out.other_node = other->second.second;
    out.shared = (r.shared + s.sectorsPerCluster - 1) / s.sectorsPerCluster;
    out.same_span = r.sameSpan ? 1 : 0;
    return true;
}

}  // namespace kx::brisquet::fmt
