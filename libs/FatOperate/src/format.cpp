// Implementation notes: format recovery. A quick format rewrites the boot
// sector, the FATs and the root folder, but the clusters of the old subfolders
// keep their "." and ".." entries. The sweep reads the whole partition once,
// notes every sector that begins such a folder, guesses the former cluster
// size and data start from pairs of folders (sector distance over cluster
// distance), leaves out folders the live FAT still uses, and walks each
// remaining tree from its folder's first cluster (the old chains are gone).
//
// Bounds: the candidate count, the number of root lists, the folder depth,
// the nodes of all lists and the entries of one folder are capped; a cluster
// already walked for a cluster size is never walked again, so a damaged ".."
// or a folder naming itself cannot loop.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "format_state.h"
#include "layout.h"
#include "kx/device_read.h"

namespace kx::brisquet::fmt {
namespace {

constexpr uint64_t kChunkBytes = 512 * 1024;
constexpr size_t kMaxCandidates = size_t{1} << 20;
constexpr size_t kMaxRootLists = 4096;
constexpr size_t kMaxNodes = size_t{1} << 20;
constexpr int kMaxDepth = 64;
constexpr size_t kVotersAhead = 8;     // candidates after this one that vote too
constexpr size_t kPairsPerVoter = 10;  // later candidates each voter is paired with
constexpr uint32_t kClusterSizes[] = {1, 2, 4, 8, 16, 32, 64, 128};
constexpr uint32_t kFirstDataCluster = boot::kFirstDataCluster;
constexpr uint8_t kAttrFolderLimit = 0x20;
constexpr int kNameDigitsRoom = sizeof(tagStFmtDirList::name);
constexpr size_t kMaxJoinedBytes = size_t{65536} * dirent::kSize;  // a folder's most entries
constexpr size_t kMaxGeometries = 16;           // old volumes whose lost folder parts are looked for
constexpr uint64_t kMaxJoinReads = 1u << 16;    // clusters read in one search to join folder parts

bool stopped()
{
    return fmtState().stop.load() || kx::ProgressMeter::stopRequested();
}

// Reads inside the partition only; what it cannot deliver is zero.
bool readPartition(uint64_t offset, uint8_t* dst, uint64_t length)
{
    std::memset(dst, 0, length);
    const FmtState& st = fmtState();
    Partiton_Struct* p = st.partition;
    if (!p || !p->device || !p->device->ops || offset >= st.partitionBytes)
        return false;
    const uint64_t n = std::min(length, st.partitionBytes - offset);
    // A read cut at the partition's end is short, as is one the disk cut.
    return kx::readDevice(p->device, dst, n, offset).complete() && n == length;
}

bool beginsWithDotEntries(kx::ByteView sector)
{
    if (!dirent::beginsWithDotEntries(sector))
        return false;
    const uint8_t attr = *sector.le(dirent::kAttributes);
    return (attr & dirent::kAttrDirectory) && attr < dirent::kAttrLimit;
}

void advanceProgress(uint64_t bytesLooked)
{
    FmtState& st = fmtState();
    if (!st.partitionBytes)
        return;
    st.meter.advance(bytesLooked);
}

void addCandidate(uint64_t sector, uint32_t cluster)
{
    FmtState& st = fmtState();
    tagDirObj obj{};
    obj.sector = sector;
    obj.start_cluster = cluster;
    st.candidates.push_back(obj);
    tagDirObj& added = st.candidates.back();
    if (st.candidates.size() > 1) {
        tagDirObj& before = st.candidates[st.candidates.size() - 2];
        before.next = &added;
        added.prev = &before;
    }
}

void collectCandidates()
{
    FmtState& st = fmtState();
    std::vector<uint8_t> chunk(kChunkBytes);
    for (uint64_t pos = 0; pos < st.partitionBytes && !stopped(); pos += kChunkBytes) {
        const uint64_t n = std::min<uint64_t>(kChunkBytes, st.partitionBytes - pos);
        readPartition(pos, chunk.data(), n);
        for (uint64_t off = 0; off + kSectorSize <= n; off += kSectorSize) {
            const kx::ByteView sector(chunk.data() + off, kSectorSize);
            if (beginsWithDotEntries(sector)) {
                if (st.candidates.size() < kMaxCandidates)
                    addCandidate((pos + off) / kSectorSize, dirent::startCluster(sector));
            } else if (st.partSectors.size() < kMaxCandidates && mayBeFolderPart(sector, st.partitionBytes)) {
                st.partSectors.push_back((pos + off) / kSectorSize);
            }
        }
        advanceProgress(pos + n);
    }
}

// The live FAT's entry for the live cluster holding this sector; nothing when
// the sector is not in the live data area.
std::optional<uint32_t> liveEntryAt(uint64_t sector)
{
    const std::optional<uint64_t> cluster = liveClusterAt(sector);
    return cluster ? liveFatEntry(*cluster) : std::nullopt;
}

uint32_t liveSectorsPerCluster()
{
    const Geometry& g = fmtState().live;
    return static_cast<uint32_t>(uint64_t{g.sectorsPerCluster} * g.bytesPerSector / kSectorSize);
}

// A folder the live file system still uses is not a lost one.
bool inLiveFileSystem(const tagDirObj& c)
{
    if (!fmtState().liveFat)
        return false;
    const std::optional<uint32_t> entry = liveEntryAt(c.sector);
    return entry && *entry != 0;
}

// Votes of this candidate and the next few, each paired with later folders
// of higher cluster numbers: the most common (cluster size, data start) wins.
std::optional<FolderGeometry> voteGeometry(size_t index)
{
    const FmtState& st = fmtState();
    std::map<std::pair<uint32_t, uint64_t>, int> votes;
    const size_t lastVoter = std::min(st.candidates.size(), index + 1 + kVotersAhead);
    for (size_t i = index; i < lastVoter; ++i) {
        const tagDirObj& a = st.candidates[i];
        size_t paired = 0;
        for (size_t j = i + 1; j < st.candidates.size() && paired < kPairsPerVoter; ++j) {
            const tagDirObj& b = st.candidates[j];
            if (b.start_cluster <= a.start_cluster || b.sector <= a.sector)
                continue;
            ++paired;
            const uint64_t sectors = b.sector - a.sector;
            const uint64_t clusters = b.start_cluster - a.start_cluster;
            if (sectors % clusters)
                continue;
            const uint64_t spc = sectors / clusters;
            if (std::find(std::begin(kClusterSizes), std::end(kClusterSizes), spc) == std::end(kClusterSizes))
                continue;
            if (a.start_cluster < kFirstDataCluster || spc * (a.start_cluster - kFirstDataCluster) > a.sector)
                continue;
            ++votes[{static_cast<uint32_t>(spc), a.sector - spc * (a.start_cluster - kFirstDataCluster)}];
        }
    }
    const auto best = std::max_element(votes.begin(), votes.end(),
                                       [](const auto& x, const auto& y) { return x.second < y.second; });
    if (best == votes.end())
        return std::nullopt;
    return FolderGeometry{best->first.second, best->first.first};
}


bool clusterPlausible(const FolderGeometry& g, uint32_t cluster)
{
    if (cluster < kFirstDataCluster)
        return false;
    return folderSector(g, cluster) < fmtState().partitionBytes / kSectorSize;
}

// Entries keep start cluster, size, kind and name; their times stay zero.
tagStFatInfo* makeRecord(const std::vector<uint16_t>& name, kx::ByteView e, bool isDir, const FolderGeometry& g)
{
    const uint32_t start = dirent::startCluster(e);
    const uint32_t size = *e.le(dirent::kFileSize);
    if (!isDir && size > fmtState().partitionBytes)
        return nullptr;
    const size_t units = std::min(name.size(), kMaxNameUnits);
    const size_t nameBytes = units * recimg::kUnitSize;
    auto* rec = reinterpret_cast<tagStFatInfo*>(MALLOC(recimg::kMinSize + nameBytes));
    std::memcpy(rec->name, name.data(), nameBytes);
    rec->name_length = static_cast<uint8_t>(nameBytes);
    rec->start_cluster = start;
    rec->size = isDir ? 0 : size;
    rec->is_dir = isDir ? 1 : 0;
    fmtState().recordGeometry[rec] = g;
    fmtState().recordTimes[rec] = {dirent::timeStamp(*e.le(dirent::kCreateDate), *e.le(dirent::kCreateTime)),
                                   entryTimesOf(e)};
    return rec;
}

bool walkFolder(tagStFmtDirList* node, const FolderGeometry& g, int depth, tagStFmtDirList*& last,
                size_t firstEntry = dirent::kFirstBelowRoot);

// A folder entry: walked when its cluster is new and still holds a folder;
// otherwise its record goes again.
void takeFolder(tagStFmtDirList* node, tagStFatInfo* rec, const FolderGeometry& g, int depth,
                tagStFmtDirList*& last)
{
    FmtState& st = fmtState();
    const uint32_t c = rec->start_cluster;
    bool walked = false;
    if (depth < kMaxDepth && st.nodes.size() < kMaxNodes && clusterPlausible(g, c)
        && st.seen.insert({g.sectorsPerCluster, c}).second) {
        uint8_t head[kSectorSize];
        readPartition(folderSector(g, c) * kSectorSize, head, sizeof head);
        if (beginsWithDotEntries(kx::ByteView(head, sizeof head))) {
            appendEntry(node, rec);
            tagStFmtDirList* child = newListNode(false, folderSector(g, c), g.sectorsPerCluster);
            child->parent = node;
            last->next = child;
            child->prev = last;
            last = child;
            walked = true;
            if (!walkFolder(child, g, depth + 1, last))
                return;
        }
    }
    if (!walked) {
        st.recordGeometry.erase(rec);
        st.recordTimes.erase(rec);
        std::free(rec);
    }
}

// The old volume's clusters in this geometry: free while neither the live
// volume uses them nor a folder of this search took them.
FolderClusters formerClusters(const FolderGeometry& g)
{
    FmtState& st = fmtState();
    const uint64_t sectors = st.partitionBytes / kSectorSize;
    FolderClusters fc;
    fc.bytesPerCluster = g.sectorsPerCluster * kSectorSize;
    fc.lastCluster = sectors > g.dataStart ? (sectors - g.dataStart) / g.sectorsPerCluster + 1 : kFirstDataCluster;
    fc.read = [g](uint64_t c, uint8_t* dst) {
        return readPartition(folderSector(g, static_cast<uint32_t>(c)) * kSectorSize, dst,
                             uint64_t{g.sectorsPerCluster} * kSectorSize);
    };
    fc.free = [g, &st](uint64_t c) {
        const uint64_t sector = folderSector(g, static_cast<uint32_t>(c));
        const std::optional<uint32_t> live = st.liveFat ? liveEntryAt(sector) : std::nullopt;
        if ((live && *live != 0) || st.seen.count({g.sectorsPerCluster, static_cast<uint32_t>(c)}))
            return false;
        return !st.liveUses || !st.liveUses(sector * kSectorSize, uint64_t{g.sectorsPerCluster} * kSectorSize);
    };
    fc.take = [g, &st](uint64_t c) { st.seen.insert({g.sectorsPerCluster, static_cast<uint32_t>(c)}); };
    fc.stop = [] { return stopped(); };
    return fc;
}

// The cluster a noted sector opens in this geometry: in the old data area, past the live data start.
std::optional<uint32_t> alignedCluster(const FolderGeometry& g, const FolderClusters& fc, uint64_t sector)
{
    const FmtState& st = fmtState();
    if (sector < g.dataStart || (sector - g.dataStart) % g.sectorsPerCluster != 0)
        return std::nullopt;
    if (st.liveFat && sector < st.liveDataStart)
        return std::nullopt;
    const uint64_t c = (sector - g.dataStart) / g.sectorsPerCluster + kFirstDataCluster;
    if (c > fc.lastCluster)
        return std::nullopt;
    return static_cast<uint32_t>(c);
}

// And when the search may take it: free, and a folder part.
bool takeablePart(const FolderClusters& fc, uint32_t c, std::vector<uint8_t>& part)
{
    return fc.free(c) && fc.read(c, part.data()) && isFolderPart(kx::ByteView(part.data(), part.size()), fc);
}

// A folder whose last cluster ends in a cut long name is continued by the one
// part that opens with the rest of it; the part and the parts after it are
// joined, and so on while that can be shown.
void joinParts(std::vector<uint8_t>& buf, const FolderGeometry& g, const FolderClusters& fc)
{
    FmtState& st = fmtState();
    std::vector<uint8_t> part(fc.bytesPerCluster);
    while (buf.size() < kMaxJoinedBytes && !stopped()) {
        const std::optional<OpenLongName> open = openLongName(kx::ByteView(buf.data(), buf.size()));
        if (!open)
            return;
        std::optional<uint32_t> match;
        size_t matches = 0;
        for (const uint64_t sector : st.partSectors) {
            const std::optional<uint32_t> c = alignedCluster(g, fc, sector);
            if (!c)
                continue;
            if (++st.joinReads > kMaxJoinReads)
                return;
            if (takeablePart(fc, *c, part) && closesLongName(kx::ByteView(part.data(), part.size()), *open)
                && ++matches == 1)
                match = c;
        }
        if (matches != 1)
            return;
        fc.take(*match);
        std::vector<uint8_t> more;
        if (!readFolderOn(*match, more, fc))
            return;
        buf.insert(buf.end(), more.begin(), more.end());
    }
}

// A former folder's chain is gone: it is read on from its first cluster into
// the following clusters while they are free in the live FAT, not taken yet
// and hold plausible entries, as the sweep reads a deleted folder; then the
// parts elsewhere that can be shown to continue it.
void readFormerFolder(uint64_t firstSector, const FolderGeometry& g, std::vector<uint8_t>& buf)
{
    const FolderClusters fc = formerClusters(g);
    const uint32_t first = static_cast<uint32_t>((firstSector - g.dataStart) / g.sectorsPerCluster + kFirstDataCluster);
    if (!readFolderOn(first, buf, fc))
        buf.assign(fc.bytesPerCluster, 0);
    joinParts(buf, g, fc);
}

// Gives false when the walk must stop.
bool walkFolder(tagStFmtDirList* node, const FolderGeometry& g, int depth, tagStFmtDirList*& last, size_t firstEntry)
{
    FmtState& st = fmtState();
    std::vector<uint8_t> buf;
    readFormerFolder(node->first_sector, g, buf);
    const kx::ByteView folder(buf.data(), buf.size());
    LongNameBuilder lfn;
    for (size_t i = firstEntry; folder.has(i * dirent::kSize, dirent::kSize); ++i) {
        if (stopped())
            return false;
        const kx::ByteView e = *folder.sub(i * dirent::kSize, dirent::kSize);
        const uint8_t first = *e.u8(dirent::kName);
        const uint8_t attr = *e.le(dirent::kAttributes);
        if (first == dirent::kEndOfFolder)
            break;
        if (attr == dirent::kAttrLongName) {
            lfn.addSlot(folder, i);
            continue;
        }
        const bool label = attr & dirent::kAttrVolumeLabel;
        if (label || attr >= dirent::kAttrLimit) {
            lfn.clear();
            continue;
        }
        std::vector<uint16_t> name = lfn.length() ? std::vector<uint16_t>(lfn.units(), lfn.units() + lfn.length())
                                                  : shortName(e);
        lfn.clear();
        const bool isDir = (attr & dirent::kAttrDirectory) && attr < kAttrFolderLimit;
        tagStFatInfo* rec = makeRecord(name, e, isDir, g);
        if (!rec)
            continue;
        if (isDir) {
            takeFolder(node, rec, g, depth, last);
            continue;
        }
        appendEntry(node, rec);
        ++st.fileCount;
        NotifyFoundFile(rec, SCAN_FAT_FORMAT);
    }
    return true;
}

void noteGeometry(const FolderGeometry& g)
{
    FmtState& st = fmtState();
    for (const FolderGeometry& known : st.geometries)
        if (known.dataStart == g.dataStart && known.sectorsPerCluster == g.sectorsPerCluster)
            return;
    if (st.geometries.size() < kMaxGeometries)
        st.geometries.push_back(g);
}

void walkRootList(const tagDirObj& c, const FolderGeometry& g)
{
    FmtState& st = fmtState();
    // The folder must lie where the geometry puts it, and past the live data start;
    // only then is its cluster taken (a stale copy elsewhere must not hide it).
    const uint64_t sector = folderSector(g, c.start_cluster);
    if (sector != c.sector || (st.liveFat && sector < st.liveDataStart))
        return;
    if (!st.seen.insert({g.sectorsPerCluster, c.start_cluster}).second)
        return;
    st.former = g;
    noteGeometry(g);
    tagStFmtDirList* root = newListNode(true, sector, g.sectorsPerCluster);
    root->parent = root;
    std::snprintf(root->name, kNameDigitsRoom, "Dir%d", st.dirNum++);
    st.roots.push_back(root);
    tagStFmtDirList* last = root;
    walkFolder(root, g, 0, last);
}

// Parts of old folders that no walk took: each is listed as a lost folder
// of its own, with the parts that follow it.
void walkLostParts()
{
    FmtState& st = fmtState();
    const std::vector<FolderGeometry> geometries = st.geometries;
    for (const FolderGeometry& g : geometries) {
        const FolderClusters fc = formerClusters(g);
        std::vector<uint8_t> part(fc.bytesPerCluster);
        for (const uint64_t sector : st.partSectors) {
            if (stopped() || st.roots.size() >= kMaxRootLists || st.nodes.size() >= kMaxNodes)
                return;
            const std::optional<uint32_t> c = alignedCluster(g, fc, sector);
            if (!c || !takeablePart(fc, *c, part))
                continue;
            fc.take(*c);
            st.former = g;
            tagStFmtDirList* root = newListNode(true, sector, g.sectorsPerCluster);
            root->parent = root;
            std::snprintf(root->name, kNameDigitsRoom, "%s", lostFolderName(st.lostNum++).c_str());
            st.roots.push_back(root);
            tagStFmtDirList* last = root;
            walkFolder(root, g, 0, last, 0);
        }
    }
}

}  // namespace

uint64_t folderSector(const FolderGeometry& g, uint32_t cluster)
{
    return g.dataStart + uint64_t{g.sectorsPerCluster} * (cluster - kFirstDataCluster);
}

std::optional<uint64_t> liveClusterAt(uint64_t sector)
{
    const FmtState& st = fmtState();
    const Geometry& g = st.live;
    const uint64_t perCluster = uint64_t{g.sectorsPerCluster} * g.bytesPerSector / kSectorSize;
    if (!st.liveFat || !perCluster || sector < st.liveDataStart)
        return std::nullopt;
    const uint64_t cluster = (sector - st.liveDataStart) / perCluster + kFirstDataCluster;
    if (cluster > g.lastCluster)
        return std::nullopt;
    return cluster;
}

std::optional<uint32_t> liveFatEntry(uint64_t cluster)
{
    constexpr uint64_t kPieceBytes = 64 * 1024;  // FAT bytes read at once
    FmtState& st = fmtState();
    const Geometry& g = st.live;
    const kx::fat::FatKind kind = fatKind(g.width);
    const uint64_t off = kx::fat::entryOffset(kind, cluster);
    const unsigned width = kx::fat::entryBytes(kind);
    const uint64_t fatBytes = g.sectorsPerFat * g.bytesPerSector;
    if (off + width > fatBytes)
        return std::nullopt;
    if (st.fatCacheFirst == UINT64_MAX || off < st.fatCacheFirst || off + width > st.fatCacheFirst + st.fatCache.size()) {
        const uint64_t first = off - off % kSectorSize;
        st.fatCache.assign(std::min(kPieceBytes, fatBytes - first), 0);
        st.fatCacheFirst = UINT64_MAX;
        // A piece the disk did not deliver whole is not kept: its entries are not known.
        if (!readPartition(g.activeFatSectorStart * g.bytesPerSector + first, st.fatCache.data(), st.fatCache.size()))
            return std::nullopt;
        st.fatCacheFirst = first;
    }
    return kx::fat::decodeEntry(kind, kx::ByteView(st.fatCache.data(), st.fatCache.size()).tail(off - st.fatCacheFirst),
                                cluster);
}

FolderGeometry geometryOf(const tagStFatInfo* rec)
{
    const FmtState& st = fmtState();
    const auto it = st.recordGeometry.find(rec);
    return it != st.recordGeometry.end() ? it->second : st.former;
}

FmtState& fmtState()
{
    static FmtState s;
    return s;
}

tagStFmtDirList* newListNode(bool root, uint64_t firstSector, uint32_t sectorsPerCluster)
{
    FmtState& st = fmtState();
    auto* node = reinterpret_cast<tagStFmtDirList*>(MALLOC(sizeof(tagStFmtDirList)));
    node->first_sector = static_cast<uint32_t>(firstSector);
    node->sectors_per_cluster = sectorsPerCluster;
    node->root = root ? 1 : 0;
    node->entries = reinterpret_cast<tagStFatInfo**>(MALLOC(sizeof(tagStFatInfo*)));
    st.nodes.push_back(node);
    st.counts[node] = 0;
    ++st.dirCount;
    return node;
}

void appendEntry(tagStFmtDirList* node, tagStFatInfo* record)
{
    size_t& n = fmtState().counts[node];
    node->entries = reinterpret_cast<tagStFatInfo**>(
        RE_MALLOC(node->entries, (n + 1) * sizeof(tagStFatInfo*), sizeof(tagStFatInfo*)));
    node->entries[n++] = record;
    node->entries[n] = nullptr;
}

void releaseFormatLists()
{
    FmtState& st = fmtState();
    for (tagStFmtDirList* node : st.nodes) {
        for (tagStFatInfo** e = node->entries; e && *e; ++e)
            std::free(*e);
        std::free(node->entries);
        std::free(node);
    }
    st.nodes.clear();
    st.counts.clear();
    st.roots.clear();
    st.candidates.clear();
    st.partSectors.clear();
    st.geometries.clear();
    st.lostNum = 0;
    st.joinReads = 0;
    st.seen.clear();
    st.recordGeometry.clear();
    st.recordTimes.clear();
    st.owners.clear();
    st.ownerRecords.clear();
    st.claims.clear();
    st.claimsReady = false;
    st.fatCache.clear();
    st.fatCacheFirst = UINT64_MAX;
    st.fileCount = st.dirCount = st.dirNum = 0;
}

void releaseFormat()
{
    releaseFormatLists();
    FmtState& st = fmtState();
    st.partition = nullptr;
    st.typeCode = 0;
    st.partitionBytes = 0;
    st.liveFat = false;
    st.live = Geometry{};
    st.liveDataStart = 0;
    st.former = FolderGeometry{};
    st.meter.reset(st.partitionBytes);
}

int init(Partiton_Struct* partition)
{
    releaseFormat();
    FmtState& st = fmtState();
    st.stop = false;
    if (!partition || !partition->device || !partition->device->ops)
        return 0;
    st.partition = partition;
    st.typeCode = partition->type;
    st.partitionBytes = partition->size;
    if (partition->type >= FS_FAT12 && partition->type <= FS_FAT32 && partition->probe) {
        const auto g = parseBootSector(kx::ByteView(partition->probe, kSectorSize),
                                       static_cast<FatWidth>(partition->type));
        if (g) {
            st.live = *g;
            st.liveFat = true;
            st.liveDataStart = g->dataSectorStart * g->bytesPerSector / kSectorSize;
        }
    }
    return 1;
}

tagStFmtDirList** search()
{
    FmtState& st = fmtState();
    ExportsData_Reset();
    st.meter.reset(st.partitionBytes);
    releaseFormatLists();
    if (st.partition) {
        collectCandidates();
        for (size_t i = 0; i < st.candidates.size() && !stopped() && st.roots.size() < kMaxRootLists; ++i) {
            const tagDirObj& c = st.candidates[i];
            if (inLiveFileSystem(c))
                continue;
            std::optional<FolderGeometry> g = voteGeometry(i);
            // The last folders have no later ones to vote with: the geometry
            // found before serves when it puts them exactly where they lie.
            if (!g && st.former.sectorsPerCluster && c.start_cluster >= kFirstDataCluster
                && folderSector(st.former, c.start_cluster) == c.sector)
                g = st.former;
            // A lone old folder has none to vote with: a new format with the same
            // parameters keeps the layout, so the live geometry serves when it
            // puts the folder exactly where it lies.
            if (!g && st.liveFat && c.start_cluster >= kFirstDataCluster) {
                const FolderGeometry live{st.liveDataStart, liveSectorsPerCluster()};
                if (live.sectorsPerCluster && folderSector(live, c.start_cluster) == c.sector)
                    g = live;
            }
            if (g)
                walkRootList(c, *g);
        }
        walkLostParts();
    }
    st.roots.push_back(nullptr);
    if (!st.stop.load())
        ExportsData_Finish();
    return st.roots.data();
}

bool readFile(const tagStFatInfo* rec, uint8_t* buf, uint32_t length, uint64_t* position)
{
    const FmtState& st = fmtState();
    const FolderGeometry g = geometryOf(rec);
    if (!g.sectorsPerCluster || rec->start_cluster < kFirstDataCluster) {
        std::memset(buf, 0, length);
        return false;
    }
    const uint64_t sector = folderSector(g, rec->start_cluster) + *position;
    *position += length / kSectorSize;
    if (st.liveUses && st.liveUses(sector * kSectorSize, length)) {
        std::memset(buf, 0, length);
        return false;
    }
    return readPartition(sector * kSectorSize, buf, length);
}

}  // namespace kx::brisquet::fmt
