// Implementation notes: the C boundary. Each export checks its arguments, runs
// the C++ code inside try/catch and maps the outcome to its documented result;
// no exception and no C++ type leaves the library.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kx/scan_head.h"
#include "kx/text.h"
#include "layout.h"
#include "lookup.h"
#include "format_state.h"
#include "state.h"

namespace kx::brisquet {
int save_scan_result_fat_del(Partiton_Struct* part, const char* path);
int read_scan_result_fat_del(std::FILE* f, tagStLinkNode** list, save_info* info);
}  // namespace kx::brisquet

using namespace kx::brisquet;

namespace {

constexpr size_t kProbeBytes = 512;  // the probe block holds at least two sectors
constexpr uint32_t kRootListingCluster = 2;
constexpr int kSaveDeleted = 3;
constexpr int kSaveFormat = 4;
constexpr int kKindDeleted = 3;
constexpr int kKindFormat = 4;
constexpr size_t kMagicProbe = 16;
constexpr size_t kMaxUnits = 1 << 16;

// root: the volume's root, else the folder whose first cluster is cluster.
tagStLinkNode* listFolder(uint32_t cluster, bool root)
{
    ModuleState& st = state();
    resetProgress();
    if (st.head)
        st.linkNextNode = st.head;
    const bool hadListing = st.linkLastNode != nullptr;
    st.preview = true;
    st.singleFolder = true;
    st.dirClusterStart = cluster;
    st.head = nullptr;
    FolderRequest req;
    req.root = root;
    req.first = true;
    req.firstIndex = root ? 0 : dirent::kFirstBelowRoot;
    req.start = root && st.geo.width == FatWidth::Fat32 ? st.geo.rootDirStartCluster : cluster;
    req.clusters = countClustersInChain(req.start, st.geo.allClusters);
    tagStLinkNode* node = nullptr;
    if (root && st.geo.width != FatWidth::Fat32) {
        node = walkFolder(req, 0).made;
    } else if (req.clusters) {
        node = walkFolder(req, 0).made;
    }
    if (node && !root && st.linkLastNode) {
        st.linkLastNode->next = node;
        node->prev = st.linkLastNode;
    }
    if (hadListing)
        st.head = st.linkNextNode;
    st.linkLastNode = node ? node : st.linkLastNode;
    st.preview = false;
    st.singleFolder = false;
    return node;
}

}  // namespace

