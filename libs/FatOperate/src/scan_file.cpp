// Implementation notes: the saved FAT scan ("FAT_DELETE"). After the common
// head come one block per folder node in list order:
//
//   u32 n | 32-byte node image | n x (26-byte record head | name units | zero unit)
//
// Pointer slots of the node image are 4-byte zero words. The writer goes to a
// temporary name in the same folder and renames only when every write and the
// close succeeded, so a failed save never leaves a half file under the real
// name. The reader trusts nothing: each count is bounded by the bytes left,
// each name gets its terminating unit, and a truncated or foreign body is
// refused whole with -2 (a partial list would pass for a complete scan). The
// folder tree is rebuilt from the start clusters nodes and folder records
// share; a record out of the volume's bounds is dropped and counted.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "kx/saved_scan_file.h"
#include "kx/scan_head.h"
#include "layout.h"
#include "state.h"

namespace kx::brisquet {
namespace {

constexpr uint8_t kFlagMax = 1;

bool writeNode(std::FILE* f, const tagStLinkNode* node, uint32_t count)
{
    uint8_t img[sizeof(uint32_t) + nodeimg::kSize] = {};
    kx::MutableByteView w(img, sizeof img);
    w.putLe32(0, count);
    const size_t o = sizeof(uint32_t);
    w.putLe32(o + nodeimg::kStart, node->start_cluster);
    w.putU8(o + nodeimg::kDeleted, node->deleted);
    w.putU8(o + nodeimg::kFirst, node->first);
    w.putU8(o + nodeimg::kFound, node->found);
    return std::fwrite(img, 1, sizeof img, f) == sizeof img;
}

}  // namespace

bool writeRecordImage(std::FILE* f, const tagStFatInfo* r)
{
    const size_t units = std::min(wcslen_l(r->name), kMaxNameUnits);
    std::vector<uint8_t> img(recimg::kMinSize + units * recimg::kUnitSize, 0);
    kx::MutableByteView w(img.data(), img.size());
    w.putLe32(recimg::kReserved, r->reserved);
    w.putLe32(recimg::kStart, r->start_cluster);
    w.putLe32(recimg::kSize, r->size);
    w.putLe16(recimg::kSeconds, r->seconds2);
    w.putLe16(recimg::kMinutes, r->minutes);
    w.putLe16(recimg::kHours, r->hours);
    w.putLe16(recimg::kDay, r->day);
    w.putLe16(recimg::kMonth, r->month);
    w.putLe16(recimg::kYear, r->year);
    w.putU8(recimg::kIsDir, r->is_dir);
    w.putU8(recimg::kNameLength, static_cast<uint8_t>(units * recimg::kUnitSize));
    for (size_t i = 0; i < units; ++i)
        w.putLe16(recimg::kName + i * recimg::kUnitSize, r->name[i]);
    return std::fwrite(img.data(), 1, img.size(), f) == img.size();
}

namespace {

// One folder block: the count, the node image, the records.
bool set_fat_del_info_to_save(const tagStLinkNode* node, std::FILE* f)
{
    const uint32_t count = static_cast<uint32_t>(recordCount(node));
    if (!writeNode(f, node, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!writeRecordImage(f, node->entries[i]))
            return false;
    return true;
}

bool writeBody(std::FILE* f)
{
    for (const tagStLinkNode* node = state().linkNode; node; node = node->next)
        if (!set_fat_del_info_to_save(node, f))
            return false;
    return true;
}

}  // namespace

int save_scan_result_fat_del(Partiton_Struct* part, const char* path)
{
    // Without a sweep there is nothing to save: refused before the file is touched
    // (a swept volume always holds its root node, so "0 finds" still saves).
    if (!part || !state().linkNode)
        return -2;
    uint8_t identity[kx::scanhead::kIdentitySize];
    kx::scanhead::buildIdentity(*part, identity);
    const bool saved = kx::scanhead::writeFileAtomically(path, [&](std::FILE* f) {
        return kx::scanhead::writeScanHead(f, kx::scanhead::kMagicFatDelete, identity, *part, kx::ByteView())
            && writeBody(f);
    });
    return saved ? 0 : -2;
}

bool Reader::read(void* dst, uint64_t n)
{
    if (n > left || std::fread(dst, 1, n, f) != n)
        return false;
    left -= n;
    return true;
}

tagStFatInfo* readRecordImage(Reader& r)
{
    uint8_t head[recimg::kMinSize];
    if (!r.read(head, sizeof head))
        return nullptr;
    const kx::ByteView v(head, sizeof head);
    const uint8_t n = *v.u8(recimg::kNameLength);
    if (n % recimg::kUnitSize || *v.u8(recimg::kIsDir) > kFlagMax || n > r.left)
        return nullptr;
    auto* rec = reinterpret_cast<tagStFatInfo*>(MALLOC(recimg::kMinSize + n));
    auto* bytes = reinterpret_cast<uint8_t*>(rec);
    std::memcpy(bytes + recimg::kName, head + recimg::kName, recimg::kUnitSize);
    if (n && !r.read(bytes + recimg::kMinSize, n)) {
        std::free(rec);
        return nullptr;
    }
    rec->reserved = *v.le32(recimg::kReserved);
    rec->start_cluster = *v.le32(recimg::kStart);
    rec->size = *v.le32(recimg::kSize);
    rec->seconds2 = *v.le16(recimg::kSeconds);
    rec->minutes = *v.le16(recimg::kMinutes);
    rec->hours = *v.le16(recimg::kHours);
    rec->day = *v.le16(recimg::kDay);
    rec->month = *v.le16(recimg::kMonth);
    rec->year = *v.le16(recimg::kYear);
    rec->is_dir = *v.u8(recimg::kIsDir);
    rec->name_length = n;
    // The name ends where its length says, whatever the file held there.
    rec->name[n / recimg::kUnitSize] = 0;
    return rec;
}

bool readRecordImages(Reader& r, tagStFatInfo** entries, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        entries[i] = readRecordImage(r);
        if (!entries[i])
            return false;
    }
    return true;
}

namespace {

void freeLoose(std::vector<tagStLinkNode*>& nodes)
{
    for (tagStLinkNode* node : nodes) {
        for (tagStFatInfo** e = node->entries; *e; ++e)
            std::free(*e);
        std::free(node->entries);
        std::free(node);
    }
    nodes.clear();
}

// One folder block; false when the block is truncated or not ours.
bool get_fat_del_info_to_save(Reader& r, std::vector<tagStLinkNode*>& nodes)
{
    uint8_t img[sizeof(uint32_t) + nodeimg::kSize];
    if (!r.read(img, sizeof img))
        return false;
    const kx::ByteView v(img, sizeof img);
    const uint32_t count = *v.le32(0);
    const size_t o = sizeof(uint32_t);
    if (count > r.left / recimg::kMinSize || *v.u8(o + nodeimg::kDeleted) > kFlagMax
        || *v.u8(o + nodeimg::kFirst) > kFlagMax || *v.u8(o + nodeimg::kFound) > kFlagMax)
        return false;
    auto* node = reinterpret_cast<tagStLinkNode*>(MALLOC(sizeof(tagStLinkNode)));
    node->entries = reinterpret_cast<tagStFatInfo**>(MALLOC((size_t{count} + 1) * sizeof(tagStFatInfo*)));
    node->start_cluster = *v.le32(o + nodeimg::kStart);
    node->deleted = *v.u8(o + nodeimg::kDeleted);
    node->first = *v.u8(o + nodeimg::kFirst);
    node->found = *v.u8(o + nodeimg::kFound);
    if (!nodes.empty()) {
        node->prev = nodes.back();
        nodes.back()->next = node;
    }
    nodes.push_back(node);
    return readRecordImages(r, node->entries, count);
}

constexpr uint64_t kMinSectorSize = 512;
constexpr uint32_t kFirstDataCluster = 2;

// Drops the records no sweep of a volume of volumeBytes can have made (a file
// larger than the volume, a start past its last possible cluster, no name);
// gives how many went.
uint32_t dropOutOfBounds(tagStLinkNode* node, uint64_t volumeBytes)
{
    const uint64_t lastCluster = volumeBytes / kMinSectorSize + kFirstDataCluster;
    uint32_t dropped = 0;
    size_t keep = 0;
    for (size_t i = 0; node->entries[i]; ++i) {
        tagStFatInfo* e = node->entries[i];
        if ((!e->is_dir && e->size > volumeBytes) || e->start_cluster > lastCluster || e->name_length == 0) {
            std::free(e);
            ++dropped;
            continue;
        }
        node->entries[keep++] = e;
    }
    node->entries[keep] = nullptr;
    return dropped;
}

// Each later node is a folder record's: its parent is the nearest earlier node
// holding a folder record that starts where it does, as the sweep walked them.
// False when the first node is not the root or a node has no such parent.
// The nodes are looked at once each: the nearest earlier holder of each start
// cluster is kept as the list is read.
bool linkParents(const std::vector<tagStLinkNode*>& nodes, uint64_t volumeBytes)
{
    const uint64_t lastCluster = volumeBytes / kMinSectorSize + kFirstDataCluster;
    std::unordered_map<uint32_t, tagStLinkNode*> holder;  // start cluster -> nearest node with its folder record
    for (size_t i = 0; i < nodes.size(); ++i) {
        tagStLinkNode* node = nodes[i];
        if (node->first != (i == 0 ? 1 : 0) || node->start_cluster > lastCluster)
            return false;
        if (i == 0) {
            node->parent = node;
        } else {
            const auto it = holder.find(node->start_cluster);
            if (it == holder.end())
                return false;
            node->parent = it->second;
        }
        for (tagStFatInfo** e = node->entries; *e; ++e)
            if ((*e)->is_dir)
                holder[(*e)->start_cluster] = node;
    }
    return true;
}

}  // namespace

int read_scan_result_fat_del(std::FILE* f, tagStLinkNode** list, save_info* info)
{
    kx::scanhead::ScanHead head;
    if (kx::scanhead::readScanHead(f, kx::scanhead::kMagicFatDelete, 0, head) != kx::Status::Ok)
        return -2;
    const auto size = kx::scanhead::fileSize(f);
    if (!size || *size < head.extraOffset)
        return -2;
    Reader r{f, *size - head.extraOffset};
    std::vector<tagStLinkNode*> nodes;
    while (r.left > 0) {
        if (!get_fat_del_info_to_save(r, nodes)) {
            freeLoose(nodes);
            return -2;
        }
    }
    // A swept volume always holds its root node: a body cut right after the
    // head, or folders that hang from nothing, are damage this can see.
    uint32_t refused = 0;
    for (tagStLinkNode* node : nodes)
        refused += dropOutOfBounds(node, head.partition.size);
    if (nodes.empty() || !linkParents(nodes, head.partition.size)) {
        freeLoose(nodes);
        return -2;
    }
    for (tagStLinkNode* node : nodes) {
        size_t count = 0;
        while (node->entries[count])
            ++count;
        adoptNode(node, count, count + 1);
    }
    state().linkNode = nodes.empty() ? nullptr : nodes.front();
    if (list)
        *list = state().linkNode;
    if (info && info->identity)
        std::memcpy(info->identity->text, head.identity, sizeof info->identity->text);
    if (info && info->partition)
        *info->partition = head.partition;
    if (info)
        info->refused = refused;
    return 0;
}

}  // namespace kx::brisquet
