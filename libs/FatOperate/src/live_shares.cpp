// Implementation notes: live files whose chains hold the same clusters. A
// damaged FAT may run one file's chain into another's clusters, and two
// entries may name one first cluster (cross-linked files): a copy of either
// then holds bytes of the other, and the volume itself shows the other
// claimant. The first question about a listed file walks the live tree once
// from the root, follows every live file's chain as far as its size needs
// (cut at a repeated cluster, as a copy reads it) and every live folder's
// chain, and sweeps the runs of clusters in order to count, for each of them,
// the clusters another chain holds too. A listed file is then known by its
// folder and its slot there, which the listing notes when it makes the record.
//
// Bounds: a folder is walked once (by its first cluster), no deeper than the
// sweep walks, and read no further than a folder's most entries; the sweep
// over the runs has a step budget, and what it leaves uncounted is logged.
#include <algorithm>
#include <unordered_set>

#include "kx/text.h"
#include "layout.h"
#include "state.h"

namespace kx::brisquet {
namespace {

constexpr int kMaxDepth = 512;
constexpr uint64_t kMaxFolderBytes = uint64_t{65536} * dirent::kSize;
constexpr unsigned kSlotBits = 17;  // a folder holds at most 65,536 slots; the FAT12/16 root as many
constexpr uint64_t kMaxSweepSteps = uint64_t{1} << 26;
constexpr uint32_t kMaxCountedOthers = 64;

struct Run {
    uint64_t first = 0;
    uint64_t end = 0;
    uint32_t owner = 0;
};

struct FolderToWalk {
    uint32_t key = 0;    // as the listing keys its slots
    uint32_t start = 0;  // first cluster (0: the FAT12/16 root area)
    std::string path;
    int depth = 0;
};

class Builder {
public:
    void walk();
    void sweep();

private:
    bool readFolder(const FolderToWalk& f, std::vector<uint8_t>& buf) const;
    void walkFolder(const FolderToWalk& f);
    uint32_t addOwner(const std::string& path, bool folder);
    void addRuns(uint32_t owner, const std::vector<LiveChain::Run>& runs);
    void share(uint32_t a, uint32_t b, uint64_t clusters);

    std::vector<FolderToWalk> m_todo;
    std::unordered_set<uint32_t> m_folders;
    std::vector<Run> m_runs;
    std::vector<std::unordered_set<uint32_t>> m_others;
};

uint64_t maxFolderClusters()
{
    return std::max<uint64_t>(1, kMaxFolderBytes / state().geo.bytesPerCluster);
}

std::vector<LiveChain::Run> runsOf(const std::vector<uint32_t>& chain)
{
    std::vector<LiveChain::Run> runs;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!runs.empty() && uint64_t{runs.back().first} + runs.back().count == chain[i])
            ++runs.back().count;
        else
            runs.push_back({i, chain[i], 1});
    }
    return runs;
}

uint32_t Builder::addOwner(const std::string& path, bool folder)
{
    LiveShares& sh = state().shares;
    LiveShares::Owner o;
    o.path = path;
    o.folder = folder;
    sh.owners.push_back(std::move(o));
    m_others.emplace_back();
    return static_cast<uint32_t>(sh.owners.size() - 1);
}

void Builder::addRuns(uint32_t owner, const std::vector<LiveChain::Run>& runs)
{
    for (const LiveChain::Run& r : runs) {
        m_runs.push_back({r.first, uint64_t{r.first} + r.count, owner});
        state().shares.owners[owner].clusters += r.count;
    }
}

bool Builder::readFolder(const FolderToWalk& f, std::vector<uint8_t>& buf) const
{
    const Geometry& g = state().geo;
    if (f.start == 0) {
        buf.assign(std::min(g.rootDirSectors * g.bytesPerSector, kMaxFolderBytes), 0);
        return readBytes(g.rootDirSectorStart * g.bytesPerSector, buf.data(), buf.size());
    }
    return readClusterChain(f.start, maxFolderClusters(), buf);
}

void Builder::walkFolder(const FolderToWalk& f)
{
    const Geometry& g = state().geo;
    std::vector<uint8_t> buf;
    readFolder(f, buf);  // what could not be read reads as zeros: the folder ends there
    const kx::ByteView folder(buf.data(), buf.size());
    const bool root = f.depth == 0;
    LongNameBuilder lfn;
    for (size_t i = root ? 0 : dirent::kFirstBelowRoot; folder.has(i * dirent::kSize, dirent::kSize); ++i) {
        const kx::ByteView e = *folder.sub(i * dirent::kSize, dirent::kSize);
        const uint8_t first = *e.u8(dirent::kName);
        const uint8_t attr = *e.le(dirent::kAttributes);
        if (first == dirent::kEndOfFolder)
            break;
        if (attr == dirent::kAttrLongName) {
            lfn.addSlot(folder, i);
            continue;
        }
        const bool live = first != dirent::kDeleted && attr < dirent::kAttrLimit && !(attr & dirent::kAttrVolumeLabel);
        const uint32_t start = dirent::startCluster(e);
        if (live && isDataCluster(start)) {
            const std::vector<uint16_t> sn = lfn.length() ? std::vector<uint16_t>() : shortName(e);
            const std::string name =
                lfn.length() ? kx::utf16ToUtf8(lfn.units(), lfn.length()) : kx::utf16ToUtf8(sn.data(), sn.size());
            const std::string path = f.path + "/" + name;
            if (attr & dirent::kAttrDirectory) {
                if (f.depth + 1 < kMaxDepth && m_folders.insert(start).second) {
                    addRuns(addOwner(path, true), runsOf(clusterChain(start, maxFolderClusters())));
                    m_todo.push_back({start, start, path, f.depth + 1});
                }
            } else if (const uint32_t size = *e.le(dirent::kFileSize); size != 0) {
                const uint32_t owner = addOwner(path, false);
                addRuns(owner, followChain(start, (uint64_t{size} + g.bytesPerCluster - 1) / g.bytesPerCluster).runs);
                state().shares.bySlot[liveSlotKey(f.key, i)] = owner;
            }
        }
        lfn.clear();
    }
}

