#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kx/test_support.h"

namespace {

TEST(KestrixScanDevices, ListsEveryImageWithItsSize)
{
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::makeSparseFile(dir.file("a.img"), 1 << 20));
    ASSERT_TRUE(kx::test::makeSparseFile(dir.file("b.img"), 1 << 20));
    ASSERT_TRUE(kx::test::writeFile(dir.file("c.img"), std::vector<uint8_t>(1000, 7)));
    const auto r = kx::test::run({kx::test::builtTool("kestrix-scan"), "--disks",
                                  dir.file("a.img") + ":" + dir.file("b.img") + ":" + dir.file("c.img"), "devices"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = "0\t1048576\t512\t" + dir.file("a.img") + "\t\n" + "1\t1048576\t512\t" + dir.file("b.img")
        + "\t\n" + "2\t1024\t512\t" + dir.file("c.img") + "\t\n";
    EXPECT_EQ(r.out, expected);
}

TEST(KestrixScanDevices, UnknownCommandIsAUsageError)
{
    const auto r = kx::test::run({kx::test::builtTool("kestrix-scan"), "nonsense"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage"), std::string::npos);
}

// A boot sector with three sectors per cluster: the recogniser refuses it,
// and only --verbose says why, on standard error.
TEST(KestrixScanDevices, VerboseSaysWhyAVolumeIsRefused)
{
    kx::test::TempDir dir;
    std::vector<uint8_t> disk(1 << 20, 0);
    const uint8_t boot[] = {0xEB, 0x3C, 0x90};
    std::copy(boot, boot + sizeof boot, disk.begin());
    disk[11] = 0x00, disk[12] = 0x02, disk[13] = 3, disk[14] = 1, disk[16] = 2, disk[17] = 224;
    disk[19] = 0x00, disk[20] = 0x08, disk[21] = 0xF0, disk[22] = 9, disk[510] = 0x55, disk[511] = 0xAA;
    ASSERT_TRUE(kx::test::writeFile(dir.file("bad.img"), disk));
    const auto quiet = kx::test::run({kx::test::builtTool("kestrix-scan"), "--disks", dir.file("bad.img"), "list"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("refused"), std::string::npos) << quiet.err;
    const auto loud =
        kx::test::run({kx::test::builtTool("kestrix-scan"), "--verbose", "--disks", dir.file("bad.img"), "list"});
    EXPECT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE(loud.err.find("FAT boot sector refused: sectors per cluster"), std::string::npos) << loud.err;
    EXPECT_EQ(loud.out, quiet.out);
}

}  // namespace
