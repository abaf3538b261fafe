// Implementation notes: deleted folders the walk from the root cannot reach.
// When a folder is deleted and its entry in its parent is then reused by a new
// entry, nothing leads to the folder any more, yet its first cluster still
// begins with its "." and ".." entries. After the walk, every cluster that is
// free in the FAT and that no walk took is looked at: only its first sector is
// needed. The FAT is read in large pieces and the data area a window at a
// time: free clusters lying close are read in one stretch, sparse ones one
// sector each, so the reads stay few however the free space is split. A
// cluster whose "." names the cluster itself opens a lost folder.
//
// Folders whose ".." names another lost folder are left to that folder's walk
// (which reaches them through their deleted entries), so nested lost folders
// keep their place; the rest are placed at the top, in cluster order, under
// "LostN" names as format recovery names the folder parts it finds by content.
// A lost folder its parent's walk did not reach is placed at the top after
// them. A cluster once taken by any walk is never walked again.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "layout.h"
#include "state.h"

namespace kx::brisquet {
namespace {

constexpr uint64_t kFirstCluster = boot::kFirstDataCluster;
constexpr uint64_t kWindowBytes = uint64_t{4} << 20;   // clusters looked at together
constexpr uint64_t kFatPieceBytes = uint64_t{1} << 20;  // FAT bytes read at once
// A read costs about as much as this many bytes more of one read: a stretch
// is read whole when it holds at least one free cluster per this many bytes.
// So a stretch of one-sector clusters is read whole, while larger clusters
// are read a sector each (reading them whole moved most of the free space).
constexpr uint64_t kOneReadBytes = uint64_t{2} << 10;
constexpr size_t kMaxLostFolders = size_t{1} << 16;

struct LostFolder {
    uint32_t cluster = 0;
    uint32_t parent = 0;  // the cluster its ".." names (0: the root)
};

bool isFolderEntry(kx::ByteView e)
{
    const uint8_t attr = *e.le(dirent::kAttributes);
    return (attr & dirent::kAttrDirectory) && attr < dirent::kAttrLimit;
}

// The "." and ".." pair, both folders, with "." naming this very cluster: a
// stale copy of a folder's first sector elsewhere is not taken for it.
bool opensFolder(kx::ByteView head, uint32_t cluster)
{
    if (!head.has(0, 2 * dirent::kSize) || !dirent::beginsWithDotEntries(head))
        return false;
    const kx::ByteView dot = *head.sub(0, dirent::kSize);
    const kx::ByteView dotDot = *head.sub(dirent::kSize, dirent::kSize);
    return isFolderEntry(dot) && isFolderEntry(dotDot) && dirent::startCluster(dot) == cluster;
}

// The active FAT read a large piece at a time: a look at every cluster's
// entry costs a few reads, not one per two sectors of the table.
class FatPieces {
public:
    std::optional<uint32_t> entry(uint64_t cluster)
    {
        const Geometry& g = state().geo;
        if (cluster >= g.fatEntries || g.bytesPerSector == 0)
            return std::nullopt;
        const kx::fat::FatKind kind = fatKind(g.width);
        const uint64_t off = kx::fat::entryOffset(kind, cluster);
        const unsigned width = kx::fat::entryBytes(kind);
        if (m_buf.empty() || off < m_first || off + width > m_first + m_buf.size()) {
            m_first = off - off % g.bytesPerSector;
            const uint64_t tableEnd = kx::fat::entryOffset(kind, g.fatEntries) + width;
            m_buf.assign(std::min(kFatPieceBytes, tableEnd - m_first) + g.bytesPerSector, 0);
            readBytes(g.activeFatSectorStart * g.bytesPerSector + m_first, m_buf.data(), m_buf.size());
        }
        return kx::fat::decodeEntry(kind, kx::ByteView(m_buf.data(), m_buf.size()).tail(off - m_first), cluster);
    }

private:
    std::vector<uint8_t> m_buf;
    uint64_t m_first = 0;  // FAT byte offset of m_buf[0]
};

void noteIfFolder(kx::ByteView head, uint64_t cluster, std::vector<LostFolder>& out)
{
    if (out.size() >= kMaxLostFolders || !opensFolder(head, static_cast<uint32_t>(cluster)))
        return;
    const kx::ByteView dotDot = *head.sub(dirent::kSize, dirent::kSize);
    out.push_back({static_cast<uint32_t>(cluster), dirent::startCluster(dotDot)});
}

// The first sector of each free cluster of a window: one read of the stretch
// from the first to the last when they are dense enough, else one read each.
void lookAtWindow(const std::vector<uint64_t>& free, std::vector<uint8_t>& buf, std::vector<LostFolder>& out)
{
    if (free.empty())
        return;
    const Geometry& g = state().geo;
    const uint64_t stretch = (free.back() - free.front() + 1) * g.bytesPerCluster;
    if (free.size() * kOneReadBytes >= stretch) {
        buf.assign(stretch, 0);
        readBytes(clusterOffset(static_cast<uint32_t>(free.front())), buf.data(), stretch);
        for (const uint64_t c : free)
            noteIfFolder(kx::ByteView(buf.data() + (c - free.front()) * g.bytesPerCluster, g.bytesPerSector), c, out);
        return;
    }
    buf.assign(g.bytesPerSector, 0);
    for (const uint64_t c : free) {
        readBytes(clusterOffset(static_cast<uint32_t>(c)), buf.data(), g.bytesPerSector);
        noteIfFolder(kx::ByteView(buf.data(), g.bytesPerSector), c, out);
    }
}

// Clusters free in the FAT that no walk took and that open a folder.
std::vector<LostFolder> findLostFolders()
{
    const ModuleState& st = state();
    const Geometry& g = st.geo;
    std::vector<LostFolder> found;
    if (g.bytesPerCluster == 0 || g.bytesPerSector == 0)
        return found;
    FatPieces fat;
    const uint64_t span = std::max<uint64_t>(1, kWindowBytes / g.bytesPerCluster);
    std::vector<uint64_t> free;
    std::vector<uint8_t> buf;
    for (uint64_t c = kFirstCluster; c <= g.lastCluster && !kx::ProgressMeter::stopRequested();) {
        const uint64_t end = std::min(g.lastCluster + 1, c + span);
        free.clear();
        for (; c < end; ++c) {
            if (st.visited.contains(c))
                continue;
            const auto raw = fat.entry(c);
            if (raw && *raw == 0)
                free.push_back(c);
        }
        lookAtWindow(free, buf, found);
    }
    return found;
}

// Top-level lost folders first (their ".." names no lost folder), then those
// no walk reached.
std::vector<uint32_t> placingOrder(const std::vector<LostFolder>& found)
{
    std::unordered_set<uint32_t> clusters;
    for (const LostFolder& f : found)
        clusters.insert(f.cluster);
    std::vector<uint32_t> order;
    for (const LostFolder& f : found)
        if (f.parent == f.cluster || !clusters.count(f.parent))
            order.push_back(f.cluster);
    for (const LostFolder& f : found)
        if (f.parent != f.cluster && clusters.count(f.parent))
            order.push_back(f.cluster);
    return order;
}

// A name no record at the top holds already.
std::vector<uint16_t> freeLostName(const tagStLinkNode* top, int& number)
{
    for (;;) {
        const std::string name = lostFolderName(number++);
        const std::vector<uint16_t> units(name.begin(), name.end());
        bool taken = false;
        for (tagStFatInfo** e = top->entries; e && *e && !taken; ++e)
            taken = (*e)->name_length == units.size() * recimg::kUnitSize
                && std::equal(units.begin(), units.end(), (*e)->name);
        if (!taken)
            return units;
    }
}

}  // namespace

void sweepOrphanFolders(tagStLinkNode* top)
{
    ModuleState& st = state();
    const std::vector<LostFolder> found = findLostFolders();
    int number = 0;
    uint8_t head[2 * dirent::kSize];
    for (const uint32_t cluster : placingOrder(found)) {
        if (kx::ProgressMeter::stopRequested())
            return;
        if (st.visited.contains(cluster))
            continue;  // reached through an entry of a folder placed before
        // The record takes the folder's own "." entry: its cluster and times.
        readBytes(clusterOffset(cluster), head, sizeof head);
        const int at = number;
        const std::vector<uint16_t> name = freeLostName(top, number);
        tagStFatInfo* rec = newRecord(name.data(), name.size(), kx::ByteView(head, dirent::kSize), true);
        if (!rec)
            continue;
        const size_t before = recordCount(top);
        if (walkLostFolder(top, rec))
            return;
        if (recordCount(top) < before + 1)
            number = at;  // nothing found in it: its name goes to the next
    }
}

}  // namespace kx::brisquet
