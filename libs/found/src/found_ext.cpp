// ext2/3/4 finds: opens the partition with the ext2 scanner, sweeps it and
// gives each find as "Group(g)/LostFile(n)", read back through the scanner's
// sequential read.
#include <string>

#include "Halvric/Halvric.h"
#include "sweepers.h"

namespace kx::found {
namespace {

// Reads through the library's sequential read, as the windows' copy-out
// does; holes read as zeros, a block the device cannot deliver fails.
bool readFind(EXT2_FILE_INFO* rec, uint8_t* buf, uint32_t length, uint64_t offset)
{
    rec->position = offset;
    uint64_t got = 0;
    return Ext2_Read_File_Big(rec, length, &got, buf) == 1 && got == length;
}

}  // namespace

RecordReader extRecordReader(Partiton_Struct*, void* record)
{
    auto* rec = static_cast<EXT2_FILE_INFO*>(record);
    return {rec->size, static_cast<uint32_t>(ext2_get_blocksize()),
            [rec](uint8_t* buf, uint32_t length, uint64_t offset) { return readFind(rec, buf, length, offset); },
            [rec] {
                Live_Taken_Struct taken{};
                return ext2_record_taken(rec, &taken) ? takenText(taken) : std::string();
            }};
}

bool sweepExt(Partiton_Struct* part, const SweepHooks& hooks, std::string& why)
{
    if (!ext2_init(part)) {
        why = "ext2_init refused the partition";
        ext2_exit();
        return false;
    }
    tagStDirLinkNode* head = ext2_searchfile();
    hooks.sweepDone();
    for (tagStDirLinkNode* node = head; node; node = ext2_get_next(node)) {
        for (uint32_t i = 0; i < node->count; ++i) {
            EXT2_FILE_INFO* rec = node->entries[i];
            const std::string path = std::string(ext2_get_filename(node, EXT2_NAME_NODE)) + "/" +
                                     ext2_get_filename(rec, EXT2_NAME_RECORD);
            RecordReader reader = extRecordReader(part, rec);
            give(hooks, path, std::move(reader));
        }
    }
    if (const uint64_t refused = ext2_get_refused_count(); refused != 0)
        hooks.refused(refused);
    ext2_exit();
    return true;
}

// ext3 and ext4 volumes open with the same scanner; debugfs-style deletions keep their pointers.

}  // namespace kx::found
