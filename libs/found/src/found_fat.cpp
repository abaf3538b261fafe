// FAT finds: opens the partition with the FAT scanner, sweeps it, and gives
// every found file with its path built from the folder nodes, read through the
// scanner's read call in blocks of the partition's copy block size.
#include <unordered_map>
#include <vector>
#include <string>

#include "Brisquet/Brisquet.h"
#include "sweepers.h"
#include "kx/layout/fat.h"
#include "kx/text.h"

namespace kx::found {
namespace {

std::string recordName(const tagStFatInfo* r)
{
    return kx::utf16ToUtf8(r->name, wcslen_l(r->name));
}

// Paths of the nodes of a list: a node's path is its parent's (when the parent
// comes before it in the list) and the name of the parent's record for it (the
// first folder record of that start cluster). Each node keeps only that name,
// and a path is put together when its node's files are given, so neither
// thousands of lost folders at the top nor folders hundreds deep cost more
// than their names.
class NodePaths {
public:
    explicit NodePaths(const tagStLinkNode* first)
    {
        size_t index = 0;
        for (const tagStLinkNode* n = first; n; n = n->next) {
            Node& node = m_nodes[n];
            node.index = index++;
            if (!n->parent || n->parent == n)
                continue;  // the top
            // A parent later in the list (none in a sweep's) gives no path above the name.
            if (m_nodes.count(n->parent))
                node.parent = n->parent;
            if (const tagStFatInfo* rec = folderOf(n->parent, n->start_cluster))
                node.name = recordName(rec);
        }
    }
    std::string path(const tagStLinkNode* n) const
    {
        std::vector<const std::string*> names;
        for (auto it = m_nodes.find(n); it != m_nodes.end();) {
            if (!it->second.name.empty())
                names.push_back(&it->second.name);
            if (!it->second.parent)
                break;
            const auto up = m_nodes.find(it->second.parent);
            // A parent always comes earlier in the list: the walk up ends.
            if (up == m_nodes.end() || up->second.index >= it->second.index)
                break;
            it = up;
        }
        std::string out;
        for (auto name = names.rbegin(); name != names.rend(); ++name)
            out += (out.empty() ? "" : "/") + **name;
        return out;
    }

private:
    struct Node {
        size_t index = 0;
        const tagStLinkNode* parent = nullptr;  // null at the top, or when it comes later
        std::string name;                       // its record's name in the parent
    };
    const tagStFatInfo* folderOf(const tagStLinkNode* parent, uint32_t cluster)
    {
        auto it = m_folders.find(parent);
        if (it == m_folders.end()) {
            it = m_folders.emplace(parent, std::unordered_map<uint32_t, const tagStFatInfo*>()).first;
            for (tagStFatInfo** e = parent->entries; *e; ++e)
                if ((*e)->is_dir)
                    it->second.emplace((*e)->start_cluster, *e);
        }
        const auto rec = it->second.find(cluster);
        return rec == it->second.end() ? nullptr : rec->second;
    }
    std::unordered_map<const tagStLinkNode*, Node> m_nodes;
    std::unordered_map<const tagStLinkNode*, std::unordered_map<uint32_t, const tagStFatInfo*>> m_folders;
};

namespace bpb = kx::fat::bpb;

// The probe's boot sector; fat_init has accepted it.
kx::ByteView bootSector(const Partiton_Struct* part)
{
    return kx::ByteView(part->probe, bpb::kMinSize);
}

// The volume's own sector size: the read call counts its position in these.
uint32_t volumeSectorSize(const Partiton_Struct* part)
{
    return bootSector(part).le(bpb::kBytesPerSector).value_or(0);
}

uint32_t copyBlockSize(const Partiton_Struct* part)
{
    const int size = get_blocksize(part);
    if (size > 0)
        return static_cast<uint32_t>(size);
    // The recogniser's block size is not there: the cluster size of the probe block.
    return uint32_t{bootSector(part).le(bpb::kSectorsPerCluster).value_or(0)} * volumeSectorSize(part);
}

// Why a live file's chain does not give it whole; empty when it does.
std::string chainText(const Fat_Chain_Struct& chain, uint32_t size)
{
    const char* how = chain.end == FAT_CHAIN_LOOPS ? "loops back" : chain.end == FAT_CHAIN_ENDS ? "ends" : nullptr;
    if (!how)
        return {};
    return std::string("is not whole: its cluster chain ") + how + " after " + std::to_string(chain.bytes) +
           " of its " + std::to_string(size) + " bytes, and only those were written";
}

// The path of a record of a node, as eachFatFind gives it.
std::string recordPath(const tagStLinkNode* node, const tagStFatInfo* rec)
{
    const tagStLinkNode* head = node;
    while (head->prev)
        head = head->prev;
    const std::string base = NodePaths(head).path(node);
    return (base.empty() ? "" : base + "/") + recordName(rec);
}

// The other deleted find that claims most of a find's clusters.
Rival rivalOf(const tagStFatInfo* rec)
{
    Fat_Rival_Struct r{};
    if (!fat_record_rival(rec, &r) || !r.other || !r.other_node)
        return {};
    return {r.shared, recordPath(static_cast<const tagStLinkNode*>(r.other_node), r.other),
            r.same_span != 0 && r.other->size == rec->size};
}

// Why a live file's copy may hold another's bytes: its chain holds clusters
// another live file's or folder's chain holds too. Empty when none does.
std::string sharesText(const tagStFatInfo* rec)
{
    Fat_Shares_Struct shares{};
    if (!fat_record_shares(rec, &shares) || shares.shared == 0)
        return {};
    std::string text = "may hold another file's data: " + std::to_string(shares.shared) + " of its " +
                       std::to_string(shares.clusters) + " clusters are also in the live " +
                       (shares.other_is_dir ? "folder" : "file") + " \"" + shares.other + "\"";
    if (shares.more_others)
        text += " and " + std::to_string(shares.more_others) + " more";
    return text + " (the volume's table gives them to both)";
}

}  // namespace

RecordReader fatRecordReader(Partiton_Struct* part, void* record)
{
    auto* rec = static_cast<tagStFatInfo*>(record);
    const uint32_t sector = volumeSectorSize(part);
    if (rec->is_dir || sector == 0)
        return {rec->size, copyBlockSize(part), {}, {}};
    // A live file gives what its chain holds, no zeros or repeated clusters
    // past it, and a copy of it is told as not whole.
    Fat_Chain_Struct chain{};
    const bool cut = fat_record_chain(rec, &chain) && chain.end != FAT_CHAIN_WHOLE;
    const std::string chainSays = cut ? chainText(chain, rec->size) : std::string();
    return {cut ? chain.bytes : rec->size, copyBlockSize(part),
            [rec, sector](uint8_t* buf, uint32_t length, uint64_t offset) {
                uint64_t position = offset / sector;
                return fat_readfile(rec, buf, length, &position);
            },
            [rec, chainSays] {
                if (!chainSays.empty())
                    return chainSays;
                if (std::string shared = sharesText(rec); !shared.empty())
                    return shared;
                Live_Taken_Struct taken{};
                return fat_record_taken(rec, &taken) ? takenText(taken, rivalOf(rec)) : std::string();
            }};
}

void eachFatFind(Partiton_Struct* part, tagStLinkNode* list, const std::function<void(const Find&)>& each)
{
    SweepHooks hooks;
    hooks.each = each;
    const NodePaths paths(list);
    for (const tagStLinkNode* n = list; n; n = n->next) {
        const std::string base = paths.path(n);
        for (tagStFatInfo** e = n->entries; *e; ++e) {
            tagStFatInfo* rec = *e;
            if (rec->is_dir)
                continue;
            const std::string path = (base.empty() ? "" : base + "/") + recordName(rec);
            RecordReader reader = fatRecordReader(part, rec);
            give(hooks, path, std::move(reader));
        }
    }
}

std::string fatLeftOutText(uint64_t count)
{
    return std::to_string(count) +
           " more clusters holding deleted folder entries lie past the sweep's limit; their files are not listed";
}

bool sweepFat(Partiton_Struct* part, const SweepHooks& hooks, std::string& why)
{
    if (!part->probe || fat_init(part) != 1) {
        why = "not a FAT volume";
        return false;
    }
    int files = 0, folders = 0;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    hooks.sweepDone();
    eachFatFind(part, list, hooks.each);
    if (const uint64_t leftOut = fat_get_left_out_folders(); leftOut != 0)
        hooks.leftOut(fatLeftOutText(leftOut));
    fat_exit();
    return true;
}

}  // namespace kx::found
