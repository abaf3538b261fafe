// ext3: open, the folder walk with deleted entries, a read of the direct
// blocks each listed file's inode names, release.
#include <vector>

#include "Sennova/Sennova.h"
#include "fuzz_support.h"
#include "kx/byte_view.h"

namespace {

constexpr size_t kSuperblockOffset = 1024;
constexpr size_t kProbeBytes = 1024;
// Largest ext block; the reader fills one block of the caller's buffer.
constexpr size_t kMaxBlockSize = 64u << 10;
// i_block of the inode: twelve direct block numbers from byte 40.
constexpr size_t kInodeBlockArray = 40;
constexpr size_t kDirectBlocks = 12;

void readFind(EXT3_FILE_INFO* r, std::vector<uint8_t>& buf)
{
    const kx::ByteView inode(r->inode, sizeof r->inode);
    for (size_t i = 0; i < kDirectBlocks; ++i) {
        const auto block = inode.le32(kInodeBlockArray + i * sizeof(uint32_t));
        uint64_t out = 0;
        if (block && *block)
            ext3_readfile(r, kMaxBlockSize, &out, *block, buf.data());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (kx::fuzz::tooLarge(size))
        return -1;
    kx::fuzz::resetProgress();
    kx::fuzz::ImagePartition image(data, size, FS_EXT3, kSuperblockOffset, kProbeBytes);
    if (ext3_init(image.part()) == 1) {
        std::vector<uint8_t> buf(kMaxBlockSize);
        size_t budget = kx::fuzz::kMaxFindsRead;
        for (EXT3_DIR_NODE* node = ext3_searchfile(); node && budget; node = ext3_get_next(node))
            for (uint32_t i = 0; i < node->count && node->entries[i] && budget; ++i, --budget)
                if (!node->entries[i]->is_dir)
                    readFind(node->entries[i], buf);
    }
    ext3_exit();
    return 0;
}