extern "C" {

KX_EXPORT int fat_init(Partiton_Struct* partition)
{
    try {
        resetVolume();
        if (!partition || partition->type < FS_FAT12 || partition->type > FS_FAT32 || !partition->probe)
            return 0;
        const auto g = parseBootSector(kx::ByteView(partition->probe, kProbeBytes),
                                       static_cast<FatWidth>(partition->type));
        if (!g)
            return 0;
        ModuleState& st = state();
        st.partition = partition;
        st.geo = *g;
        st.visited = kx::VisitedSet(std::max(g->fatEntries, g->lastCluster + 1));
        st.ready = true;
        return 1;
    } catch (...) {
        resetVolume();
        return 0;
    }
}

KX_EXPORT tagStLinkNode* fat_searchfile(int flag, int* files, int* folders)
{
    try {
        ModuleState& st = state();
        resetProgress();
        st.count = 0;
        st.dirCount = 0;
        if (!(flag & 1) || !st.ready)
            return nullptr;
        st.preview = false;
        st.singleFolder = false;
        tagStLinkNode* first = sweepRoot();
        if (files)
            *files = st.count;
        if (folders)
            *folders = st.dirCount;
        if (!first)
            return nullptr;
        ExportsData_Finish();
        return first;
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT bool fat_startClusterbUsed(uint32_t cluster, int)
{
    try {
        return state().ready && startClusterUsable(cluster);
    } catch (...) {
        return false;
    }
}

KX_EXPORT size_t wcslen_l(const uint16_t* text)
{
    if (!text)
        return 0;
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

KX_EXPORT tagStLinkNode* fat_show(tagStLinkNode* request)
{
    try {
        if (!request || !state().ready)
            return nullptr;
        return listFolder(request->start_cluster, request->start_cluster == kRootListingCluster);
    } catch (...) {
        state().preview = false;
        return nullptr;
    }
}

KX_EXPORT tagStLinkNode* fat_show_folder(uint32_t start_cluster)
{
    try {
        if (!state().ready || !isDataCluster(start_cluster))
            return nullptr;
        return listFolder(start_cluster, false);
    } catch (...) {
        state().preview = false;
        return nullptr;
    }
}

KX_EXPORT bool fat_readfile(tagStFatInfo* entry, void* buffer, uint32_t length, uint64_t* position)
{
    try {
        if (!entry || !buffer || length == 0 || !state().ready)
            return false;
        return readRecord(entry, static_cast<uint8_t*>(buffer), length, position);
    } catch (...) {
        return false;
    }
}

KX_EXPORT bool fat_record_chain(const tagStFatInfo* entry, Fat_Chain_Struct* out)
{
    try {
        if (!out)
            return false;
        *out = Fat_Chain_Struct{};
        const LiveChain* chain = entry && !entry->is_dir ? liveChainOf(entry) : nullptr;
        if (!chain)
            return false;
        const uint64_t held = chain->clusters * state().geo.bytesPerCluster;
        out->bytes = chain->end == LiveChain::End::Whole ? entry->size : std::min<uint64_t>(held, entry->size);
        out->clusters = chain->clusters;
        out->end = chain->end == LiveChain::End::Ends    ? FAT_CHAIN_ENDS
                   : chain->end == LiveChain::End::Loops ? FAT_CHAIN_LOOPS
                                                         : FAT_CHAIN_WHOLE;
        return true;
    } catch (...) {
        return false;
    }
}

KX_EXPORT bool fat_record_rival(const tagStFatInfo* entry, Fat_Rival_Struct* out)
{
    try {
        if (!entry || !out)
            return false;
        *out = Fat_Rival_Struct{};
        return recordRival(entry, *out);
    } catch (...) {
        return false;
    }
}

KX_EXPORT bool fat_record_taken(const tagStFatInfo* entry, Live_Taken_Struct* out)
{
    try {
        if (!entry || !out)
            return false;
        *out = Live_Taken_Struct{};
        return recordTaken(entry, *out);
    } catch (...) {
        return false;
    }
}

KX_EXPORT bool fat_record_shares(const tagStFatInfo* entry, Fat_Shares_Struct* out)
{
    try {
        if (!out)
            return false;
        *out = Fat_Shares_Struct{};
        const LiveShares::Owner* self = nullptr;
        const LiveShares::Owner* other = nullptr;
        if (!recordShares(entry, &self, &other))
            return false;
        out->shared = self->shared;
        out->clusters = self->clusters;
        out->more_others = self->moreOthers;
        if (other && self->shared) {
            out->other_is_dir = other->folder ? 1 : 0;
            const size_t n = std::min(other->path.size(), sizeof out->other - 1);
            std::memcpy(out->other, other->path.data(), n);
        }
        return true;
    } catch (...) {
        return false;
    }
}

KX_EXPORT uint64_t fat_get_left_out_folders(void)
{
    return state().lostLeftOut;
}

KX_EXPORT void fat_exit(void)
{
    try {
        releaseAll();
    } catch (...) {
    }
}

KX_EXPORT int save_scan_result_fat(int type, Partiton_Struct* partition, const char* path)
{
    try {
        if ((type != kSaveDeleted && type != kSaveFormat) || !partition || !path || !*path)
            return -2;
        return type == kSaveFormat ? fmt::save(partition, path) : save_scan_result_fat_del(partition, path);
    } catch (...) {
        return -2;
    }
}

KX_EXPORT int read_scan_result_fat(void*, const char* path, int* kind, tagStLinkNode** list, save_info* info)
{
    if (!path)
        return -1;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return -1;
    int rc = -2;
    try {
        uint8_t magic[kMagicProbe] = {};
        const size_t got = std::fread(magic, 1, sizeof magic, f);
        const kx::ByteView v(magic, got);
        if (got == 0) {
            rc = -2;
        } else if (v.equals(0, kx::scanhead::kMagicFatDelete)) {
            rc = read_scan_result_fat_del(f, list, info);
            if (rc == 0 && kind)
                *kind = kKindDeleted;
        } else if (v.equals(0, kx::scanhead::kMagicFatFormat)) {
            std::rewind(f);
            tagStFmtDirList** table = nullptr;
            rc = fmt::read(f, &table, info);
            if (rc == 0 && kind)
                *kind = kKindFormat;
            if (rc == 0 && list)
                *list = reinterpret_cast<tagStLinkNode*>(table);
        }
    } catch (...) {
        rc = -2;
    }
    std::fclose(f);
    return rc;
}

KX_EXPORT tagStLinkNode* fat_searchfile_dir(uint64_t start_cluster)
{
    try {
        ModuleState& st = state();
        if (!st.ready || !isDataCluster(start_cluster))
            return nullptr;
        st.singleFolder = true;
        st.dirClusterStart = start_cluster;
        st.preview = false;
        st.head = nullptr;
        st.current = nullptr;
        st.visited.clear();
        st.visited.visit(start_cluster);
        FolderRequest req{static_cast<uint32_t>(start_cluster), 1, dirent::kFirstBelowRoot, false, false, true};
        tagStLinkNode* node = walkFolder(req, 0).made;
        st.singleFolder = false;
        return node;
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT bool FatReadClusterChain(uint32_t cluster, uint32_t count, uint8_t* destination)
{
    try {
        if (!destination || !state().ready || count == 0)
            return false;
        std::vector<uint8_t> buf;
        if (!readClusterChain(cluster, count, buf))
            return false;
        std::copy(buf.begin(), buf.end(), destination);
        return true;
    } catch (...) {
        return false;
    }
}

KX_EXPORT uint32_t* FatGetClusterChainArray(uint32_t cluster)
{
    try {
        return state().ready ? chainArray(cluster) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT uint8_t* FatBufferDirectory(uint32_t cluster, uint32_t* length, bool root)
{
    try {
        if (!state().ready)
            return nullptr;
        const std::vector<uint8_t> buf = bufferDirectory(cluster, root);
        if (buf.empty() || buf.size() > UINT32_MAX)
            return nullptr;
        uint8_t* out = MALLOC(buf.size());
        std::copy(buf.begin(), buf.end(), out);
        if (length)
            *length = static_cast<uint32_t>(buf.size());
        return out;
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT bool FatSearchDirectoryBufferForFile(const uint8_t* buffer, uint32_t length, const uint16_t* name,
                                               _Fat_file_info* info)
{
    try {
        if (!buffer || !name || !state().ready)
            return false;
        const size_t n = std::min(wcslen_l(name), kMaxUnits);
        return searchDirectory(kx::ByteView(buffer, length), std::u16string(name, name + n), info);
    } catch (...) {
        return false;
    }
}

KX_EXPORT bool FatLookupFile(const uint16_t* path, _Fat_file_info* info)
{
    try {
        return path && state().ready && lookupFile(path, info);
    } catch (...) {
        return false;
    }
}

KX_EXPORT uint64_t fat_open_dir(const char* path)
{
    try {
        if (!path || !state().ready)
            return UINT64_MAX;
        const std::u16string wide = kx::utf8ToUtf16(path, kMaxUnits);
        _Fat_file_info info{};
        if (!lookupFile(reinterpret_cast<const uint16_t*>(wide.c_str()), &info))
            return UINT64_MAX;
        std::free(info.chain);
        return info.first_cluster;
    } catch (...) {
        return UINT64_MAX;
    }
}

KX_EXPORT int FsGetNumPathParts(const uint16_t* path)
{
    return path ? numPathParts(path) : 0;
}

KX_EXPORT int FsGetFirstNameFromPath(uint16_t* destination, const uint16_t* path)
{
    if (!destination || !path)
        return 0;
    return firstNameFromPath(destination, path);
}

}  // extern "C"
