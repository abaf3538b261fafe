/*
 * Runs the built kestrix-scan as a child process and compares its exit status and output text with
 * fixed expectations, using images in a temporary directory.
 */
#include <gtest/gtest.h>

#include "kx/test_support.h"

namespace {

TEST(KestrixScanDevices, ListsEveryImageWithItsSize)
{
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::makeSparseFile(dir.file("a.img"), 1 << 20));
    ASSERT_TRUE(kx::test::makeSparseFile(dir.file("b.img"), 1 << 20));
    // 1000 bytes is not a whole number of 512-byte sectors; the listing is expected to round it up
    // to two, hence 1024 in the third row.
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

}  // namespace
