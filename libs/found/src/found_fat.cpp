// FAT finds: opens the partition with the FAT scanner, sweeps it, and gives
// every found file with its path built from the folder nodes, read through the
// scanner's read call in blocks of the partition's copy block size.
#include <unordered_map>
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

// Path of each node: its parent's path and the name of the parent's record for
// it (the first folder record of that start cluster). Each node's records are
// indexed once, so a top holding thousands of lost folders costs no more.
std::unordered_map<const tagStLinkNode*, std::string> nodePaths(const tagStLinkNode* first)
{
    std::unordered_map<const tagStLinkNode*, std::string> paths;
    std::unordered_map<const tagStLinkNode*, std::unordered_map<uint32_t, const tagStFatInfo*>> folders;
    const auto folderOf = [&folders](const tagStLinkNode* parent, uint32_t cluster) -> const tagStFatInfo* {
        auto it = folders.find(parent);
        if (it == folders.end()) {
            it = folders.emplace(parent, std::unordered_map<uint32_t, const tagStFatInfo*>()).first;
            for (tagStFatInfo** e = parent->entries; *e; ++e)
                if ((*e)->is_dir)
                    it->second.emplace((*e)->start_cluster, *e);
        }
        const auto rec = it->second.find(cluster);
        return rec == it->second.end() ? nullptr : rec->second;
    };
    for (const tagStLinkNode* n = first; n; n = n->next) {
        std::string path;
        if (n->parent && n->parent != n) {
            const auto it = paths.find(n->parent);
            path = it == paths.end() ? std::string() : it->second;
            if (const tagStFatInfo* rec = folderOf(n->parent, n->start_cluster))
                path += (path.empty() ? "" : "/") + recordName(rec);
        }
        paths[n] = path;
    }
    return paths;
}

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

}  // namespace

RecordReader fatRecordReader(Partiton_Struct* part, void* record)
{
    auto* rec = static_cast<tagStFatInfo*>(record);
    const uint32_t sector = volumeSectorSize(part);
    if (rec->is_dir || sector == 0)
        return {rec->size, copyBlockSize(part), {}, {}};
    return {rec->size, copyBlockSize(part),
            [rec, sector](uint8_t* buf, uint32_t length, uint64_t offset) {
                uint64_t position = offset / sector;
                return fat_readfile(rec, buf, length, &position);
            },
            [rec] {
                Live_Taken_Struct taken{};
                return fat_record_taken(rec, &taken) ? takenText(taken) : std::string();
            }};
}

void eachFatFind(Partiton_Struct* part, tagStLinkNode* list, const std::function<void(const Find&)>& each)
{
    SweepHooks hooks;
    hooks.each = each;
    const auto paths = nodePaths(list);
    for (const tagStLinkNode* n = list; n; n = n->next) {
        const std::string& base = paths.at(n);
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
        hooks.leftOut(std::to_string(leftOut) +
                      " more clusters holding deleted folder entries lie past the sweep's limit; their files are not "
                      "listed");
    fat_exit();
    return true;
}

}  // namespace kx::found
