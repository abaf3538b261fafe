// Implementation notes: the saved format-recovery scan ("FAT_FORMAT"). After
// the common head and its 16-byte extra block (data start, sector size,
// sectors per cluster, number of root lists) come, for each root list and
// each of its folders in walk order:
//
//   u32 n | 41-byte node image | n x (26-byte record head | name units | zero unit)
//
// and at the very end one u32 per root list: the bytes its folders took.
// Pointer slots of the node image are zero. Folders are written in the order
// the walk made them (a folder, then its subfolders' trees, then its next
// subfolder), and only walked subfolders keep their record, so the reader
// rebuilds every parent link by replaying that order. The reader trusts
// nothing: every count is bounded by the bytes left, the byte counts must add
// up to the body, and anything else refuses the whole file with -2.
#include <unistd.h>

#include <cstring>
#include <string>

#include "format_state.h"
#include "kx/saved_scan_file.h"
#include "kx/scan_head.h"
#include "layout.h"

namespace kx::brisquet::fmt {
namespace {

namespace fmtnode {
constexpr size_t kSize = 41;
constexpr size_t kFirstSector = 4, kSectorsPerCluster = 8, kName = 16, kNameSize = 8, kRoot = 36;
}  // namespace fmtnode
namespace extra {
constexpr size_t kDataStart = 0, kSectorSize = 4, kSectorsPerCluster = 8, kRootLists = 12;
}  // namespace extra

constexpr size_t kCountSize = sizeof(uint32_t);
constexpr size_t kMaxRootLists = 4096;

uint8_t g_extra[kExtraSize];

bool writeNodeBlock(std::FILE* f, const tagStFmtDirList* node, uint32_t count)
{
    uint8_t img[kCountSize + fmtnode::kSize] = {};
    kx::MutableByteView w(img, sizeof img);
    w.putLe32(0, count);
    w.putLe32(kCountSize + fmtnode::kFirstSector, node->first_sector);
    w.putLe32(kCountSize + fmtnode::kSectorsPerCluster, node->sectors_per_cluster);
    std::memcpy(img + kCountSize + fmtnode::kName, node->name, fmtnode::kNameSize);
    w.putU8(kCountSize + fmtnode::kRoot, node->root);
    return std::fwrite(img, 1, sizeof img, f) == sizeof img;
}

uint64_t recordImageSize(const tagStFatInfo* r)
{
    return recimg::kMinSize + std::min(wcslen_l(r->name), kMaxNameUnits) * recimg::kUnitSize;
}

struct LoadedList {
    std::vector<tagStFmtDirList*> nodes;
};

void freeLoaded(std::vector<LoadedList>& lists)
{
    for (LoadedList& l : lists)
        for (tagStFmtDirList* node : l.nodes) {
            for (tagStFatInfo** e = node->entries; e && *e; ++e)
                std::free(*e);
            std::free(node->entries);
            std::free(node);
        }
    lists.clear();
}

bool readNodeBlock(Reader& r, LoadedList& list)
{
    uint8_t img[kCountSize + fmtnode::kSize];
    if (!r.read(img, sizeof img))
        return false;
    const kx::ByteView v(img, sizeof img);
    const uint32_t count = *v.le32(0);
    const uint8_t root = *v.u8(kCountSize + fmtnode::kRoot);
    // Only the first folder of a list is its root.
    if (count > r.left / recimg::kMinSize || root != (list.nodes.empty() ? 1 : 0))
        return false;
    auto* node = reinterpret_cast<tagStFmtDirList*>(MALLOC(sizeof(tagStFmtDirList)));
    node->entries = reinterpret_cast<tagStFatInfo**>(MALLOC((size_t{count} + 1) * sizeof(tagStFatInfo*)));
    node->first_sector = *v.le32(kCountSize + fmtnode::kFirstSector);
    node->sectors_per_cluster = *v.le32(kCountSize + fmtnode::kSectorsPerCluster);
    std::memcpy(node->name, img + kCountSize + fmtnode::kName, fmtnode::kNameSize);
    node->name[fmtnode::kNameSize - 1] = 0;
    node->root = root;
    if (!list.nodes.empty()) {
        node->prev = list.nodes.back();
        list.nodes.back()->next = node;
    }
    list.nodes.push_back(node);
    return readRecordImages(r, node->entries, count);
}

// Replays the walk: each folder after the root belongs to the nearest folder
// above it that still has a subfolder record not yet matched. Gives false
// when the folders and the records do not pair up.
bool linkParents(LoadedList& list)
{
    struct Open {
        tagStFmtDirList* node;
        size_t next;  // index of the next entry to look at
    };
    std::vector<Open> stack;
    tagStFmtDirList* root = list.nodes.front();
    root->parent = root;
    stack.push_back({root, 0});
    for (size_t i = 1; i < list.nodes.size(); ++i) {
        tagStFmtDirList* node = list.nodes[i];
        tagStFatInfo* match = nullptr;
        while (!stack.empty() && !match) {
            Open& top = stack.back();
            for (; top.node->entries[top.next] && !match; ++top.next)
                if (top.node->entries[top.next]->is_dir)
                    match = top.node->entries[top.next];
            if (!match)
                stack.pop_back();
        }
        if (!match)
            return false;
        node->parent = stack.back().node;
        stack.push_back({node, 0});
    }
    return true;
}

// Records read after a reload use their list's geometry: its root's first
// sector and the first subfolder pairing tell where cluster 2 lay.
void restoreGeometry(const LoadedList& list, const FolderGeometry& saved)
{
    FolderGeometry g = saved;
    const tagStFmtDirList* root = list.nodes.front();
    g.sectorsPerCluster = root->sectors_per_cluster;
    if (list.nodes.size() > 1) {
        const tagStFmtDirList* child = list.nodes[1];
        for (tagStFatInfo** e = root->entries; *e; ++e) {
            const uint64_t offset = uint64_t{g.sectorsPerCluster} * ((*e)->start_cluster - 2);
            if ((*e)->is_dir && (*e)->start_cluster >= 2 && offset <= child->first_sector) {
                g.dataStart = child->first_sector - offset;
                break;
            }
        }
    }
    FmtState& st = fmtState();
    for (tagStFmtDirList* node : list.nodes)
        for (tagStFatInfo** e = node->entries; *e; ++e)
            st.recordGeometry[*e] = g;
}

}  // namespace

bool hasSaveData()
{
    return fmtState().former.sectorsPerCluster != 0;
}

int fillSaveInfo(save_info* info)
{
    const FmtState& st = fmtState();
    const uint32_t lists = static_cast<uint32_t>(st.roots.empty() ? 0 : st.roots.size() - 1);
    kx::MutableByteView w(g_extra, sizeof g_extra);
    w.putLe32(extra::kDataStart, static_cast<uint32_t>(st.former.dataStart));
    w.putLe32(extra::kSectorSize, kSectorSize);
    w.putLe32(extra::kSectorsPerCluster, st.former.sectorsPerCluster);
    w.putLe32(extra::kRootLists, lists);
    if (info) {
        info->extra_length = kExtraSize;
        info->extra = g_extra;
    }
    return static_cast<int>(lists);
}

void takeSaveInfo(const save_info* info)
{
    if (!info || !info->extra || info->extra_length < kExtraSize)
        return;
    const kx::ByteView v(static_cast<const uint8_t*>(info->extra), kExtraSize);
    FmtState& st = fmtState();
    st.former.dataStart = *v.le32(extra::kDataStart);
    st.former.sectorsPerCluster = *v.le32(extra::kSectorsPerCluster);
}

int writeBody(std::FILE* f)
{
    FmtState& st = fmtState();
    if (st.roots.empty())
        return -2;
    std::vector<uint32_t> sizes;
    for (tagStFmtDirList* const* root = st.roots.data(); *root; ++root) {
        uint64_t bytes = 0;
        for (const tagStFmtDirList* node = *root; node; node = node->next) {
            const uint32_t count = static_cast<uint32_t>(st.counts[const_cast<tagStFmtDirList*>(node)]);
            if (!writeNodeBlock(f, node, count))
                return -2;
            bytes += kCountSize + fmtnode::kSize;
            for (uint32_t i = 0; i < count; ++i) {
                if (!writeRecordImage(f, node->entries[i]))
                    return -2;
                bytes += recordImageSize(node->entries[i]);
            }
        }
        sizes.push_back(static_cast<uint32_t>(bytes));
    }
    for (uint32_t s : sizes) {
        uint8_t b[kCountSize];
        kx::MutableByteView(b, sizeof b).putLe32(0, s);
        if (std::fwrite(b, 1, sizeof b, f) != sizeof b)
            return -2;
    }
    return 0;
}

int save(Partiton_Struct* part, const char* path)
{
    if (fmtState().roots.empty())
        return -2;
    uint8_t identity[kx::scanhead::kIdentitySize];
    kx::scanhead::buildIdentity(*part, identity);
    fillSaveInfo(nullptr);
    const bool saved = kx::scanhead::writeFileAtomically(path, [&](std::FILE* f) {
        return kx::scanhead::writeScanHead(f, kx::scanhead::kMagicFatFormat, identity, *part,
                                           kx::ByteView(g_extra, sizeof g_extra))
            && writeBody(f) == 0;
    });
    return saved ? 0 : -2;
}

// Reads the body after the extra block; null (and nothing kept) when the file
// is truncated or not one of ours.
tagStFmtDirList** readBody(std::FILE* f, uint64_t bodyBytes, uint32_t lists)
{
    if (lists > kMaxRootLists || uint64_t{lists} * kCountSize > bodyBytes)
        return nullptr;
    const long bodyStart = std::ftell(f);
    std::vector<uint32_t> sizes(lists);
    const uint64_t tableBytes = uint64_t{lists} * kCountSize;
    uint64_t sum = 0;
    if (lists) {
        std::vector<uint8_t> table(tableBytes);
        if (std::fseek(f, bodyStart + static_cast<long>(bodyBytes - tableBytes), SEEK_SET) != 0
            || std::fread(table.data(), 1, table.size(), f) != table.size())
            return nullptr;
        for (uint32_t i = 0; i < lists; ++i) {
            sizes[i] = *kx::ByteView(table.data(), table.size()).le32(i * kCountSize);
            sum += sizes[i];
        }
        if (std::fseek(f, bodyStart, SEEK_SET) != 0)
            return nullptr;
    }
    if (sum != bodyBytes - tableBytes)
        return nullptr;
    std::vector<LoadedList> loaded(lists);
    for (uint32_t i = 0; i < lists; ++i) {
        Reader r{f, sizes[i]};
        while (r.left > 0) {
            if (!readNodeBlock(r, loaded[i])) {
                freeLoaded(loaded);
                return nullptr;
            }
        }
        if (loaded[i].nodes.empty() || !linkParents(loaded[i])) {
            freeLoaded(loaded);
            return nullptr;
        }
    }
    releaseFormatLists();
    FmtState& st = fmtState();
    for (LoadedList& l : loaded) {
        restoreGeometry(l, st.former);
        st.roots.push_back(l.nodes.front());
        for (tagStFmtDirList* node : l.nodes) {
            size_t n = 0;
            while (node->entries[n])
                ++n;
            st.nodes.push_back(node);
            st.counts[node] = n;
        }
    }
    st.roots.push_back(nullptr);
    return st.roots.data();
}

int read(std::FILE* f, tagStFmtDirList*** table, save_info* info)
{
    kx::scanhead::ScanHead head;
    if (kx::scanhead::readScanHead(f, kx::scanhead::kMagicFatFormat, kExtraSize, head) != kx::Status::Ok
        || head.extraLength != kExtraSize)
        return -2;
    uint8_t block[kExtraSize];
    if (std::fread(block, 1, sizeof block, f) != sizeof block)
        return -2;
    const auto size = kx::scanhead::fileSize(f);
    const uint64_t bodyStart = head.extraOffset + kExtraSize;
    if (!size || *size < bodyStart)
        return -2;
    const kx::ByteView v(block, sizeof block);
    save_info extraInfo{};
    extraInfo.extra_length = kExtraSize;
    extraInfo.extra = block;
    takeSaveInfo(&extraInfo);
    tagStFmtDirList** roots = readBody(f, *size - bodyStart, *v.le32(extra::kRootLists));
    if (!roots)
        return -2;
    if (table)
        *table = roots;
    if (info && info->identity)
        std::memcpy(info->identity->text, head.identity, sizeof info->identity->text);
    if (info && info->partition)
        *info->partition = head.partition;
    return 0;
}

}  // namespace kx::brisquet::fmt
