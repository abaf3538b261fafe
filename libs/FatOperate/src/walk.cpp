// Implementation notes: the folder walk shared by the sweep, the listings and
// the single-folder sweep. Each level keeps its own copy of its folder's bytes
// (a folder is capped at the format's 65,536 entries), so nothing is read twice
// and a subfolder walk cannot disturb its parent's entries. Guards: a live
// subfolder is walked only when its start cluster is a data cluster not seen
// before (a damaged FAT whose subfolder points at an ancestor would otherwise
// recurse until the stack is gone), a deleted one only when its first cluster
// is free and unseen, and the depth is capped.
#include <algorithm>

#include "layout.h"
#include "state.h"

namespace kx::brisquet {
namespace {

constexpr uint64_t kMaxFolderEntries = 65536;
constexpr uint64_t kMaxFolderBytes = kMaxFolderEntries * dirent::kSize;
constexpr int kMaxDepth = 512;
constexpr double kProgressStep = 0.01;
constexpr int kProgressDone = 99;

bool stopRequested()
{
    return get_ExportsData() > kProgressDone;
}

// Progress after one entry: the word catches up with the fraction one point per entry.
bool progressStep(const FolderRequest& req, size_t index, size_t usedRootEntries)
{
    ModuleState& st = state();
    if (req.root) {
        const size_t denom = usedRootEntries > 1 ? usedRootEntries - 1 : 1;
        st.fraction = static_cast<double>(index + 1) / static_cast<double>(denom);
    }
    if (st.fraction >= st.threshold) {
        ++st.points;
        st.threshold += kProgressStep;
        if (!ExportsData_Advance(st.points))
            return false;
    }
    return !stopRequested();
}

uint64_t maxFolderClusters()
{
    return std::max<uint64_t>(1, kMaxFolderBytes / state().geo.bytesPerCluster);
}

bool readFolder(const FolderRequest& req, std::vector<uint8_t>& buf)
{
    const ModuleState& st = state();
    const Geometry& g = st.geo;
    if (req.root && g.width != FatWidth::Fat32) {
        buf.assign(std::min(g.rootDirSectors * g.bytesPerSector, kMaxFolderBytes), 0);
        return readBytes(g.rootDirSectorStart * g.bytesPerSector, buf.data(), buf.size());
    }
    if (req.deleted && !st.preview) {
        // A deleted folder's chain is gone: only its first cluster is known to be its own.
        buf.assign(g.bytesPerCluster, 0);
        return readBytes(clusterOffset(req.start), buf.data(), buf.size());
    }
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

// A folder entry met during a sweep. Gives true when the walk must stop.
bool descend(tagStLinkNode* node, const tagStFatInfo* rec, bool deletedFolder, int depth)
{
    ModuleState& st = state();
    const uint32_t c = rec->start_cluster;
    if (depth >= kMaxDepth)
        return false;
    WalkResult sub;
    if (deletedFolder) {
        if (!startClusterUsable(c)) {
            dropLastRecord(node);
            return false;
        }
        st.visited.visit(c);
        if (!startsWithDotEntries(c)) {
            dropLastRecord(node);
            return false;
        }
        sub = walkFolder(FolderRequest{c, 1, dirent::kFirstBelowRoot, false, true, false}, depth + 1);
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
bool takeEntry(tagStLinkNode* node, kx::ByteView e, const LongNameBuilder& lfn, const FolderRequest& req, int depth)
{
    ModuleState& st = state();
    const uint8_t first = *e.u8(dirent::kName);
    const uint8_t attr = *e.u8(dirent::kAttributes);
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
    st.fraction = 0;
    st.threshold = kProgressStep;
    st.points = 0;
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
        const uint8_t attr = *e.u8(dirent::kAttributes);
        if (attr == dirent::kAttrLongName) {
            lfn.addSlot(folder, i);
            continue;
        }
        if (attr != dirent::kAttrVolumeLabel && takeEntry(node, e, lfn, req, depth)) {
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

tagStLinkNode* sweepRoot()
{
    ModuleState& st = state();
    const Geometry& g = st.geo;
    st.head = nullptr;
    st.current = nullptr;
    st.linkNode = nullptr;
    st.visited.clear();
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
    return r.made;
}

}  // namespace kx::brisquet
