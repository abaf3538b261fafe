// FAT finds: opens the partition with the FAT scanner, sweeps it, and gives
// every found file with its path built from the folder nodes, read through the
// scanner's read call in blocks of the partition's copy block size.
#include <map>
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

// Path of each node: its parent's path and the name of the parent's record for it.
std::map<const tagStLinkNode*, std::string> nodePaths(const tagStLinkNode* first)
{
    std::map<const tagStLinkNode*, std::string> paths;
    for (const tagStLinkNode* n = first; n; n = n->next) {
        std::string path;
        if (n->parent && n->parent != n) {
            const auto it = paths.find(n->parent);
            path = it == paths.end() ? std::string() : it->second;
            for (tagStFatInfo** e = n->parent->entries; *e; ++e)
                if ((*e)->is_dir && (*e)->start_cluster == n->start_cluster) {
                    path += (path.empty() ? "" : "/") + recordName(*e);
                    break;
                }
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

// Why a live file's chain does not give it whole; empty when it does.
std::string chainText(const Fat_Chain_Struct& chain, uint32_t size)
{
    const char* how = chain.end == FAT_CHAIN_LOOPS ? "loops back" : chain.end == FAT_CHAIN_ENDS ? "ends" : nullptr;
    if (!how)
        return {};
    return std::string("is not whole: its cluster chain ") + how + " after " + std::to_string(chain.bytes) +
           " of its " + std::to_string(size) + " bytes, and only those were written";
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
    fat_exit();
    return true;
}

}  // namespace kx::found
