// ext2: open (or its refusal's reason), deleted-inode sweep, a read of every
// find's blocks and who holds them, the root listing, release.
#include <vector>

#include "Halvric/Halvric.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kSuperblockOffset = 1024;
constexpr size_t kProbeBytes = 1024;
constexpr uint32_t kRootInode = 2;
constexpr uint64_t kMaxBlockSize = 64u << 10;

void readFind(EXT2_FILE_INFO* r, uint64_t blockSize, std::vector<uint8_t>& buf)
{
    // Who holds its blocks, pointer blocks included (false for a listing's records).
    Live_Taken_Struct taken{};
    ext2_record_taken(r, &taken);
    if (!r->block_list || !blockSize)
        return;
    const uint64_t blocks = std::min<uint64_t>((r->size + blockSize - 1) / blockSize,
                                               kx::fuzz::kMaxReadPerFind / blockSize + 1);
    uint64_t out = 0;
    for (uint64_t i = 0; i < blocks; ++i)
        if (r->block_list[i])
            ext2_readfile(r, blockSize, &out, r->block_list[i], buf.data());
}

void readList(tagStDirLinkNode* first, uint64_t blockSize, std::vector<uint8_t>& buf)
{
    size_t budget = kx::fuzz::kMaxFindsRead;
    for (tagStDirLinkNode* node = first; node && budget; node = node->next)
        for (uint32_t i = 0; i < node->count && node->entries[i] && budget; ++i, --budget)
            if (!node->entries[i]->is_dir)
                readFind(node->entries[i], blockSize, buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (kx::fuzz::tooLarge(size))
        return -1;
    kx::fuzz::resetProgress();
    kx::fuzz::ImagePartition image(data, size, FS_EXT2, kSuperblockOffset, kProbeBytes);
    const bool open = ext2_init(image.part()) == 1;
    // An open leaves no refusal standing.
    if (open && *ext2_init_refusal() != '\0')
        __builtin_trap();
    if (open) {
        const uint64_t blockSize = ext2_get_blocksize();
        if (blockSize && blockSize <= kMaxBlockSize) {
            std::vector<uint8_t> buf(blockSize);
            readList(ext2_searchfile(), blockSize, buf);
            EXT2_FILE_INFO root{};
            root.is_dir = 1;
            root.inode_number = kRootInode;
            readList(ext2_shwo(&root), blockSize, buf);
        }
    }
    ext2_exit();
    return 0;
}
