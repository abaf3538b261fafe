// Implementation notes: folder entries the walk from the root cannot reach.
// When a folder is deleted and its entry in its parent is then reused, nothing
// leads to the folder any more; when a folder grew among other files, its
// later clusters lie apart from its first, where reading on from the first
// cannot reach them. Both still hold their entries. After the walk, every
// cluster that is free in the FAT and that no walk took is read whole and
// told by its content (folder_parts.cpp): a cluster whose "." names the
// cluster itself opens a lost folder; one that holds entries without that
// pair is a part of some folder. The FAT is read in large pieces and the
// free clusters in stretches, so the reads stay few however the free space
// is split.
//
// Placing: lost folders whose ".." names no other lost folder go to the top
// first, in cluster order, under "LostN" names as format recovery names the
// folder parts it finds by content (each reads on into the free clusters
// after it); then every part no walk took, as a lost folder of its own (its
// subfolders keep their place below it); then the lost folders no walk
// reached. A cluster once taken by any walk is never walked again, and each
// walk is bounded in depth by the folder walk, so the placing is linear in
// what is found.
//
// A stale copy of a live folder (left where a folder move or a defragmenter
// took it from) reads as a folder too: its live entries are all one live
// folder's own (names and first clusters), or the entries of files deleted
// from that folder since (the walk met them there). Its live entries and the
// deleted ones a walk met are passed over; a deleted entry only the copy
// still holds is kept, and the copy is placed for it.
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
// Free clusters this close are read in one stretch with what lies between:
// a read costs about as much as this many bytes more of one read.
constexpr uint64_t kMergeGapBytes = uint64_t{64} << 10;
constexpr size_t kMaxLostFolders = size_t{1} << 16;
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr unsigned kBitsPerByte = 8;
constexpr size_t kShortNameBytes = dirent::kNameLength + dirent::kExtLength;

struct Candidate {
    uint32_t cluster = 0;
    uint32_t parent = 0;  // the cluster a lost folder's ".." names (0: the root)
    bool head = false;    // opens a folder ("." and ".."), else a part of one
    bool stale = false;   // an old copy of a live folder
};

bool isFolderEntry(kx::ByteView e)
{
    const uint8_t attr = *e.le(dirent::kAttributes);
    return (attr & dirent::kAttrDirectory) && attr < dirent::kAttrLimit;
}

// The "." and ".." pair, both folders, with "." naming this very cluster: a
// copy of a folder's first sector elsewhere is not taken for it.
bool opensFolder(kx::ByteView head, uint32_t cluster)
{
    if (!head.has(0, 2 * dirent::kSize) || !dirent::beginsWithDotEntries(head))
        return false;
    const kx::ByteView dot = *head.sub(0, dirent::kSize);
    const kx::ByteView dotDot = *head.sub(dirent::kSize, dirent::kSize);
    return isFolderEntry(dot) && isFolderEntry(dotDot) && dirent::startCluster(dot) == cluster;
}

// An entry known by its short name and first cluster; from the name's second
// byte on, an entry is known whether it is deleted or not.
uint64_t entryKey(kx::ByteView e, size_t fromByte = 0)
{
    uint64_t h = kFnvOffset;
    for (size_t i = fromByte; i < kShortNameBytes; ++i)
        h = (h ^ *e.u8(dirent::kName + i)) * kFnvPrime;
    const uint32_t start = dirent::startCluster(e);
    for (unsigned shift = 0; shift < sizeof start * kBitsPerByte; shift += kBitsPerByte)
        h = (h ^ static_cast<uint8_t>(start >> shift)) * kFnvPrime;
    return h;
}

bool isLiveShortEntry(kx::ByteView e)
{
    const uint8_t attr = *e.le(dirent::kAttributes);
    const uint8_t first = *e.u8(dirent::kName);
    return attr != dirent::kAttrLongName && !(attr & dirent::kAttrVolumeLabel) && attr < dirent::kAttrLimit
        && first != dirent::kDeleted && first != dirent::kEndOfFolder && !e.equals(0, dirent::kDotName)
        && !e.equals(0, dirent::kDotDotName);
}

