/*
 * Tests how Windows dynamic disks are listed, that is, disks whose volumes are described by an LDM
 * database instead of the partition table. dynamicDisk builds an image from three pieces: an MBR,
 * the database in the last MiB, and a small FAT volume at each start given. The scan then has to
 * match the image to a disk record by GUID, find the partition records that refer to this disk,
 * and add the data area's start to theirs. Real FAT content is needed at these places because type
 * and label are read from the volume.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/images.h"
#include "kx/part_tables.h"
#include "kx/test_support.h"

namespace {

using kx::test::LdmDatabase;
using kx::test::LdmDisk;
using kx::test::LdmPartition;

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1 << 20;
// Volume starts in the database count from here, byte 32256, the start of the MBR partition, and
// not from the start of the disk.
constexpr uint64_t kDataArea = 63 * kSector;
const std::string kGuid1 = "d17c2c04-6afc-46c3-84b7-cdc2f3956c5c";
const std::string kGuid2 = "c85a6ce4-edb3-4dbc-a3b9-7fba4b6e6f75";

class Ldm : public ::testing::Test {
protected:
    void TearDown() override { kx::test::releaseDisks(); }
    void SetUp() override
    {
        if (!kx::test::haveTool("mkfs.fat"))
            GTEST_SKIP() << "tool mkfs.fat is not installed";
        // 256 KiB is 512 sectors, the length part() gives every partition record.
        ASSERT_TRUE(kx::test::mkfsFat(dir.file("fat.img"), 256 * 1024, 12, "DYNVOL"));
    }
    // An MBR disk of kind 0x42 with `db` in its last MiB and a FAT volume at each start.
    std::string dynamicDisk(const std::string& name, const LdmDatabase& db, const std::vector<uint64_t>& volumeStarts,
                            uint64_t bytes = 32 * kMiB)
    {
        const std::string d = dir.file(name);
        EXPECT_TRUE(kx::test::makeSparseFile(d, bytes));
        EXPECT_TRUE(kx::test::patchFile(d, 0, kx::test::mbrSector({{0x42, 63, static_cast<uint32_t>(bytes / kSector - 63)}})));
        EXPECT_TRUE(kx::test::patchFile(d, bytes - kMiB, kx::test::ldmDatabase(db)));
        // Start 2048 lands at 32256 + 1048576 = byte 1080832. Starts have to keep the volume clear
        // of the database in the last MiB.
        for (uint64_t s : volumeStarts)
            EXPECT_TRUE(kx::test::embed(d, kDataArea + s * kSector, dir.file("fat.img")));
        return d;
    }
    // The disk argument is the last byte of the id of the disk record that the partition lies on,
    // so 0x03 goes with {0x04, 0x03}. The volume offset is zero for a volume's first part.
    static LdmPartition part(const std::string& name, uint8_t id, uint64_t start, uint8_t disk, uint64_t volOffset = 0)
    {
        return LdmPartition{name, {0x04, id}, start, volOffset, 512, {0x04, 0x80}, {0x04, disk}, 0};
    }
    kx::test::TempDir dir;
};

TEST_F(Ldm, SimpleVolumeStartsAfterTheDataArea)
{
    // The database's own GUID equals that of the Disk1 record, which is how the image is
    // recognised as Disk1.
    LdmDatabase db{kGuid1, 128, 1, {{"Disk1", {0x04, 0x03}, kGuid1}}, {part("Disk1-01", 0x25, 2048, 0x03)}};
    const std::string d = dynamicDisk("dyn.img", db, {2048});
    kx::test::scanDisks({d});
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->start, kDataArea + 2048 * kSector);
    EXPECT_EQ(parts[0]->type, FS_FAT12);
    EXPECT_STREQ(parts[0]->label, "DYNVOL");
    EXPECT_EQ(parts[0]->boot, 0);
    // Both globals carry parse state and have to be back at their idle values once the scan is
    // over.
    EXPECT_EQ(Get_NewsPartition_Offset(), UINT64_MAX) << "outside a parse";
    EXPECT_EQ(LDMaddr, nullptr);
}

TEST_F(Ldm, SpannedVolumeGivesOnlyItsFirstPart)
{
    LdmDatabase db{kGuid1, 128, 1, {{"Disk1", {0x04, 0x03}, kGuid1}},
                   {part("Disk1-01", 0x25, 2048, 0x03), part("Disk1-02", 0x26, 8192, 0x03, 1024)}};
    // A FAT volume lies at 8192 as well, so the second part is left out because of its volume
    // offset of 1024 and not for want of a file system.
    kx::test::scanDisks({dynamicDisk("span.img", db, {2048, 8192})});
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->start, kDataArea + 2048 * kSector);
}

TEST_F(Ldm, SeventeenVolumesGiveSixteen)
{
    LdmDatabase db{kGuid1, 128, 1, {{"Disk1", {0x04, 0x03}, kGuid1}}, {}};
    std::vector<uint64_t> starts;
    for (uint8_t i = 0; i < 17; ++i) {
        // Volumes are 512 sectors long and 1024 apart, so they never overlap; the last starts at
        // 2048 + 16 x 1024 = 18432.
        starts.push_back(2048 + uint64_t{i} * 1024);
        db.partitions.push_back(part("Disk1-" + std::to_string(i), static_cast<uint8_t>(0x30 + i), starts.back(), 0x03));
    }
    kx::test::scanDisks({dynamicDisk("many.img", db, starts)});
    EXPECT_EQ(kx::test::listedPartitions().size(), 16u);
}

TEST_F(Ldm, TwoDiskGroupClaimsBothAndPlacesVolumesByDisk)
{
    const std::vector<LdmDisk> disks = {{"Disk1", {0x04, 0x03}, kGuid1}, {"Disk2", {0x04, 0x06}, kGuid2}};
    const std::vector<LdmPartition> parts = {part("Disk1-01", 0x25, 2048, 0x03), part("Disk2-01", 0x27, 4096, 0x06)};
    // Both images hold the same disk and partition records and differ in their own GUID, which
    // tells the scan which of the records is the disk at hand.
    const std::string a = dynamicDisk("a.img", LdmDatabase{kGuid1, 128, 2, disks, parts}, {2048});
    const std::string b = dynamicDisk("b.img", LdmDatabase{kGuid2, 128, 2, disks, parts}, {4096}, 40 * kMiB);
    kx::test::scanDisks({a, b});
    const auto list = kx::test::listedPartitions();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->device_number, 0u);
    EXPECT_EQ(list[0]->start, kDataArea + 2048 * kSector);
    EXPECT_EQ(list[1]->device_number, 1u) << "the volume of Disk2 lies on the second image";
    EXPECT_EQ(list[1]->start, kDataArea + 4096 * kSector);
    EXPECT_EQ(kx::test::listedDevice(1)->claimed, 1);
}

// Damaged databases never crash. A disk record whose index is out of range is
// not remembered, so its volume falls back to the disk matched last (this one).
TEST_F(Ldm, DamagedDatabasesAreBounded)
{
    struct Case {
        const char* name;
        LdmDatabase db;
        size_t listed;
    };
    const LdmDisk disk1{"Disk1", {0x04, 0x03}, kGuid1};
    const Case cases[] = {
        {"VBLK size 0", {kGuid1, 0, 1, {disk1}, {part("Disk1-01", 0x25, 2048, 0x03)}}, 0},
        {"VBLK size 1", {kGuid1, 1, 1, {disk1}, {part("Disk1-01", 0x25, 2048, 0x03)}}, 1},
        {"VBLK size 2^32-1", {kGuid1, 0xFFFFFFFF, 1, {disk1}, {part("Disk1-01", 0x25, 2048, 0x03)}}, 0},
        {"disk count 2^32-1", {kGuid1, 128, 0xFFFFFFFF, {disk1}, {part("Disk1-01", 0x25, 2048, 0x03)}}, 1},
        {"disk name ending in 0", {kGuid1, 128, 1, {{"Disk0", {0x04, 0x03}, kGuid1}}, {part("Disk1-01", 0x25, 2048, 0x03)}}, 1},
        {"disk name ending in z", {kGuid1, 128, 1, {{"Diskz", {0x04, 0x03}, kGuid1}}, {part("Disk1-01", 0x25, 2048, 0x03)}}, 1},
        {"long object id", {kGuid1, 128, 1, {{"Disk1", std::vector<uint8_t>(60, 7), kGuid1}}, {part("Disk1-01", 0x25, 2048, 0x03)}}, 1},
    };
    for (const Case& c : cases) {
        const std::string d = dynamicDisk(std::string("dmg") + std::to_string(&c - cases) + ".img", c.db, {2048});
        kx::test::scanDisks({d});
        EXPECT_EQ(kx::test::listedPartitions().size(), c.listed) << c.name;
        // Released here because the next scan must start with an empty list; TearDown runs only
        // once, after the loop.
        kx::test::releaseDisks();
    }
}

TEST_F(Ldm, FieldLengthsStayInsideTheirRecord)
{
    const std::string d = dynamicDisk("len.img", LdmDatabase{kGuid1, 128, 1, {{"Disk1", {0x04, 0x03}, kGuid1}},
                                                             {part("Disk1-01", 0x25, 2048, 0x03)}},
                                      {2048});
    // The partition record is the second record of the first VBLK block: make its name run off the record.
    const uint64_t record = 32 * kMiB - kMiB + kx::test::kLdmFirstVblkOffset + 128;
    // Offset 24 holds the object id, a length byte and two bytes, so the name's length byte is at
    // 27. 0xF0 claims 240 bytes in a record of 128.
    ASSERT_TRUE(kx::test::patchFile(d, record + 24 + 3, {0xF0}));
    kx::test::scanDisks({d});
    EXPECT_TRUE(kx::test::listedPartitions().empty());
}

TEST_F(Ldm, GptWithBasicDataNeverReachesTheDatabase)
{
    KX_REQUIRE_TOOL("sgdisk");
    const std::string d = dir.file("gpt.img");
    ASSERT_TRUE(kx::test::makeSparseFile(d, 32 * kMiB));
    ASSERT_TRUE(kx::test::sgdisk(d, {"-n", "1:2048:+1M", "-t", "1:4201", "-n", "2:0:+8M", "-t", "2:4200", "-n",
                                     "3:0:+4M", "-t", "3:0700"}));
    // Metadata partition holds a database naming a volume in the data partition.
    ASSERT_TRUE(kx::test::patchFile(d, 2048 * kSector, kx::test::ldmDatabase({kGuid1, 128, 1, {{"Disk1", {0x04, 0x03}, kGuid1}},
                                                                             {part("Disk1-01", 0x25, 0, 0x03)}})));
    // 1 MiB is 2048 sectors and 8 MiB is 16384, so partition 2 starts at 4096 and partition 3 at
    // 20480. With a FAT volume in both, the start reported tells which route found it.
    ASSERT_TRUE(kx::test::embed(d, 4096 * kSector, dir.file("fat.img")));
    ASSERT_TRUE(kx::test::embed(d, 20480 * kSector, dir.file("fat.img")));
    kx::test::scanDisks({d});
    auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->start, 20480 * kSector) << "the basic-data partition, probed";
    kx::test::releaseDisks();
    // Without the basic-data partition the database places the volume in the data partition.
    ASSERT_TRUE(kx::test::sgdisk(d, {"-d", "3"}));
    kx::test::scanDisks({d});
    parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->start, 4096 * kSector);
}

TEST_F(Ldm, RealSimpleDynamicDisk)
{
    KX_REQUIRE_REALDATA(xz, "libldm/test/data/ldm-data.tar.xz");
    ASSERT_EQ(kx::test::run({"tar", "-xJf", xz, "-C", dir.path(), "ldm-2008r2-spanned-1.img", "ldm-2008r2-spanned-2.img"}).status, 0);
    kx::test::scanDisks({dir.file("ldm-2008r2-spanned-1.img"), dir.file("ldm-2008r2-spanned-2.img")});
    const auto parts = kx::test::listedPartitions();
    // Keeps the loop below from passing on an empty list.
    ASSERT_FALSE(parts.empty());
    for (const Partiton_Struct* p : parts) {
        EXPECT_EQ(p->type, FS_NTFS);
        EXPECT_GE(p->start, kDataArea);
    }
    EXPECT_EQ(kx::test::listedDevice(1)->claimed, 1);
}

}  // namespace
