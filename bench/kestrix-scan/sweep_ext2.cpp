// ext2 sweeper of the sweep command: opens the partition with the ext2
// scanner, sweeps it and emits each find as "Group(g)/LostFile(n)", read back
// block by block through the scanner's block list.
#include <algorithm>
#include <cstring>
#include <string>

#include "Halvric/Halvric.h"
#include "driver.h"

namespace kxscan {
namespace {

constexpr uint64_t kFastLinkMax = 60;    // a link this short keeps its target in the inode
constexpr size_t kInodeBlockArea = 40;   // where that target starts in the inode copy

bool readFind(EXT2_FILE_INFO* rec, uint64_t blockSize, uint8_t* buf, uint32_t length, uint64_t offset)
{
    if (!rec->block_list) {
        if (!rec->inode || rec->size > kFastLinkMax || offset + length > rec->size)
            return false;
        std::memcpy(buf, rec->inode + kInodeBlockArea + offset, length);
        return true;
    }
    const uint32_t block = rec->block_list[offset / blockSize];
    if (block == 0)
        return false;  // a hole or a refused block: the copy keeps zeros
    std::vector<uint8_t> whole(blockSize);
    uint64_t got = 0;
    if (!ext2_readfile(rec, blockSize, &got, block, whole.data()))
        return false;
    std::memcpy(buf, whole.data(), length);
    return true;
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
                        [rec, blockSize](uint8_t* buf, uint32_t length, uint64_t offset) {
                            return readFind(rec, blockSize, buf, length, offset);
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