bool isShortEntry(kx::ByteView e)
{
    const uint8_t attr = *e.le(dirent::kAttributes);
    return attr != dirent::kAttrLongName && !(attr & dirent::kAttrVolumeLabel) && attr < dirent::kAttrLimit
        && *e.u8(dirent::kName) != dirent::kEndOfFolder;
}

bool byKey(const LiveEntry& a, const LiveEntry& b)
{
    return a.key < b.key || (a.key == b.key && a.folder < b.folder);
}

// The folders (sorted) of the noted entries of this key.
std::vector<uint32_t> foldersOf(const std::vector<LiveEntry>& noted, uint64_t key)
{
    const auto range = std::equal_range(noted.begin(), noted.end(), LiveEntry{key, 0},
                                        [](const LiveEntry& a, const LiveEntry& b) { return a.key < b.key; });
    std::vector<uint32_t> folders;
    for (auto it = range.first; it != range.second; ++it)
        folders.push_back(it->folder);
    return folders;
}

bool noted(const std::vector<LiveEntry>& entries, uint64_t key)
{
    return std::binary_search(entries.begin(), entries.end(), LiveEntry{key, 0},
                              [](const LiveEntry& a, const LiveEntry& b) { return a.key < b.key; });
}

// The folders that hold a live entry as live, or as deleted since.
std::vector<uint32_t> holdersOf(kx::ByteView e)
{
    const ModuleState& st = state();
    std::vector<uint32_t> folders = foldersOf(st.liveEntries, entryKey(e));
    const std::vector<uint32_t> since = foldersOf(st.metDeleted, entryKey(e, 1));
    folders.insert(folders.end(), since.begin(), since.end());
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

// Whether the live entries of a folder's cluster (from `first` on) are all one
// live folder's own, live there or deleted from it since: then it is that
// folder's old copy. A cluster with no live entry is not.
bool isStaleCopy(kx::ByteView cluster, size_t first)
{
    std::vector<uint32_t> common;
    bool any = false;
    for (size_t i = first; cluster.has(i * dirent::kSize, dirent::kSize); ++i) {
        const kx::ByteView e = *cluster.sub(i * dirent::kSize, dirent::kSize);
        if (*e.u8(dirent::kName) == dirent::kEndOfFolder)
            break;
        if (!isLiveShortEntry(e))
            continue;
        std::vector<uint32_t> folders = holdersOf(e);
        if (any) {
            std::vector<uint32_t> both;
            std::set_intersection(common.begin(), common.end(), folders.begin(), folders.end(),
                                  std::back_inserter(both));
            common.swap(both);
        } else {
            common.swap(folders);
            any = true;
        }
        if (common.empty())
            return false;
    }
    return any;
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

// What the look found, and what it passed over.
struct Look {
    std::vector<Candidate> found;
    uint64_t clustersRead = 0;
    uint64_t staleCopies = 0;
    uint64_t leftOut = 0;
};

FolderClusters volumeClusters()
{
    const Geometry& g = state().geo;
    FolderClusters fc;
    fc.bytesPerCluster = g.bytesPerCluster;
    fc.lastCluster = g.lastCluster;
    return fc;
}

void lookAtCluster(kx::ByteView cluster, uint32_t c, const FolderClusters& fc, Look& look)
{
    ++look.clustersRead;
    Candidate cand;
    cand.cluster = c;
    size_t first = 0;
    if (opensFolder(cluster, c)) {
        cand.head = true;
        cand.parent = dirent::startCluster(*cluster.sub(dirent::kSize, dirent::kSize));
        first = dirent::kFirstBelowRoot;
    } else {
        const FolderPart part = folderPart(cluster, fc);
        if (part.why != NotFolder::No)
            return;
        first = part.firstSlot;
    }
    if (isStaleCopy(cluster, first)) {
        ++look.staleCopies;
        cand.stale = true;
    }
    if (look.found.size() >= kMaxLostFolders) {
        ++look.leftOut;
        return;
    }
    look.found.push_back(cand);
}

// The free clusters of a window, read in stretches: free clusters lying close
// share one read, the rest are read one stretch each.
void lookAtWindow(const std::vector<uint64_t>& free, std::vector<uint8_t>& buf, const FolderClusters& fc, Look& look)
{
    const Geometry& g = state().geo;
    const uint64_t gapClusters = std::max<uint64_t>(1, kMergeGapBytes / g.bytesPerCluster);
    for (size_t i = 0; i < free.size();) {
        size_t j = i + 1;
        while (j < free.size() && free[j] - free[j - 1] <= gapClusters)
            ++j;
        const uint64_t first = free[i];
        const uint64_t stretch = (free[j - 1] - first + 1) * g.bytesPerCluster;
        buf.resize(stretch);  // the read fills it, with zeros where it cannot
        readBytes(clusterOffset(static_cast<uint32_t>(first)), buf.data(), stretch);
        for (size_t k = i; k < j; ++k) {
            const kx::ByteView cluster(buf.data() + (free[k] - first) * g.bytesPerCluster, g.bytesPerCluster);
            lookAtCluster(cluster, static_cast<uint32_t>(free[k]), fc, look);
        }
        i = j;
    }
}

// The last cluster whose first byte lies on the partition: a boot sector may
// claim more than the partition holds, and what lies past it reads as zeros.
uint64_t lastClusterOnPartition()
{
    const ModuleState& st = state();
    const Geometry& g = st.geo;
    const uint64_t bytes = st.partition ? st.partition->size : 0;
    const uint64_t dataStart = g.dataSectorStart * g.bytesPerSector;
    if (bytes == 0)
        return g.lastCluster;  // no size known: the volume's own count
    if (bytes <= dataStart)
        return kFirstCluster - 1;
    return std::min(g.lastCluster, (bytes - dataStart - 1) / g.bytesPerCluster + kFirstCluster);
}

// Clusters free in the FAT that no walk took and that hold folder entries.
Look lookByContent()
{
    const ModuleState& st = state();
    const Geometry& g = st.geo;
    Look look;
    if (g.bytesPerCluster == 0 || g.bytesPerSector == 0)
        return look;
    const FolderClusters fc = volumeClusters();
    FatPieces fat;
    const uint64_t span = std::max<uint64_t>(1, kWindowBytes / g.bytesPerCluster);
    const uint64_t last = lastClusterOnPartition();
    std::vector<uint64_t> free;
    std::vector<uint8_t> buf;
    for (uint64_t c = kFirstCluster; c <= last && !kx::ProgressMeter::stopRequested();) {
        const uint64_t end = std::min(last + 1, c + span);
        free.clear();
        for (; c < end; ++c) {
            if (st.visited.contains(c))
                continue;
            const auto raw = fat.entry(c);
            if (raw && *raw == 0)
                free.push_back(c);
        }
        lookAtWindow(free, buf, fc, look);
    }
    return look;
}

// Top-level lost folders (their ".." names no lost folder), then the parts,
// then the lost folders no walk reached.
std::vector<const Candidate*> placingOrder(const std::vector<Candidate>& found)
{
    std::unordered_set<uint32_t> heads;
    for (const Candidate& f : found)
        if (f.head)
            heads.insert(f.cluster);
    const auto nested = [&heads](const Candidate& f) { return f.head && f.parent != f.cluster && heads.count(f.parent); };
    std::vector<const Candidate*> order;
    order.reserve(found.size());
    for (const Candidate& f : found)
        if (f.head && !nested(f))
            order.push_back(&f);
    for (const Candidate& f : found)
        if (!f.head)
            order.push_back(&f);
    for (const Candidate& f : found)
        if (nested(f))
            order.push_back(&f);
    return order;
}

// "LostN" names no record at the top holds already, numbered on from the last.
class LostNames {
public:
    explicit LostNames(const tagStLinkNode* top)
    {
        for (tagStFatInfo** e = top->entries; e && *e; ++e)
            m_taken.insert(std::u16string(reinterpret_cast<const char16_t*>((*e)->name),
                                          (*e)->name_length / recimg::kUnitSize));
    }
    std::vector<uint16_t> next()
    {
        for (;;) {
            ++m_tries;
            const std::string name = lostFolderName(m_number++);
            const std::u16string units(name.begin(), name.end());
            if (!m_taken.count(units))
                return std::vector<uint16_t>(units.begin(), units.end());
        }
    }
    // The last name went to a folder in which nothing was found: the next takes it.
    void giveBack() { --m_number; }
    uint64_t tries() const { return m_tries; }

private:
    std::unordered_set<std::u16string> m_taken;
    int m_number = 0;
    uint64_t m_tries = 0;
};

// The record a lost folder is listed under: a head's own "." entry (its
// cluster and times), or for a part an entry naming only its cluster.
std::vector<uint8_t> folderEntryFor(uint32_t cluster)
{
    std::vector<uint8_t> entry(dirent::kSize, 0);
    readBytes(clusterOffset(cluster), entry.data(), entry.size());
    if (opensFolder(kx::ByteView(entry.data(), entry.size()), cluster))
        return entry;
    std::fill(entry.begin(), entry.end(), 0);
    kx::MutableByteView w(entry.data(), entry.size());
    w.putU8(dirent::kAttributes.offset, dirent::kAttrDirectory);
    w.putLe16(dirent::kClusterLow.offset, static_cast<uint16_t>(cluster));
    w.putLe16(dirent::kClusterHigh.offset, static_cast<uint16_t>(cluster >> dirent::kClusterHighShift));
    return entry;
}

// The placing's steps: each folder found looked at once, each name tried.
void tell(const Look& look, size_t placed, uint64_t steps)
{
    Diagnostic(DIAGNOSTIC_DEBUG, "Brisquet",
               "look by content: %llu free clusters read, %zu hold folder entries, %llu stale copies of live "
               "folders with what the walk met there passed over, %zu placed as lost folders in %llu steps",
               static_cast<unsigned long long>(look.clustersRead), look.found.size(),
               static_cast<unsigned long long>(look.staleCopies), placed, static_cast<unsigned long long>(steps));
    // Callers tell the cap through fat_get_left_out_folders; a warning would
    // read as a volume refused or not read.
    if (look.leftOut)
        Diagnostic(DIAGNOSTIC_INFO, "Brisquet",
                   "%llu more free clusters hold folder entries and were left out: the look keeps at most %zu",
                   static_cast<unsigned long long>(look.leftOut), kMaxLostFolders);
}

}  // namespace

void noteWalkedEntry(kx::ByteView entry, uint32_t folder)
{
    if (isLiveShortEntry(entry))
        state().liveEntries.push_back(LiveEntry{entryKey(entry), folder});
    else if (isShortEntry(entry) && *entry.u8(dirent::kName) == dirent::kDeleted)
        state().metDeleted.push_back(LiveEntry{entryKey(entry, 1), folder});
}

bool metByWalk(kx::ByteView entry)
{
    const ModuleState& st = state();
    if (!isShortEntry(entry))
        return false;
    return (isLiveShortEntry(entry) && noted(st.liveEntries, entryKey(entry))) || noted(st.metDeleted, entryKey(entry, 1));
}

void sweepOrphanFolders(tagStLinkNode* top)
{
    ModuleState& st = state();
    std::sort(st.liveEntries.begin(), st.liveEntries.end(), byKey);
    std::sort(st.metDeleted.begin(), st.metDeleted.end(), byKey);
    const Look look = lookByContent();
    st.lostLeftOut = look.leftOut;
    LostNames names(top);
    size_t placed = 0;
    uint64_t looked = 0;
    for (const Candidate* found : placingOrder(look.found)) {
        ++looked;
        if (kx::ProgressMeter::stopRequested())
            break;
        const uint32_t cluster = found->cluster;
        if (st.visited.contains(cluster))
            continue;  // reached through an entry of a folder placed before
        const std::vector<uint8_t> entry = folderEntryFor(cluster);
        const std::vector<uint16_t> name = names.next();
        tagStFatInfo* rec = newRecord(name.data(), name.size(), kx::ByteView(entry.data(), entry.size()), true);
        if (!rec)
            continue;
        const size_t before = recordCount(top);
        if (walkLostFolder(top, rec, found->stale))
            break;
        if (recordCount(top) < before + 1)
            names.giveBack();
        else
            ++placed;
    }
    tell(look, placed, looked + names.tries());
}

}  // namespace kx::brisquet
