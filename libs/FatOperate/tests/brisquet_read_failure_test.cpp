// A read that cannot deliver is told: a file whose clusters lie beyond what
// the disk holds is not read as if whole.
#include <unistd.h>

#include "brisquet_util.h"

using namespace brisquet_test;
using kx::test::mtools;

namespace {

TEST(BrisquetReadFailure, FileBeyondTheDisksEndIsNotReadAsWhole)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 16u << 20, 16));
    const auto bytes = kx::test::patternBytes(12u << 20, 8);
    kx::test::writeFile(dir.file("big"), bytes);
    ASSERT_EQ(mtools("mcopy", img, {dir.file("big"), "::/BIG.BIN"}).status, 0);
    ASSERT_EQ(mtools("mdel", img, {"::/BIG.BIN"}).status, 0);
    // The disk now ends in the middle of the file.
    ASSERT_EQ(truncate(img.c_str(), 8u << 20), 0);
    kx::test::FatVolume vol(img, 0, 16u << 20, FS_FAT16);
    ASSERT_TRUE(vol.ok());
    ASSERT_EQ(fat_init(vol.part()), 1);
    int files = 0, folders = 0;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    tagStFatInfo* big = nullptr;
    for (const Find& f : flatten(list))
        if (!f.isDir && f.size == bytes.size())
            big = const_cast<tagStFatInfo*>(f.rec);
    ASSERT_NE(big, nullptr);
    const uint32_t block = 4096;
    std::vector<uint8_t> buf(block);
    uint64_t position = 0;
    size_t good = 0, bad = 0;
    for (uint64_t off = 0; off < bytes.size(); off += block)
        (fat_readfile(big, buf.data(), block, &position) ? good : bad)++;
    EXPECT_GT(good, 0u);
    EXPECT_GT(bad, 0u) << "reads past the disk's end were reported as delivered";
    fat_exit();
}

}  // namespace
