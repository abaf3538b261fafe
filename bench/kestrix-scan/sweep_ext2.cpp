// ext2 sweeper of the sweep command: opens the partition with the ext2
// scanner, sweeps it and emits each find as "Group(g)/LostFile(n)", read back
// through the scanner's sequential read.
#include <string>

#include "Halvric/Halvric.h"
#include "driver.h"

namespace kxscan {
namespace {

// Reads through the library's sequential read, as the windows' copy-out
// does; holes read as zeros, a block the device cannot deliver fails.
bool readFind(EXT2_FILE_INFO* rec, uint8_t* buf, uint32_t length, uint64_t offset)
{
    rec->position = offset;
    uint64_t got = 0;
    return Ext2_Read_File_Big(rec, length, &got, buf) == 1 && got == length;
}

int sweepExt2(Partiton_Struct* part, SweepReport& report)
{
    if (!ext2_init(part)) {
        std::fprintf(stderr, "ext2_init refused the partition\n");
        ext2_exit();
        return 1;
    }
    tagStDirLinkNode* head = ext2_searchfile();
    report.sweepDone();
    const uint64_t blockSize = ext2_get_blocksize();
    for (tagStDirLinkNode* node = head; node; node = ext2_get_next(node)) {
        for (uint32_t i = 0; i < node->count; ++i) {
            EXT2_FILE_INFO* rec = node->entries[i];
            const std::string path = std::string(ext2_get_filename(node, EXT2_NAME_NODE)) + "/" +
                                     ext2_get_filename(rec, EXT2_NAME_RECORD);
            report.emit(rec->size, path, static_cast<uint32_t>(blockSize),
                        [rec](uint8_t* buf, uint32_t length, uint64_t offset) {
                            return readFind(rec, buf, length, offset);
                        });
        }
    }
    ext2_exit();
    return 0;
}

// ext3 and ext4 volumes open with the same scanner; debugfs-style deletions keep their pointers.
const SweeperRegistrar reg({FS_EXT2, FS_EXT3, FS_EXT4}, sweepExt2);

}  // namespace
}  // namespace kxscan
