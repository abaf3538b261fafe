/*
 * Tests the listing of GPT disks. Ordinary tables are made with sgdisk, while writeGpt builds the
 * unusual ones by hand, with gaps, wide entries or absurd sizes and counts. File systems are then
 * placed at the partition starts, since a partition is listed with the type found by probing its
 * content. A scan fills the global device and partition lists, which are released after every
 * image so that the next one starts empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/byte_view.h"
#include "kx/images.h"
#include "kx/part_tables.h"
#include "kx/test_support.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1 << 20;
// Row of the library's LDM_Data table whose first 16 bytes writeGpt uses as the basic-data type
// GUID.
constexpr size_t kBasicData = 11;

struct GptEntry {
    size_t typeIndex;
    uint64_t firstLba;
};

// Protective MBR, a GPT header at LBA 1 and its entry array at LBA 2.
bool writeGpt(const std::string& path, uint32_t entrySize, uint32_t count, const std::vector<GptEntry>& entries)
{
    if (!kx::test::patchFile(path, 0, kx::test::mbrSector({{0xEE, 1, 0xFFFFFFFF}})))
        return false;
    // Just the fields below are filled in. The header's checksums stay zero, so these images work
    // only as long as the reader does not verify them.
    std::vector<uint8_t> header(kSector);
    kx::MutableByteView h(header.data(), header.size());
    h.putBytes(0, "EFI PART", 8);
    h.putLe64(72, 2);
    h.putLe32(80, count);
    h.putLe32(84, entrySize);
    constexpr size_t kEntryBytes = 128;  // what each entry needs of its slot
    // The last entry needs only 128 bytes, not a full slot. For a single entry the array is 128
    // bytes even with an entry size of 2^31, which would otherwise mean a 2 GiB buffer.
    std::vector<uint8_t> array(entries.empty() ? 0 : (entries.size() - 1) * size_t{entrySize} + kEntryBytes);
    for (size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(array.data() + i * size_t{entrySize}, LDM_Data[entries[i].typeIndex], 16);
        // Offset 32 is the entry's first LBA; the last LBA after it stays zero.
        kx::MutableByteView(array.data(), array.size()).putLe64(i * size_t{entrySize} + 32, entries[i].firstLba);
    }
    return kx::test::patchFile(path, kSector, header) && kx::test::patchFile(path, 2 * kSector, array);
}

class PartitionGpt : public ::testing::Test {
protected:
    void TearDown() override { kx::test::releaseDisks(); }
    kx::test::TempDir dir;
};

TEST_F(PartitionGpt, EfiFatIsLeftOutHfsPlusAndNtfsAreListed)
{
    KX_REQUIRE_TOOL("sgdisk");
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("mke2fs");
    const std::string d = dir.file("gpt.img");
    ASSERT_TRUE(kx::test::makeSparseFile(d, 64 * kMiB));
    ASSERT_TRUE(kx::test::sgdisk(d, {"-n", "1:2048:+16M", "-t", "1:ef00", "-n", "2:0:+8M", "-t", "2:0700", "-n",
                                     "3:0:+8M", "-t", "3:af00", "-n", "4:0:+4M", "-t", "4:8300"}));
    // Sector counts of the sgdisk sizes: 16 MiB is 32768 and 8 MiB is 16384, which gives starts of
    // 2048, 34816, 51200 and 67584.
    const uint64_t efi = 2048, ntfs = efi + 32768, hfs = ntfs + 16384, linux = hfs + 16384;
    ASSERT_TRUE(kx::test::mkfsFat(dir.file("efi.img"), 16 * kMiB, 16, "EFI"));
    ASSERT_TRUE(kx::test::mkntfs(dir.file("ntfs.img"), 8 * kMiB, 4096, "DATA"));
    ASSERT_TRUE(kx::test::mke2fs(dir.file("ext.img"), "ext2", 4 * kMiB));
    ASSERT_TRUE(kx::test::embed(d, efi * kSector, dir.file("efi.img")));
    ASSERT_TRUE(kx::test::embed(d, ntfs * kSector, dir.file("ntfs.img")));
    ASSERT_TRUE(kx::test::patchFile(d, hfs * kSector + 1024, kx::test::hfsPlusHeader(4096, 2048)));
    ASSERT_TRUE(kx::test::embed(d, linux * kSector, dir.file("ext.img")));
    int error = 0;
    kx::test::scanDisks({d});
    EXPECT_EQ(_Is_DiskParType(kx::test::listedDevice(0), &error, nullptr), 2);
    const auto parts = kx::test::listedPartitions();
    // The Linux file-system data type is probed like basic data.
    ASSERT_EQ(parts.size(), 3u) << "the EFI volume is refused, NTFS, HFS+ and ext2 are listed";
    EXPECT_EQ(parts[0]->type, FS_NTFS);
    EXPECT_EQ(parts[0]->start, ntfs * kSector);
    EXPECT_EQ(parts[0]->size, 8 * kMiB);
    EXPECT_STREQ(parts[0]->label, "DATA");
    EXPECT_EQ(parts[1]->type, FS_HFSPLUS);
    EXPECT_EQ(parts[1]->start, hfs * kSector);
    EXPECT_EQ(parts[1]->link, PARTITION_LINK_PRIVATE);
    EXPECT_EQ(parts[2]->type, FS_EXT2);
    EXPECT_EQ(parts[2]->start, linux * kSector);
    EXPECT_EQ(parts[2]->size, 4 * kMiB);
}

// A deleted or unused slot anywhere in the array hides nothing after it.
TEST_F(PartitionGpt, EmptySlotsArePassedOver)
{
    KX_REQUIRE_TOOL("sgdisk");
    KX_REQUIRE_TOOL("mkntfs");
    ASSERT_TRUE(kx::test::mkntfs(dir.file("ntfs.img"), 4 * kMiB));
    // Entry 1 of three deleted with sgdisk.
    const std::string d = dir.file("deleted.img");
    ASSERT_TRUE(kx::test::makeSparseFile(d, 32 * kMiB));
    ASSERT_TRUE(kx::test::sgdisk(d, {"-n", "1:2048:+4M", "-t", "1:0700", "-n", "2:0:+4M", "-t", "2:0700", "-n",
                                     "3:0:+4M", "-t", "3:0700"}));
    // Partitions of 4 MiB start 8192 sectors apart, hence 2048, 10240 and 18432.
    for (uint64_t lba : {2048u, 10240u, 18432u})
        ASSERT_TRUE(kx::test::embed(d, lba * kSector, dir.file("ntfs.img")));
    // sgdisk clears the table slot but not the data, so the NTFS volume at 2048 is still there and
    // must not be listed.
    ASSERT_TRUE(kx::test::sgdisk(d, {"-d", "1"}));
    kx::test::scanDisks({d});
    auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->start, 10240 * kSector);
    EXPECT_EQ(parts[1]->start, 18432 * kSector);
    kx::test::releaseDisks();
    // Gaps between used slots, written by hand.
    const std::string g = dir.file("gaps.img");
    ASSERT_TRUE(kx::test::makeSparseFile(g, 32 * kMiB));
    // Here the unused slots carry the basic-data type with a first LBA of 0, so the start, not an
    // empty type, marks them as unused. The used slots are 1 and 4.
    ASSERT_TRUE(writeGpt(g, 128, 128, {{kBasicData, 0}, {kBasicData, 2048}, {kBasicData, 0}, {kBasicData, 0},
                                       {kBasicData, 20480}}));
    ASSERT_TRUE(kx::test::embed(g, 2048 * kSector, dir.file("ntfs.img")));
    ASSERT_TRUE(kx::test::embed(g, 20480 * kSector, dir.file("ntfs.img")));
    kx::test::scanDisks({g});
    parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1]->start, 20480 * kSector);
}

// Entries are walked at the header's entry size, not at 128 bytes.
TEST_F(PartitionGpt, WideEntriesAreWalkedAtTheirStride)
{
    KX_REQUIRE_TOOL("mkntfs");
    const std::string d = dir.file("wide.img");
    ASSERT_TRUE(kx::test::makeSparseFile(d, 32 * kMiB));
    // The second entry is 256 bytes into the array. Steps of 128 would find zeros in between and,
    // with a count of 2, never reach it.
    ASSERT_TRUE(writeGpt(d, 256, 2, {{kBasicData, 2048}, {kBasicData, 20480}}));
    ASSERT_TRUE(kx::test::mkntfs(dir.file("ntfs.img"), 4 * kMiB));
    ASSERT_TRUE(kx::test::embed(d, 2048 * kSector, dir.file("ntfs.img")));
    ASSERT_TRUE(kx::test::embed(d, 20480 * kSector, dir.file("ntfs.img")));
    kx::test::scanDisks({d});
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1]->start, 20480 * kSector);
}

struct HeaderCase {
    const char* name;
    uint32_t entrySize;
    uint32_t count;
    // Partitions expected: 0 when the entry size is refused or no entries are counted.
    size_t listed;
};

TEST_F(PartitionGpt, EntryGeometryIsBounded)
{
    KX_REQUIRE_TOOL("mkntfs");
    ASSERT_TRUE(kx::test::mkntfs(dir.file("ntfs.img"), 4 * kMiB));
    // 4224 is a multiple of 128 but past 4096, the largest size accepted here, and 200 is no
    // multiple of 128.
    const HeaderCase cases[] = {
        {"huge count is capped", 128, 0xFFFFFFFF, 1},
        {"count 1024", 128, 1024, 1},
        {"entry size 4096", 4096, 2, 1},
        {"entry size 4224", 4224, 2, 0},
        {"entry size 200", 200, 2, 0},
        {"entry size 2^31", 0x80000000u, 0xFFFFFFFF, 0},
        {"count 0", 128, 0, 0},
    };
    for (const HeaderCase& c : cases) {
        const std::string d = dir.file(std::string("h") + std::to_string(&c - cases) + ".img");
        ASSERT_TRUE(kx::test::makeSparseFile(d, 16 * kMiB));
        // The entry is in slot 0, whose position does not depend on the entry size, so a case that
        // lists nothing does so because of its header values.
        ASSERT_TRUE(writeGpt(d, c.entrySize, c.count, {{kBasicData, 4096}})) << c.name;
        ASSERT_TRUE(kx::test::embed(d, 4096 * kSector, dir.file("ntfs.img")));
        kx::test::scanDisks({d});
        EXPECT_EQ(kx::test::listedPartitions().size(), c.listed) << c.name;
        kx::test::releaseDisks();
    }
}

TEST_F(PartitionGpt, StartBeyondTwoTebibytesKeepsItsOffset)
{
    KX_REQUIRE_TOOL("mkntfs");
    // Cut to 32 bits this LBA would be 2048. The byte offset is 2 TiB + 1 MiB.
    const uint64_t lba = (uint64_t{1} << 32) + 2048;
    const std::string d = dir.file("big.img");
    if (!kx::test::makeSparseFile(d, (lba + 16384) * kSector))
        GTEST_SKIP() << "the temporary folder cannot hold a sparse 2 TiB file";
    ASSERT_TRUE(writeGpt(d, 128, 128, {{kBasicData, lba}}));
    ASSERT_TRUE(kx::test::mkntfs(dir.file("ntfs.img"), 4 * kMiB, 4096, "FAR"));
    ASSERT_TRUE(kx::test::embed(d, lba * kSector, dir.file("ntfs.img")));
    kx::test::scanDisks({d});
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->start, lba * kSector);
    EXPECT_STREQ(parts[0]->label, "FAR");
    std::vector<uint8_t> boot(kSector);
    // Offset 0 is relative to the partition, so finding the boot sector proves that reads use the
    // full 64-bit start too.
    ASSERT_EQ(parts[0]->device->ops->read(parts[0]->device, boot.data(), kSector, 0), 512);
    EXPECT_EQ(std::memcmp(boot.data() + 3, "NTFS", 4), 0);
}

TEST_F(PartitionGpt, RealHeadersWithoutFileSystemsListNothing)
{
    for (const char* rel : {"dissect.volume/tests/data/gpt.bin", "dissect.volume/tests/data/gpt_hybrid.bin",
                            "dissect.volume/tests/data/gpt_4k.bin"}) {
        const std::string path = kx::test::realDataPath(rel);
        // A skip returns from the whole test, so one absent file also leaves out those after it.
        if (path.empty())
            GTEST_SKIP() << "real data " << rel << " is absent";
        kx::test::scanDisks({path});
        EXPECT_TRUE(kx::test::listedPartitions().empty()) << rel;
        kx::test::releaseDisks();
    }
}

}  // namespace
