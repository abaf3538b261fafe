#pragma once
// The folder tree the ext scanner tests put on their images with mke2fs -d,
// and helpers that read a found record back through the library.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Halvric/Halvric.h"
#include "kx/test_support.h"

namespace halvric_test {

struct TreeFile {
    std::string path;   // inside the tree
    size_t size;        // bytes of pattern data (0: empty)
    uint32_t seed;
};

// Sizes reach through direct, single and double indirect blocks at 1 KiB blocks.
inline const std::vector<TreeFile>& treeFiles()
{
    static const std::vector<TreeFile> files = {
        {"small.txt", 100, 1},     {"medium.bin", 20 * 1024, 2}, {"big.bin", 300 * 1024, 3},
        {"empty.txt", 0, 4},       {"docs/a.txt", 5000, 5},      {"docs/deep/b.bin", 70 * 1024, 6},
        {"keep.txt", 777, 7},
    };
    return files;
}

inline const std::string kFastTarget = "target-of-a-fast-link-30-bytes";  // 30 bytes
inline const std::string kSlowTarget = std::string(100, 's');              // needs a block
constexpr uint64_t kSparseSize = 1024 * 1024 + 4096;                       // hole in the indirect range

inline bool buildTree(const std::string& root)
{
    using kx::test::writeFile;
    if (mkdir((root + "/docs").c_str(), 0755) || mkdir((root + "/docs/deep").c_str(), 0755))
        return false;
    for (const auto& f : treeFiles())
        if (!writeFile(root + "/" + f.path, kx::test::patternBytes(f.size, f.seed)))
            return false;
    // Sparse: 4 KiB of data at the start and at the end, nothing between.
    if (!kx::test::makeSparseFile(root + "/sparse.bin", kSparseSize) ||
        !kx::test::patchFile(root + "/sparse.bin", 0, kx::test::patternBytes(4096, 8)) ||
        !kx::test::patchFile(root + "/sparse.bin", kSparseSize - 4096, kx::test::patternBytes(4096, 9)))
        return false;
    if (symlink(kFastTarget.c_str(), (root + "/fast.lnk").c_str()) ||
        symlink(kSlowTarget.c_str(), (root + "/slow.lnk").c_str()))
        return false;
    return mkfifo((root + "/docs/pipe").c_str(), 0644) == 0;
}

// A record's bytes read back through ext2_readfile in whole blocks.
inline std::vector<uint8_t> readRecord(EXT2_FILE_INFO* rec)
{
    const uint64_t bs = ext2_get_blocksize();
    std::vector<uint8_t> out;
    if (!rec->block_list) {
        // A fast symbolic link keeps its target in the inode's block area (byte 40).
        if (rec->inode && rec->size <= 60)
            out.assign(rec->inode + 40, rec->inode + 40 + rec->size);
        return out;
    }
    std::vector<uint8_t> block(bs);
    const uint64_t blocks = (rec->size + bs - 1) / bs;
    for (uint64_t i = 0; i < blocks; ++i) {
        std::fill(block.begin(), block.end(), 0);
        uint64_t got = 0;
        if (rec->block_list[i])
            ext2_readfile(rec, bs, &got, rec->block_list[i], block.data());
        const uint64_t take = std::min<uint64_t>(bs, rec->size - i * bs);
        out.insert(out.end(), block.begin(), block.begin() + take);
    }
    return out;
}

}  // namespace halvric_test
