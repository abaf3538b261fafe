// FAT sweeper of the sweep command: opens the partition with the FAT scanner,
// sweeps it, and emits every found file with its path built from the folder
// nodes; --out copies each through the scanner's read call in blocks of the
// partition's copy block size.
#include <map>
#include <string>

#include "Brisquet/Brisquet.h"
#include "driver.h"
#include "kx/text.h"

namespace kxscan {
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

constexpr size_t kBytesPerSector = 11, kSectorsPerCluster = 13;

// The volume's own sector size: the read call counts its position in these.
uint32_t volumeSectorSize(const Partiton_Struct* part)
{
    return part->probe[kBytesPerSector] | static_cast<uint32_t>(part->probe[kBytesPerSector + 1]) << 8;
}

uint32_t copyBlockSize(const Partiton_Struct* part)
{
    const int size = get_blocksize(part);
    if (size > 0)
        return static_cast<uint32_t>(size);
    // The recogniser's block size is not there: the cluster size of the probe block.
    return static_cast<uint32_t>(part->probe[kSectorsPerCluster]) * volumeSectorSize(part);
}

}  // namespace

// The finds of a folder-node list, with the scanner open on part.
void emitFatFinds(Partiton_Struct* part, tagStLinkNode* list, SweepReport& report)
{
    const uint32_t blockSize = copyBlockSize(part);
    const uint32_t sector = volumeSectorSize(part);
    const auto paths = nodePaths(list);
    for (const tagStLinkNode* n = list; n; n = n->next) {
        const std::string& base = paths.at(n);
        for (tagStFatInfo** e = n->entries; *e; ++e) {
            tagStFatInfo* rec = *e;
            if (rec->is_dir)
                continue;
            const std::string path = (base.empty() ? "" : base + "/") + recordName(rec);
            report.emit(rec->size, path, blockSize, [rec, sector](uint8_t* buf, uint32_t length, uint64_t offset) {
                uint64_t position = offset / sector;
                return fat_readfile(rec, buf, length, &position);
            });
        }
    }
}

namespace {

int sweepFat(Partiton_Struct* part, SweepReport& report)
{
    if (!part->probe || fat_init(part) != 1) {
        std::fprintf(stderr, "not a FAT volume\n");
        return 1;
    }
    int files = 0, folders = 0;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    report.sweepDone();
    emitFatFinds(part, list, report);
    fat_exit();
    return 0;
}

const SweeperRegistrar reg({FS_FAT12, FS_FAT16, FS_FAT32}, sweepFat);

}  // namespace
}  // namespace kxscan
