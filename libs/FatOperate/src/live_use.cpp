// Implementation notes: whether a deleted find's clusters belong to someone
// else now. A deleted file is read as consecutive clusters from its start
// cluster (file_read.cpp), so those are the clusters asked about: each one
// whose FAT entry is no longer free belongs to a live file, unless the entry
// only marks the cluster bad (that gives it to no file).
//
// Of two deleted finds claiming a cluster, what the volume records decides:
// only a find's first cluster is recorded (in its entry), the ones after it
// are a guess, and a guess that runs into another find's first cluster is
// the guesser's loss; past that, the find created after the other's last
// write holds the clusters (FAT's two-second stamps: equal stamps settle
// nothing). A find is known by its entry; the entries of one file (the old
// and new entry of a renamed or moved file, or one entry met twice) share
// start, size, creation and write time and never claim against each other.
//
// The record's fixed layout keeps the creation time to the two seconds but not
// the write time: the sweep keeps what it lacks beside each record it makes
// (state.h); for a reloaded scan each
// record's folder is read again and the record matched to its entry (start,
// size, kind and creation time), so a reopened scan tells what the sweep told.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "kx/live_taken.h"
#include "layout.h"
#include "state.h"

namespace kx::brisquet {
namespace {

constexpr uint64_t kMaxFolderBytes = uint64_t{65536} * dirent::kSize;  // a folder's most entries
constexpr uint32_t kAmbiguous = UINT32_MAX;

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

uint32_t createdStamp(const tagStFatInfo* rec)
{
    const dirent::DosDate date{rec->year, rec->month, rec->day};
    const dirent::DosTime time{rec->hours, rec->minutes, rec->seconds2};
    return dirent::timeStamp(dirent::encodeDate(date), dirent::encodeTime(time));
}

// The entry's times the record does not keep; none when they are not known.
EntryTimes timesOf(const tagStFatInfo* rec)
{
    const auto& times = state().entryTimes;
    const auto it = times.find(rec);
    return it == times.end() || it->second.written == kAmbiguous ? EntryTimes{} : it->second;
}

// What an entry and a record made from it have in common.
using EntryKey = std::tuple<uint32_t, uint32_t, bool, uint32_t>;  // start, size, folder, created

EntryKey keyOf(const tagStFatInfo* rec)
{
    return {rec->start_cluster, rec->size, rec->is_dir != 0, createdStamp(rec)};
}

// A node's folder as the sweep read it: the root, a live folder's chain, or a
// deleted folder's first cluster and the free clusters that continue it.
bool readNodeFolder(const tagStLinkNode* node, std::vector<uint8_t>& buf)
{
    const Geometry& g = state().geo;
    const uint64_t maxClusters = std::max<uint64_t>(1, kMaxFolderBytes / g.bytesPerCluster);
    if (node->first && node->parent == node && g.width != FatWidth::Fat32) {
        if (node->start_cluster != g.rootDirSectorStart)
            return false;
        buf.assign(std::min(g.rootDirSectors * g.bytesPerSector, kMaxFolderBytes), 0);
        return readBytes(g.rootDirSectorStart * g.bytesPerSector, buf.data(), buf.size());
    }
    if (!node->deleted)
        return readClusterChain(node->start_cluster, maxClusters, buf);
    FolderClusters fc;
    fc.bytesPerCluster = g.bytesPerCluster;
    fc.lastCluster = g.lastCluster;
    fc.read = [](uint64_t c, uint8_t* dst) {
        return readBytes(clusterOffset(static_cast<uint32_t>(c)), dst, state().geo.bytesPerCluster);
    };
    fc.free = [](uint64_t c) {
        const auto raw = rawFatEntry(c);
        return raw && *raw == 0;
    };
    return isDataCluster(node->start_cluster) && readFolderOn(node->start_cluster, buf, fc);
}

// The times of a node's records that have none: each matched to the one
// entry of its folder that has its key (several entries of one key and other
// times leave them unknown).
void lookUpTimes(const tagStLinkNode* node)
{
    ModuleState& st = state();
    std::vector<const tagStFatInfo*> wanting;
    for (tagStFatInfo** e = node->entries; e && *e; ++e)
        if (!st.entryTimes.count(*e) && !st.liveRecords.count(*e) && clustersOf(*e).count)
            wanting.push_back(*e);
    if (wanting.empty())
        return;
    std::vector<uint8_t> buf;
    std::map<EntryKey, EntryTimes> found;
    if (readNodeFolder(node, buf)) {
        const kx::ByteView folder(buf.data(), buf.size());
        for (size_t off = 0; folder.has(off, dirent::kSize); off += dirent::kSize) {
            const kx::ByteView e = *folder.sub(off, dirent::kSize);
            if (*e.u8(dirent::kName) == dirent::kEndOfFolder)
                break;
            const uint8_t attr = *e.le(dirent::kAttributes);
            if (attr == dirent::kAttrLongName || (attr & dirent::kAttrVolumeLabel))
                continue;
            const EntryKey key{dirent::startCluster(e), *e.le(dirent::kFileSize),
                               (attr & dirent::kAttrDirectory) != 0,
                               dirent::timeStamp(*e.le(dirent::kCreateDate), *e.le(dirent::kCreateTime))};
            const EntryTimes times = entryTimesOf(e);
            const auto [it, added] = found.emplace(key, times);
            if (!added && (it->second.written != times.written || it->second.createdFine != times.createdFine))
                it->second.written = kAmbiguous;
        }
    }
    for (const tagStFatInfo* rec : wanting) {
        const auto it = found.find(keyOf(rec));
        st.entryTimes[rec] = it == found.end() ? EntryTimes{kAmbiguous, 0} : it->second;
    }
}

kx::ClaimEvidence evidenceOf(const tagStFatInfo* rec)
{
    kx::ClaimEvidence e;
    e.recorded = 1;  // the entry records the first cluster only
    e.written = timesOf(rec).written;
    e.created = e.written ? createdStamp(rec) : 0;
    return e;
}

// One owner per file: the entries of one name, start, size, creation and
// write time share it (a moved file leaves its old entry so); any other entry
// is a file of its own, even of one start, size and stamps (a camera without
// a clock writes its frames so).
void assignOwners()
{
    ModuleState& st = state();
    st.owners.clear();
    st.ownerRecords.clear();
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint8_t, uint32_t, std::u16string>, uint64_t> byFile;
    uint64_t next = 0;
    for (const tagStLinkNode* node : st.nodes)
        for (tagStFatInfo** e = node->entries; e && *e; ++e) {
            const tagStFatInfo* rec = *e;
            if (st.liveRecords.count(rec) || !clustersOf(rec).count)
                continue;
            const EntryTimes times = timesOf(rec);
            uint64_t owner = next++;
            if (times.written) {
                const auto file = std::make_tuple(rec->start_cluster, rec->size, createdStamp(rec), times.createdFine,
                                                  times.written, recordName(rec));
                owner = byFile.emplace(file, owner).first->second;
            }
            st.owners[rec] = owner;
            st.ownerRecords.emplace(owner, std::make_pair(rec, node));
        }
}

uint64_t ownerOf(const tagStFatInfo* rec)
{
    const auto& owners = state().owners;
    const auto it = owners.find(rec);
    // Not among the nodes (never the case for a sweep's or a reload's record): a file of its own.
    return it != owners.end() ? it->second : UINT64_MAX - reinterpret_cast<uintptr_t>(rec);
}

void prepare()
{
    ModuleState& st = state();
    if (!st.live.known()) {
        st.live.setProbe(st.geo.lastCluster + 1, [](uint64_t cluster) -> std::optional<bool> {
            const std::optional<uint32_t> raw = rawFatEntry(cluster);
            if (!raw)
                return std::nullopt;
            return *raw != 0 && !isBadMark(*raw);
        });
        st.liveClaimsFor = SIZE_MAX;
    }
    if (st.liveClaimsFor == st.nodes.size())
        return;
    for (const tagStLinkNode* node : st.nodes)
        lookUpTimes(node);
    assignOwners();
    st.live.clearClaims();
    for (const tagStLinkNode* node : st.nodes)
        for (tagStFatInfo** e = node->entries; e && *e; ++e) {
            const auto owner = st.owners.find(*e);
            if (owner == st.owners.end())
                continue;
            const Span s = clustersOf(*e);
            st.live.claim(owner->second, s.first, s.count, evidenceOf(*e));
        }
    st.live.finishClaims();
    st.liveClaimsFor = st.nodes.size();
}

// A deleted record's clusters with the claims made ready; none for a live
// record, one without data or no open volume.
std::optional<Span> claimedSpan(const tagStFatInfo* rec)
{
    ModuleState& st = state();
    if (!st.ready || st.liveRecords.count(rec))
        return std::nullopt;
    const Span s = clustersOf(rec);
    if (s.count == 0)
        return std::nullopt;
    prepare();
    return s;
}

}  // namespace

bool recordTaken(const tagStFatInfo* rec, Live_Taken_Struct& out)
{
    ModuleState& st = state();
    const std::optional<Span> span = claimedSpan(rec);
    if (!span)
        return false;
    const Span s = *span;
    kx::UnitCount n;
    st.live.count(s.first, s.count, n);
    n.claimed = st.live.claimedByOthers(ownerOf(rec), s.first, s.count, evidenceOf(rec));
    out = kx::liveTakenOf(n, false);
    return true;
}

bool recordRival(const tagStFatInfo* rec, Fat_Rival_Struct& out)
{
    ModuleState& st = state();
    const std::optional<Span> s = claimedSpan(rec);
    if (!s)
        return false;
    const kx::LiveAllocation::Rival r = st.live.rivalOf(ownerOf(rec), s->first, s->count);
    const auto other = st.ownerRecords.find(r.owner);
    if (r.shared == 0 || other == st.ownerRecords.end())
        return true;
    out.other = other->second.first;
    out.other_node = other->second.second;
    out.shared = r.shared;
    out.same_span = r.sameSpan ? 1 : 0;
    return true;
}

}  // namespace kx::brisquet
