// Damage met by the mutation benchmark, reproduced on fixture volumes: each
// must give a partial result, never a hang, a crash or an endless copy.
#include <algorithm>

#include "brisquet_util.h"

using namespace brisquet_test;
using kx::test::mtools;

namespace {

constexpr uint64_t kEntrySizeField = 28;  // file size in a short directory entry

// A deleted entry whose size says 2.9 GB on a 40 MiB volume: the copy-out
// wrote that many zeros and ran for minutes. The entry is refused; the
// other deleted files are still found.
TEST(BrisquetMutation, DeletedSizeBeyondTheDataAreaIsRefused)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 40u << 20, 32, "", 1));
    kx::test::writeFile(dir.file("x"), kx::test::patternBytes(3000, 7));
    for (const char* n : {"::/HUGE.BIN", "::/KEPT.BIN"})
        ASSERT_EQ(mtools("mcopy", img, {dir.file("x"), n}).status, 0);
    for (const char* n : {"::/HUGE.BIN", "::/KEPT.BIN"})
        ASSERT_EQ(mtools("mdel", img, {n}).status, 0);
    const auto huge = kx::test::findShortEntry(img, "xUGE    BIN", true);
    ASSERT_TRUE(huge);
    ASSERT_TRUE(kx::test::patchFile(img, *huge + kEntrySizeField, {0x5C, 0x56, 0x00, 0xB2}));

    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    int files = 0, folders = 0;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(files, 1);
    const auto finds = flatten(list);
    ASSERT_EQ(std::count_if(finds.begin(), finds.end(), [](const Find& f) { return !f.isDir; }), 1);
    for (const Find& f : finds) {
        EXPECT_LE(f.size, 40u << 20) << f.path;
        if (!f.isDir) {
            EXPECT_EQ(f.size, 3000u);
            const auto got = readAll(const_cast<tagStFatInfo*>(f.rec), 512);
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + 3000, kx::test::patternBytes(3000, 7).begin()));
        }
    }
    fat_exit();
}

}  // namespace
