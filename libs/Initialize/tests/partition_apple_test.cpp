/*
 * Tests the listing of Apple partition maps. An image gets a driver descriptor in block 0, map
 * entries from block 1 on and an HFS+ header 1024 bytes into a partition, and the scan is then
 * expected to list only partitions whose map type is exactly Apple_HFS or Apple_HFSX. The maps
 * come from parted, from hand-made entries and from a real disk, so the tests cover ordinary
 * tables as well as odd ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/part_tables.h"
#include "kx/test_support.h"

namespace {

constexpr uint64_t kBlock = 512;
constexpr uint64_t kMiB = 1 << 20;

class PartitionApple : public ::testing::Test {
protected:
    void TearDown() override { kx::test::releaseDisks(); }
    kx::test::TempDir dir;
};

std::vector<uint8_t> driverDescriptor()
{
    // The vector starts out zeroed, so only the two signature bytes are set. Patched in after
    // parted has run, the block replaces whatever parted wrote there.
    std::vector<uint8_t> b(kBlock);
    b[0] = 'E';
    b[1] = 'R';
    return b;
}

TEST_F(PartitionApple, PartedMapListsOnlyTheHfsPlusVolume)
{
    KX_REQUIRE_TOOL("parted");
    const std::string d = dir.file("apm.img");
    ASSERT_TRUE(kx::test::makeSparseFile(d, 16 * kMiB));
    ASSERT_EQ(kx::test::run({"parted", "-s", d, "mklabel", "mac", "mkpart", "primary", "hfs+", "1MiB", "9MiB"}).status, 0);
    ASSERT_TRUE(kx::test::patchFile(d, 0, driverDescriptor()));
    // 2048 blocks of 4096 bytes are 8 MiB, the span from 1 MiB to 9 MiB that parted was given.
    ASSERT_TRUE(kx::test::patchFile(d, 1 * kMiB + 1024, kx::test::hfsPlusHeader(4096, 2048)));
    kx::test::scanDisks({d});
    int error = 0;
    EXPECT_EQ(_Is_DiskParType(kx::test::listedDevice(0), &error, nullptr), 1);
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 1u) << "Apple_Free and Apple_partition_map are passed over";
    EXPECT_EQ(parts[0]->type, FS_HFSPLUS);
    EXPECT_EQ(parts[0]->start, 1 * kMiB);
    EXPECT_EQ(parts[0]->size, 8 * kMiB) << "the map's block count";
    EXPECT_EQ(parts[0]->link, PARTITION_LINK_PRIVATE);
}

TEST_F(PartitionApple, TypesAndSwapByTable)
{
    const std::string d = dir.file("types.img");
    ASSERT_TRUE(kx::test::makeSparseFile(d, 16 * kMiB));
    struct Entry {
        const char* name;
        const char* type;
        uint32_t first;
    };
    const Entry entries[] = {{"map", "Apple_partition_map", 1},  {"drv", "Apple_Driver43", 2048},
                             {"hfs", "Apple_HFS", 4096},          {"x", "Apple_HFSX", 8192},
                             {"swap", "Apple_UNIX_SVR2", 12288},   {"boot", "Apple_Bootstrap", 16384},
                             {"hfs2", "Apple_HFS ", 20480}};
    const uint32_t count = sizeof entries / sizeof entries[0];
    ASSERT_TRUE(kx::test::patchFile(d, 0, driverDescriptor()));
    for (uint32_t i = 0; i < count; ++i) {
        // Block 0 is the descriptor, so entry i goes to block i + 1, and each entry carries the
        // total count of 7.
        ASSERT_TRUE(kx::test::patchFile(d, (i + 1) * kBlock,
                                        kx::test::appleMapEntry(count, entries[i].first, 2048, entries[i].name, entries[i].type)));
        // Every partition gets an HFS+ header, so the type string alone decides. The writes must
        // stay in this order: the header for the map entry, whose first block is 1, lands at byte
        // 1536, which is block 3, and is overwritten when i reaches 2 and writes its entry there.
        ASSERT_TRUE(kx::test::patchFile(d, entries[i].first * kBlock + 1024, kx::test::hfsPlusHeader(4096, 256, i == 3)));
    }
    kx::test::scanDisks({d});
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 2u) << "only exact Apple_HFS and Apple_HFSX types";
    EXPECT_EQ(parts[0]->start, 4096 * kBlock);
    EXPECT_EQ(parts[0]->type, FS_HFSPLUS);
    EXPECT_EQ(parts[1]->start, 8192 * kBlock);
    EXPECT_EQ(parts[1]->type, FS_HFSX);
}

// The first entry's count steers the walk; a huge count stops at the map's end.
TEST_F(PartitionApple, HugeEntryCountEndsAtTheMapsEnd)
{
    const std::string d = dir.file("count.img");
    ASSERT_TRUE(kx::test::makeSparseFile(d, 8 * kMiB));
    ASSERT_TRUE(kx::test::patchFile(d, 0, driverDescriptor()));
    // The map describes itself as 63 blocks from block 1, which limits the walk whatever the count
    // says.
    ASSERT_TRUE(kx::test::patchFile(d, kBlock, kx::test::appleMapEntry(0xFFFFFFFF, 1, 63, "map", "Apple_partition_map")));
    ASSERT_TRUE(kx::test::patchFile(d, 2 * kBlock, kx::test::appleMapEntry(0xFFFFFFFF, 2048, 4096, "v", "Apple_HFS")));
    ASSERT_TRUE(kx::test::patchFile(d, 2048 * kBlock + 1024, kx::test::hfsPlusHeader(4096, 512)));
    kx::test::scanDisks({d});
    ASSERT_EQ(kx::test::listedPartitions().size(), 1u);
}

TEST_F(PartitionApple, RealMacDiskWithHfsPlus)
{
    KX_REQUIRE_REALDATA(gz, "go-apfs-v2/testdata/cli/hfs-apm.img.gz");
    const std::string image = dir.file("hfs-apm.img");
    // With -c gzip writes to standard output, so the sample itself stays untouched and the image
    // arrives in r.out.
    const auto r = kx::test::run({"gzip", "-dc", gz});
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(kx::test::writeFile(image, r.out));
    kx::test::scanDisks({image});
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->start, 64 * kBlock) << "as mmls lists the Apple_HFS entry";
    EXPECT_TRUE(parts[0]->type == FS_HFSPLUS || parts[0]->type == FS_HFSX);
}

}  // namespace
