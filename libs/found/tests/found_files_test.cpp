#include <gtest/gtest.h>

#include <vector>

#include "kx/fat_fixture.h"
#include "kx/found_files.h"
#include "kx/images.h"
#include "kx/test_support.h"

namespace {

TEST(FoundFiles, CapabilitiesByType)
{
    const struct {
        int type;
        bool sweep, save;
    } cases[] = {
        {FS_NTFS, true, true}, {FS_FAT12, true, true}, {FS_FAT32, true, true}, {FS_EXT2, true, false},
        {FS_EXT4, true, false}, {FS_HFSPLUS, true, true}, {FS_UNKNOWN, false, false},
    };
    for (const auto& c : cases) {
        const auto caps = kx::found::capabilitiesFor(c.type);
        EXPECT_EQ(caps.sweep, c.sweep) << c.type;
        EXPECT_EQ(caps.copy, c.sweep) << c.type;
        EXPECT_EQ(caps.save, c.save) << c.type;
    }
}

TEST(FoundFiles, AFatFindComesWithItsPathAndItsBytes)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 16u << 20, 16));
    const auto bytes = kx::test::patternBytes(5000, 3);
    ASSERT_TRUE(kx::test::writeFile(dir.file("x"), bytes));
    for (const auto& s : std::vector<std::vector<std::string>>{
             {"mmd", "::/Docs"}, {"mcopy", dir.file("x"), "::/Docs/gone report.txt"}, {"mdel", "::/Docs/gone report.txt"}})
        ASSERT_EQ(kx::test::mtools(s[0], img, std::vector<std::string>(s.begin() + 1, s.end())).status, 0) << s[0];
    kx::test::FatVolume vol(img, 0, 0, kx::test::fatTypeOfImage(img));
    ASSERT_TRUE(vol.ok());

    bool sweptFirst = false;
    std::vector<kx::found::Find> finds;
    std::vector<std::vector<uint8_t>> contents;
    kx::found::SweepHooks hooks;
    hooks.sweepDone = [&] { sweptFirst = finds.empty(); };
    hooks.each = [&](const kx::found::Find& f) {
        finds.push_back(f);
        std::vector<uint8_t> got;
        for (uint64_t at = 0; at < f.size; at += f.blockSize) {
            std::vector<uint8_t> block(f.blockSize);
            EXPECT_TRUE(f.read(block.data(), f.blockSize, at)) << f.path;
            got.insert(got.end(), block.begin(), block.end());
        }
        got.resize(f.size);
        contents.push_back(got);
    };
    std::string why;
    ASSERT_TRUE(kx::found::sweepFinds(vol.part(), hooks, why)) << why;
    EXPECT_TRUE(sweptFirst);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].path, "Docs/gone report.txt");
    EXPECT_EQ(finds[0].size, bytes.size());
    EXPECT_GT(finds[0].blockSize, 0u);
    EXPECT_EQ(contents[0], bytes);
}

TEST(FoundFiles, ATypeWithoutALibraryIsRefusedAloud)
{
    Partiton_Struct part{};
    part.type = FS_UNKNOWN;
    std::string why;
    EXPECT_FALSE(kx::found::sweepFinds(&part, {}, why));
    EXPECT_NE(why.find("no sweeper"), std::string::npos) << why;
}

}  // namespace