void Builder::walk()
{
    const Geometry& g = state().geo;
    if (g.width == FatWidth::Fat32) {
        m_folders.insert(g.rootDirStartCluster);
        addRuns(addOwner("/", true), runsOf(clusterChain(g.rootDirStartCluster, maxFolderClusters())));
        m_todo.push_back({g.rootDirStartCluster, g.rootDirStartCluster, std::string(), 0});
    } else {
        m_todo.push_back({static_cast<uint32_t>(g.rootDirSectorStart), 0, std::string(), 0});
    }
    while (!m_todo.empty()) {
        const FolderToWalk f = std::move(m_todo.back());
        m_todo.pop_back();
        walkFolder(f);
    }
}

void Builder::share(uint32_t a, uint32_t b, uint64_t clusters)
{
    LiveShares::Owner& o = state().shares.owners[a];
    o.shared += clusters;
    if (o.other == UINT32_MAX)
        o.other = b;
    else if (o.other != b && m_others[a].size() < kMaxCountedOthers && m_others[a].insert(b).second)
        ++o.moreOthers;
}

// The runs in order of their first cluster, each stretch between two run
// ends with the runs that cover it: where two or more cover one, each of
// their owners shares that stretch with the others.
void Builder::sweep()
{
    std::vector<std::pair<uint64_t, size_t>> edges;  // cluster, run index (ends and starts)
    edges.reserve(m_runs.size() * 2);
    for (size_t i = 0; i < m_runs.size(); ++i) {
        edges.push_back({m_runs[i].first, i});
        edges.push_back({m_runs[i].end, i});
    }
    std::sort(edges.begin(), edges.end());
    std::vector<size_t> active;
    uint64_t steps = 0;
    for (size_t k = 0; k < edges.size(); ++k) {
        const size_t run = edges[k].second;
        const auto at = std::find(active.begin(), active.end(), run);
        steps += active.size();
        if (at != active.end())
            active.erase(at);
        else
            active.push_back(run);
        const uint64_t from = edges[k].first;
        const uint64_t to = k + 1 < edges.size() ? edges[k + 1].first : from;
        if (active.size() < 2 || to == from)
            continue;
        for (size_t x : active)
            for (size_t y : active)
                if (m_runs[x].owner != m_runs[y].owner && y != x) {
                    share(m_runs[x].owner, m_runs[y].owner, to - from);
                    break;  // counted once per stretch; the first other is named
                }
        steps += active.size() * active.size();
        if (steps > kMaxSweepSteps) {
            Diagnostic(DIAGNOSTIC_INFO, "Brisquet",
                       "live chains sharing clusters: the count stopped at cluster %llu after %llu steps",
                       static_cast<unsigned long long>(from), static_cast<unsigned long long>(steps));
            break;
        }
    }
    for (LiveShares::Owner& o : state().shares.owners)
        o.shared = std::min(o.shared, o.clusters);
}

}  // namespace

uint64_t liveSlotKey(uint32_t folder, size_t slot)
{
    return (uint64_t{folder} << kSlotBits) | (slot & ((uint64_t{1} << kSlotBits) - 1));
}

bool recordShares(const tagStFatInfo* rec, const LiveShares::Owner** self, const LiveShares::Owner** other)
{
    ModuleState& st = state();
    if (!rec || rec->is_dir || !st.ready || st.geo.bytesPerCluster == 0)
        return false;
    const auto slot = st.liveSlots.find(rec);
    if (slot == st.liveSlots.end())
        return false;
    if (!st.shares.built) {
        st.shares = LiveShares{};
        Builder b;
        b.walk();
        b.sweep();
        st.shares.built = true;
    }
    const auto owner = st.shares.bySlot.find(slot->second);
    if (owner == st.shares.bySlot.end())
        return false;
    const LiveShares::Owner& o = st.shares.owners[owner->second];
    *self = &o;
    *other = o.other == UINT32_MAX ? nullptr : &st.shares.owners[o.other];
    return true;
}

}  // namespace kx::brisquet
