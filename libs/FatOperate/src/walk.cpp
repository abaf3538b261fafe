// Implementation notes: the folder walk shared by the sweep, the listings and
// the single-folder sweep. Each level keeps its own copy of its folder's bytes
// (a folder is capped at the format's 65,536 entries), so nothing is read twice
// and a subfolder walk cannot disturb its parent's entries. Guards: a live
// subfolder is walked only when its start cluster is a data cluster not seen
// before (a damaged FAT whose subfolder points at an ancestor would otherwise
// recurse until the stack is gone), a deleted one only when its first cluster
// is free and unseen, and the depth is capped.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "layout.h"
#include "state.h"

namespace kx::brisquet {
namespace {

constexpr uint64_t kMaxFolderEntries = 65536;
constexpr uint64_t kMaxFolderBytes = kMaxFolderEntries * dirent::kSize;
constexpr int kMaxDepth = 512;
bool stopRequested()
{
    return kx::ProgressMeter::stopRequested();
}

// Progress after one entry: the share of root entries done, which deeper
// levels keep; the word catches up with it one point per entry.
bool progressStep(const FolderRequest& req, size_t index, size_t usedRootEntries)
{
    ModuleState& st = state();
    if (req.root) {
        st.meter.setTotal(usedRootEntries > 1 ? usedRootEntries - 1 : 1);
        st.rootEntriesDone = index + 1;
    }
    return st.meter.creep(st.rootEntriesDone);
}

uint64_t maxFolderClusters()
{
    return std::max<uint64_t>(1, kMaxFolderBytes / state().geo.bytesPerCluster);
}

constexpr uint64_t kFirstCluster = boot::kFirstDataCluster;
// Clusters of unknown content stepped over between two parts of one deleted
// folder (data of files whose entries lie in the next part).
constexpr uint64_t kMaxUnknownGap = 1024;

bool endsFolder(kx::ByteView c)
{
    for (size_t off = 0; c.has(off, dirent::kSize); off += dirent::kSize)
        if (*c.u8(off) == dirent::kEndOfFolder)
            return true;
    return false;
}

// Data runs of the files listed in a folder part, by start cluster: a deleted
// folder's next part usually lies after its files' data.
void noteRuns(kx::ByteView c, std::unordered_map<uint32_t, uint64_t>& runs, const FolderClusters& fc)
{
    const uint32_t bpc = fc.bytesPerCluster;
    for (size_t off = 0; c.has(off, dirent::kSize); off += dirent::kSize) {
        const kx::ByteView e = *c.sub(off, dirent::kSize);
        if (*e.le(dirent::kAttributes) == dirent::kAttrLongName || *e.u8(dirent::kName) == dirent::kEndOfFolder)
            continue;
        const uint32_t start = dirent::startCluster(e);
        const uint64_t clusters = (uint64_t{*e.le(dirent::kFileSize)} + bpc - 1) / bpc;
        if (start >= kFirstCluster && start <= fc.lastCluster)
            runs[start] = std::max<uint64_t>(clusters, 1);
    }
}

}  // namespace

// A deleted folder's chain is gone. Its first cluster is its own; further
// parts are taken from the free clusters after it while they hold plausible
// entries (stepping over its own files' data and a bounded stretch of unknown
// clusters), up to the first cluster that ends the folder, starts another
// folder or is not free. A folder of one cluster reads as that cluster alone.
// Where a later file's bytes wrote over a part's first slots, those slots are
// passed over and the entries after them read.
bool readFolderOn(uint32_t start, std::vector<uint8_t>& buf, const FolderClusters& fc)
{
    const uint32_t bpc = fc.bytesPerCluster;
    if (bpc == 0)
        return false;
    const uint64_t maxClusters = std::max<uint64_t>(1, kMaxFolderBytes / bpc);
    buf.assign(bpc, 0);
    if (!fc.read(start, buf.data()))
        return false;
    bool last = endsFolder(kx::ByteView(buf.data(), bpc));
    if (const FolderPart first = folderPart(kx::ByteView(buf.data(), bpc), fc); first.why == NotFolder::No) {
        passOverWrittenSlots(buf.data(), first.firstSlot);
        last = first.ends;
    }
    std::unordered_map<uint32_t, uint64_t> runs;
    noteRuns(kx::ByteView(buf.data(), bpc), runs, fc);
    std::vector<uint8_t> part(bpc);
    uint64_t unknown = 0;
    for (uint64_t c = uint64_t{start} + 1; !last && c <= fc.lastCluster && buf.size() / bpc < maxClusters;) {
        if (stopRequested() || (fc.stop && fc.stop()))
            break;
        if (!fc.free(c))
            break;
        if (const auto run = runs.find(static_cast<uint32_t>(c)); run != runs.end()) {
            c += run->second;
            continue;
        }
        if (!fc.read(c, part.data()))
            break;
        const FolderPart next = folderPart(kx::ByteView(part.data(), bpc), fc);
        if (next.why == NotFolder::StartsAFolder)
            break;
        if (next.why != NotFolder::No) {
            if (++unknown > kMaxUnknownGap)
                break;
            ++c;
            continue;
        }
        if (fc.take)
            fc.take(c);
        passOverWrittenSlots(part.data(), next.firstSlot);
        last = next.ends;
        buf.insert(buf.end(), part.begin(), part.end());
        noteRuns(kx::ByteView(part.data(), bpc), runs, fc);
        unknown = 0;
        ++c;
    }
    return true;
}

namespace {

bool readDeletedFolder(uint32_t start, std::vector<uint8_t>& buf)
{
    ModuleState& st = state();
    FolderClusters fc;
    fc.bytesPerCluster = st.geo.bytesPerCluster;
    fc.lastCluster = st.geo.lastCluster;
    fc.read = [](uint64_t c, uint8_t* dst) {
        return readBytes(clusterOffset(static_cast<uint32_t>(c)), dst, state().geo.bytesPerCluster);
    };
    fc.free = [&st](uint64_t c) {
        const auto raw = rawFatEntry(c);
        return raw && *raw == 0 && !st.visited.contains(c);
    };
    fc.take = [&st](uint64_t c) { st.visited.visit(c); };
    return readFolderOn(start, buf, fc);
}

bool readFolder(const FolderRequest& req, std::vector<uint8_t>& buf)
{
    const ModuleState& st = state();
    const Geometry& g = st.geo;
    if (req.root && g.width != FatWidth::Fat32) {
        buf.assign(std::min(g.rootDirSectors * g.bytesPerSector, kMaxFolderBytes), 0);
        return readBytes(g.rootDirSectorStart * g.bytesPerSector, buf.data(), buf.size());
    }
    if (req.deleted && !st.preview)
        return readDeletedFolder(req.start, buf);
    return readClusterChain(req.start, std::min(req.clusters, maxFolderClusters()), buf);
}

size_t usedEntries(kx::ByteView folder)
{
    size_t n = 0;
    while (folder.has(n * dirent::kSize, dirent::kSize) && *folder.u8(n * dirent::kSize) != dirent::kEndOfFolder)
        ++n;
    return n;
}

// Called after a subfolder's walk: keep it when something was found below it.
void pruneSubfolder(tagStLinkNode* node, const WalkResult& sub)
{
    ModuleState& st = state();
    if (!sub.made) {
        dropLastRecord(node);
        return;
    }
    if (st.head && st.head->found) {
        node->found = 1;
        return;
    }
    dropLastRecord(node);
    tagStLinkNode* gone = st.head;
    st.head = gone->prev;
    if (st.head)
        st.head->next = nullptr;
    freeNode(gone);
    --st.dirCount;
}

// Where the walk of a deleted folder's first cluster begins: after its "."
// and ".."; at its first slot when a later file's bytes wrote over them and
// the entries after them still read as the folder's (those bytes are passed
// over); nowhere when the cluster holds no folder now.
std::optional<size_t> deletedFolderStart(uint32_t c)
{
    const Geometry& g = state().geo;
    std::vector<uint8_t> head(g.bytesPerCluster);
    readBytes(clusterOffset(c), head.data(), head.size());
    const kx::ByteView view(head.data(), head.size());
    if (dirent::beginsWithDotEntries(view))
        return dirent::kFirstBelowRoot;
    FolderClusters fc;
    fc.bytesPerCluster = g.bytesPerCluster;
    fc.lastCluster = g.lastCluster;
    const NotFolder why = folderPart(view, fc).why;
    if (why == NotFolder::No)
        return 0;
    Diagnostic(DIAGNOSTIC_DEBUG, "Brisquet", "deleted folder at cluster %u not walked: its first cluster holds %s",
               c, notFolderName(why));
    return std::nullopt;
}

// A folder entry met during a sweep. Gives true when the walk must stop.
bool descend(tagStLinkNode* node, const tagStFatInfo* rec, bool deletedFolder, int depth, bool staleCopy = false)
{
    ModuleState& st = state();
    const uint32_t c = rec->start_cluster;
    if (depth >= kMaxDepth) {
        // Left unwalked, and unvisited: a deleted one is then placed at the top.
        dropLastRecord(node);
        return false;
    }
    WalkResult sub;
    if (deletedFolder) {
        if (!startClusterUsable(c)) {
            dropLastRecord(node);
            return false;
        }
        st.visited.visit(c);
        const std::optional<size_t> firstIndex = deletedFolderStart(c);
        if (!firstIndex) {
            dropLastRecord(node);
            return false;
        }
        sub = walkFolder(FolderRequest{c, 1, *firstIndex, false, true, false, staleCopy}, depth + 1);
    } else {
        if (!isDataCluster(c) || !st.visited.visit(c))
            return false;
        const uint64_t clusters = countClustersInChain(c, maxFolderClusters());
        if (clusters == 0)
            return false;
        sub = walkFolder(FolderRequest{c, clusters, dirent::kFirstBelowRoot, false, false, false}, depth + 1);
    }
    st.current = node;
    pruneSubfolder(node, sub);
    return sub.stop;
}

bool isTaken(uint8_t first, uint8_t attr, bool inDeletedFolder)
{
    if (state().preview)
        return first != dirent::kDeleted && attr < dirent::kAttrLimit;
    return (attr < dirent::kAttrLimit && (attr & dirent::kAttrDirectory)) || first == dirent::kDeleted
        || inDeletedFolder;
}

// One short entry. Gives true when the walk must stop.
bool takeEntry(tagStLinkNode* node, kx::ByteView e, const LongNameBuilder& lfn, const FolderRequest& req, int depth,
               size_t slot)
{
    ModuleState& st = state();
    const uint8_t first = *e.u8(dirent::kName);
    const uint8_t attr = *e.le(dirent::kAttributes);
    if (!isTaken(first, attr, req.deleted))
        return false;
    const bool isDir = attr & dirent::kAttrDirectory;
    tagStFatInfo* rec;
    if (lfn.length()) {
        rec = newRecord(lfn.units(), lfn.length(), e, isDir);
    } else {
        const std::vector<uint16_t> sn = shortName(e);
        rec = newRecord(sn.data(), sn.size(), e, isDir);
    }
    if (!rec)
        return false;
    appendRecord(node, rec);
    if (st.preview) {
        st.liveRecords.insert(rec);
        st.liveSlots[rec] = liveSlotKey(node->start_cluster, slot);
        ++st.count;
        node->found = 1;
        if (!isDir)
            NotifyFoundFile(rec, SCAN_FAT);
        return false;
    }
    if (!isDir) {
        ++st.count;
        node->found = 1;
        NotifyFoundFile(rec, SCAN_FAT);
        return false;
    }
    return descend(node, rec, first == dirent::kDeleted || req.deleted, depth);
}

}  // namespace

void resetProgress()
{
    ModuleState& st = state();
    ExportsData_Reset();
    st.meter.reset(0);
    st.rootEntriesDone = 0;
}

WalkResult walkFolder(const FolderRequest& req, int depth)
{
    ModuleState& st = state();
    WalkResult result;
    std::vector<uint8_t> buf;
    if (!readFolder(req, buf))
        return result;
    const Geometry& g = st.geo;
    const bool rootArea = req.root && g.width != FatWidth::Fat32;
    const uint32_t start = rootArea ? static_cast<uint32_t>(g.rootDirSectorStart) : req.start;
    tagStLinkNode* node = newNode(req.first, req.deleted, start);
    st.current = node;
    result.made = node;
    const kx::ByteView folder(buf.data(), buf.size());
    const size_t used = req.root ? usedEntries(folder) : 0;
    LongNameBuilder lfn;
    for (size_t i = req.firstIndex; folder.has(i * dirent::kSize, dirent::kSize); ++i) {
        if (stopRequested()) {
            result.stop = true;
            break;
        }
        const kx::ByteView e = *folder.sub(i * dirent::kSize, dirent::kSize);
        if (*e.u8(dirent::kName) == dirent::kEndOfFolder)
            break;
        const uint8_t attr = *e.le(dirent::kAttributes);
        if (attr == dirent::kAttrLongName) {
            lfn.addSlot(folder, i);
            continue;
        }
        if (!req.deleted && !st.preview)
            noteWalkedEntry(e, start);
        const bool passedOver = req.staleCopy && metByWalk(e);
        if (attr != dirent::kAttrVolumeLabel && !passedOver && takeEntry(node, e, lfn, req, depth, i)) {
            result.stop = true;
            break;
        }
        lfn.clear();
        if (!progressStep(req, i, used)) {
            result.stop = true;
            break;
        }
    }
    st.current = node->parent != node ? node->parent : node;
    return result;
}

bool walkLostFolder(tagStLinkNode* top, tagStFatInfo* record, bool staleCopy)
{
    ModuleState& st = state();
    appendRecord(top, record);
    st.current = top;
    return descend(top, record, true, 0, staleCopy);
}

tagStLinkNode* sweepRoot()
{
    ModuleState& st = state();
    const Geometry& g = st.geo;
    st.head = nullptr;
    st.current = nullptr;
    st.linkNode = nullptr;
    st.visited.clear();
    st.liveEntries.clear();
    st.metDeleted.clear();
    st.lostLeftOut = 0;
    FolderRequest req;
    req.root = true;
    req.first = true;
    if (g.width == FatWidth::Fat32) {
        req.start = g.rootDirStartCluster;
        req.clusters = countClustersInChain(req.start, maxFolderClusters());
        if (req.clusters == 0)
            return nullptr;
        st.visited.visit(req.start);
    }
    const WalkResult r = walkFolder(req, 0);
    if (r.made && !r.stop)
        sweepOrphanFolders(r.made);
    return r.made;
}

}  // namespace kx::brisquet
