/*
 * Checks how disks with a DOS partition table, or with no table at all, are turned into partition
 * records. The disk tests build or unpack an image in the fixture's temporary directory, pass its
 * path to scanDisks and compare listedPartitions with the sector numbers they wrote or with what
 * mmls reports. The listed records and the table behind Get_GlobOffset are shared state reached
 * without a handle, so the fixture releases the disks after each test. Three tests skip the scan
 * and call Get_Partiton_Data, _Is_DiskParType or __Full_Boot on bytes in memory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/images.h"
#include "kx/mem_device.h"
#include "kx/part_tables.h"
#include "kx/test_support.h"

namespace {

using kx::test::MbrEntry;

// Tables and sfdisk scripts count in sectors, while records and embed count in bytes. Being
// 64-bit, this factor keeps the products from overflowing 32 bits.
constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1 << 20;

class PartitionMbr : public ::testing::Test {
protected:
    // Runs before dir is destroyed, so the disks are released while their image files still exist.
    void TearDown() override { kx::test::releaseDisks(); }
    // A failure is recorded with EXPECT because the ASSERT macros cannot be used in a function
    // that returns a value; the path comes back either way.
    std::string disk(uint64_t bytes, const std::string& name = "disk.img")
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(kx::test::makeSparseFile(path, bytes));
        return path;
    }
    // Reads through the partition's own device, so offset counts from whatever that device calls
    // byte 0. A short read fails the expectation but still returns length bytes, with zeros where
    // nothing was stored.
    std::vector<uint8_t> readPart(const Partiton_Struct* p, uint32_t length, uint64_t offset)
    {
        std::vector<uint8_t> buf(length);
        EXPECT_EQ(p->device->ops->read(p->device, buf.data(), length, offset), static_cast<int32_t>(length));
        return buf;
    }
    kx::test::TempDir dir;
};

TEST_F(PartitionMbr, Fat32PrimaryAtSector2048)
{
    KX_REQUIRE_TOOL("sfdisk");
    KX_REQUIRE_TOOL("mkfs.fat");
    const std::string d = disk(48 * kMiB);
    // The slot ends at sector 2048 + 75776 = 77824, inside the 98304 sectors of the 48 MiB disk.
    ASSERT_TRUE(kx::test::sfdisk(d, "label: dos\nstart=2048, size=75776, type=c, bootable\n"));
    ASSERT_TRUE(kx::test::mkfsFat(dir.file("fat.img"), 75776 * kSector, 32, "PHOTOS", 1));
    // The volume must start exactly where the table points: 2048 * 512 = byte 1048576.
    ASSERT_TRUE(kx::test::embed(d, 2048 * kSector, dir.file("fat.img")));
    kx::test::scanDisks({d});
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 1u);
    const Partiton_Struct* p = parts[0];
    EXPECT_EQ(p->start, 2048 * kSector);
    EXPECT_EQ(p->size, 75776 * kSector);
    EXPECT_EQ(p->type, FS_FAT32);
    EXPECT_STREQ(p->label, "PHOTOS");
    EXPECT_EQ(p->boot, 1);
    EXPECT_EQ(p->device_number, 0u);
    // Fatal on failure, because the checks below depend on the partition having a device of its
    // own that points back to it.
    ASSERT_EQ(p->link, PARTITION_LINK_PRIVATE);
    EXPECT_EQ(p->device->partition, p);
    // The private copy reads from the partition's own byte 0.
    const auto fs = kx::test::readFile(dir.file("fat.img"));
    // Guards the begin() + 512 below against running past a short file.
    ASSERT_GE(fs.size(), 512u);
    EXPECT_EQ(readPart(p, 512, 0), std::vector<uint8_t>(fs.begin(), fs.begin() + 512));
    EXPECT_EQ(kx::test::listedDevice(0)->claimed, 1);
}

TEST_F(PartitionMbr, ThreeLogicalNtfsInOneChainMatchMmls)
{
    KX_REQUIRE_TOOL("sfdisk");
    KX_REQUIRE_TOOL("mkntfs");
    const std::string d = disk(40 * kMiB);
    // Each logical is 20480 sectors long and leaves 2048 sectors before the next for that one's
    // EBR: 4096 + 20480 = 24576, and the next starts at 26624. The last ends at 69632, inside the
    // extended partition, which ends at 2048 + 69632 = 71680.
    const uint64_t starts[] = {4096, 26624, 49152};
    const uint64_t size = 20480;
    std::string script = "label: dos\nstart=2048, size=69632, type=f\n";
    for (uint64_t s : starts)
        script += "start=" + std::to_string(s) + ", size=" + std::to_string(size) + ", type=7\n";
    ASSERT_TRUE(kx::test::sfdisk(d, script));
    ASSERT_TRUE(kx::test::mkntfs(dir.file("ntfs.img"), size * kSector, 4096, "LOGICAL"));
    // One image serves all three slots, so the records can be told apart by start only.
    for (uint64_t s : starts)
        ASSERT_TRUE(kx::test::embed(d, s * kSector, dir.file("ntfs.img")));
    kx::test::scanDisks({d});
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parts[i]->start, starts[i] * kSector) << i;
        EXPECT_EQ(parts[i]->size, size * kSector) << i;
        EXPECT_EQ(parts[i]->type, FS_NTFS) << i;
        EXPECT_STREQ(parts[i]->label, "LOGICAL") << i;
    }
    // Every EBR read is recorded for the device, the first at the chain's base.
    uint64_t (*table)[KX_GLOB_OFFSET_LINKS] = Get_GlobOffset();
    // Row 0 belongs to the only disk scanned. Three logicals mean three EBR reads, so slots 0 to 2
    // are set and slot 3 is still zero.
    EXPECT_EQ(table[0][0], 2048 * kSector);
    EXPECT_NE(table[0][1], 0u);
    EXPECT_NE(table[0][2], 0u);
    EXPECT_EQ(table[0][3], 0u);
    if (kx::test::haveTool("mmls")) {
        const auto r = kx::test::run({"mmls", "-a", d});
        // mmls prints sectors padded to ten digits, so 4096 is searched for as 0000004096. The
        // padding keeps a start from matching the tail of a longer number.
        for (uint64_t s : starts)
            EXPECT_NE(r.out.find(std::string(10 - std::to_string(s).size(), '0') + std::to_string(s)),
                      std::string::npos)
                << r.out;
    }
}

// A logical slot whose type names no file system is probed by every
// recogniser, as a primary slot is: the volume in it is found whatever it is.
TEST_F(PartitionMbr, LogicalSlotsOfKindsThatNameNoFileSystemAreProbed)
{
    KX_REQUIRE_TOOL("sfdisk");
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("mke2fs");
    struct Slot {
        const char* kind;  // the table's type, naming no file system
        int type;          // the volume in the slot
        uint64_t start;
    };
    constexpr uint64_t kSize = 16384;
    // Slots are 16384 sectors with 2048 between them for the next EBR: 4096 + 16384 + 2048 =
    // 22528, then 40960. The array is in disk order, which the index-by-index comparison below
    // relies on.
    const Slot slots[] = {{"da", FS_FAT16, 4096}, {"7f", FS_NTFS, 22528}, {"bc", FS_EXT2, 40960}};
    const std::string d = disk(32 * kMiB);
    std::string script = "label: dos\nstart=2048, size=57344, type=f\n";
    for (const Slot& s : slots)
        script += "start=" + std::to_string(s.start) + ", size=" + std::to_string(kSize) + ", type=" + s.kind + "\n";
    ASSERT_TRUE(kx::test::sfdisk(d, script));
    for (const Slot& s : slots) {
        const std::string fs = dir.file(std::string("slot-") + s.kind + ".img");
        // The maker follows the volume kind, not the table's type byte, so the two disagree on
        // purpose.
        const bool made = s.type == FS_FAT16 ? kx::test::mkfsFat(fs, kSize * kSector, 16, "UNNAMED", 1)
            : s.type == FS_NTFS             ? kx::test::mkntfs(fs, kSize * kSector, 4096, "UNNAMED")
                                            : kx::test::mke2fs(fs, "ext2", kSize * kSector, 1024, 256, {}, "UNNAMED");
        ASSERT_TRUE(made) << s.kind;
        ASSERT_TRUE(kx::test::embed(d, s.start * kSector, fs)) << s.kind;
    }
    kx::test::scanDisks({d});
    const auto parts = kx::test::listedPartitions();
    // Must be fatal: the loop below indexes slots by the number of parts.
    ASSERT_EQ(parts.size(), std::size(slots));
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i]->start, slots[i].start * kSector) << slots[i].kind;
        EXPECT_EQ(parts[i]->type, slots[i].type) << slots[i].kind;
    }
}

TEST_F(PartitionMbr, SuperfloppyFatIsOneRecordAtZero)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    // The file system fills the image from byte 0 with no table in front, so the record has to
    // span the full 2 MiB.
    ASSERT_TRUE(kx::test::mkfsFat(dir.file("floppy.img"), 2 * kMiB, 12, "FLOPPY"));
    kx::test::scanDisks({dir.file("floppy.img")});
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->start, 0u);
    EXPECT_EQ(parts[0]->size, 2 * kMiB);
    EXPECT_EQ(parts[0]->type, FS_FAT12);
    EXPECT_STREQ(parts[0]->label, "FLOPPY");
}

TEST_F(PartitionMbr, UnsignedDiskWithHfsPlusHeaderIsOneRecordAtZero)
{
    const std::string d = disk(8 * kMiB);
    // Only the header at byte 1024 is written. Sector 0 stays zero and so has no boot signature
    // that could make it pass for an MBR.
    ASSERT_TRUE(kx::test::patchFile(d, 1024, kx::test::hfsPlusHeader(4096, 2048)));
    kx::test::scanDisks({d});
    const auto parts = kx::test::listedPartitions();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->start, 0u);
    EXPECT_EQ(parts[0]->type, FS_HFSPLUS);
    // The size comes to 4096 * 2048 = 8 MiB, the same as the disk.
    EXPECT_EQ(parts[0]->size, 4096u * 2048u);
}

TEST_F(PartitionMbr, EmptyAndUnknownEntriesAddNothing)
{
    const std::string d = disk(4 * kMiB);
    // Entries are type, first sector and sector count. The third is a well-formed FAT32 slot that
    // fits the 8192-sector disk, but it points at zeros, so the table entry alone must not create
    // a record.
    ASSERT_TRUE(kx::test::patchFile(d, 0, kx::test::mbrSector({{0x07, 2048, 0}, {0x99, 2048, 100}, {0x0C, 2048, 4096}})));
    kx::test::scanDisks({d});
    EXPECT_TRUE(kx::test::listedPartitions().empty()) << "zero count, unknown kind, no file system";
}

// A chain whose link points back at itself ends after the per-parse limit,
// whatever the device number (17 lies beyond the recorded rows).
struct LoopCase {
    const char* name;
    size_t missingBefore;  // unopenable paths listed first give the device its number
};

TEST_F(PartitionMbr, LoopingEbrChainEnds)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    // The second number is how many paths fail to open before the real disk, which covers the
    // first row, row 15 and a number past the reserved 16.
    const LoopCase cases[] = {{"device 0", 0}, {"device 15", 15}, {"device 17", 16}};
    ASSERT_TRUE(kx::test::mkfsFat(dir.file("fat.img"), 1 * kMiB, 12, "LOOPED"));
    for (const LoopCase& c : cases) {
        const std::string d = disk(8 * kMiB, std::string("loop") + std::to_string(c.missingBefore) + ".img");
        // Links count from the base of the extended partition, not from the EBR holding them. That
        // is why the same link value 4096 leads to 2048 + 4096 = 6144 from both EBRs, and the
        // second one loops. Logicals count from their own EBR: 2048 + 64 = 2112 and 6144 + 64 =
        // 6208.
        ASSERT_TRUE(kx::test::patchFile(d, 0, kx::test::mbrSector({{0x05, 2048, 8192}})));
        // EBR at 2048: a logical 64 sectors on, and a link to the EBR at base + 4096 ...
        ASSERT_TRUE(kx::test::patchFile(d, 2048 * kSector, kx::test::mbrSector({{0x01, 64, 2048}, {0x05, 4096, 4096}})));
        // ... which links to itself.
        ASSERT_TRUE(kx::test::patchFile(d, 6144 * kSector, kx::test::mbrSector({{0x01, 64, 2048}, {0x05, 4096, 4096}})));
        ASSERT_TRUE(kx::test::embed(d, (2048 + 64) * kSector, dir.file("fat.img")));
        ASSERT_TRUE(kx::test::embed(d, (6144 + 64) * kSector, dir.file("fat.img")));
        std::vector<std::string> paths(c.missingBefore, dir.file("missing.img"));
        for (size_t i = 0; i < paths.size(); ++i)
            paths[i] += std::to_string(i);
        paths.push_back(d);
        kx::test::scanDisks(paths);
        const auto parts = kx::test::listedPartitions();
        ASSERT_EQ(parts.size(), 2u) << c.name << ": duplicates of the looped record are dropped";
        EXPECT_EQ(parts[0]->start, (2048 + 64) * kSector) << c.name;
        EXPECT_EQ(parts[1]->start, (6144 + 64) * kSector) << c.name;
        // Number 16 is reserved: the 17th path gets number 17.
        const uint32_t number = c.missingBefore < 16 ? c.missingBefore : c.missingBefore + 1;
        EXPECT_EQ(parts[0]->device_number, number) << c.name;
        // Numbers past the last row have no entry in the table, so reading one would run off its
        // end.
        if (number < KX_GLOB_OFFSET_DEVICES) {
            // The last slot of the row is filled, and with the looping EBR, so the walk went on
            // until the row was full.
            EXPECT_EQ(Get_GlobOffset()[number][KX_GLOB_OFFSET_LINKS - 1], 6144 * kSector) << c.name;
        }
        // The next case expects two records and its own device number, so this disk must not
        // remain listed.
        kx::test::releaseDisks();
    }
}

TEST_F(PartitionMbr, LargeSectorDiskHasNoPartitions)
{
    std::vector<uint8_t> bytes(4 * kMiB);
    const auto mbr = kx::test::mbrSector({{0x0C, 2048, 4096}});
    std::copy(mbr.begin(), mbr.end(), bytes.begin());
    kx::test::MemDevice dev(bytes, 4096);
    // A one-element list built by hand: the node is its own prev and has no next.
    _Device_List node{dev.record(), nullptr, nullptr};
    node.prev = &node;
    Get_Partiton_Data(&node, 0);
    EXPECT_TRUE(kx::test::listedPartitions().empty());
}

TEST_F(PartitionMbr, DiskParTypeTable)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> first;
        int want;
    };
    // The letters E and R in the first two bytes are enough for the answer 1; this sector has no
    // boot signature.
    std::vector<uint8_t> apple(512);
    apple[0] = 'E';
    apple[1] = 'R';
    std::vector<uint8_t> bare(512);
    // The gpt case puts type 0xEE in the second entry, so looking at the first entry alone would
    // wrongly give 0.
    const Case cases[] = {
        {"apple", apple, 1},
        {"gpt", kx::test::mbrSector({{0x07, 1, 1}, {0xEE, 1, 100}}), 2},
        {"dynamic", kx::test::mbrSector({{0x42, 63, 100}}), 3},
        {"mbr", kx::test::mbrSector({{0x07, 2048, 100}}), 0},
        {"nothing", bare, 255},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(64 * 1024);
        std::copy(c.first.begin(), c.first.end(), bytes.begin());
        kx::test::MemDevice dev(bytes);
        int error = 0;
        uint8_t buffer[1024];
        // The answer must be the same with a caller's buffer and with null, and neither call may
        // touch error when the read succeeds.
        EXPECT_EQ(_Is_DiskParType(dev.record(), &error, buffer), c.want) << c.name;
        EXPECT_EQ(_Is_DiskParType(dev.record(), &error, nullptr), c.want) << c.name;
        EXPECT_EQ(error, 0) << c.name;
    }
    // With only 512 bytes on the device the read falls short. The result is 255, as for a disk
    // with no table, so error is what tells the two apart.
    kx::test::MemDevice tiny(std::vector<uint8_t>(512));
    int error = 0;
    EXPECT_EQ(_Is_DiskParType(tiny.record(), &error, nullptr), 255);
    EXPECT_EQ(error, 1) << "a short read";
}

TEST_F(PartitionMbr, FullBootMakesOneEntryTable)
{
    // The 0x5A filler exposes any byte that __Full_Boot fails to overwrite, since the whole sector
    // is compared.
    std::vector<uint8_t> sector(512, 0x5A);
    __Full_Boot(sector.data(), 0x83);
    EXPECT_EQ(sector, kx::test::mbrSector({{0x83, 0, 0xFFFFFFFF}}));
}

TEST_F(PartitionMbr, DfttExtendedPartitions)
{
    KX_REQUIRE_REALDATA(zip, "sleuthkit_test_data/from_brian/1-extend-part.zip");
    KX_REQUIRE_TOOL("unzip");
    ASSERT_EQ(kx::test::run({"unzip", "-q", "-o", zip, "-d", dir.path()}).status, 0);
    const std::string image = dir.file("1-extend-part/ext-part-test-2.dd");
    kx::test::scanDisks({image});
    const auto parts = kx::test::listedPartitions();
    // Every listed partition starts where mmls sees a partition.
    const auto r = kx::test::run({"mmls", "-a", image});
    // Checks one direction only: a partition that mmls shows and the scan misses does not fail
    // here.
    for (const Partiton_Struct* p : parts) {
        const std::string s = std::to_string(p->start / kSector);
        EXPECT_NE(r.out.find(std::string(10 - s.size(), '0') + s), std::string::npos) << s << "\n" << r.out;
    }
    // Needed because the loop above passes without checking anything when the list is empty.
    EXPECT_FALSE(parts.empty()) << r.out;
}

TEST_F(PartitionMbr, WindowsChainOfUnformattedLogicals)
{
    KX_REQUIRE_REALDATA(tgz, "dfir_ntfs/test_data/mbr-win-512.raw.tgz");
    ASSERT_EQ(kx::test::run({"tar", "-xf", tgz, "-C", dir.path()}).status, 0);
    const auto found = kx::test::run({"find", dir.path(), "-name", "*.raw"});
    // Takes the first path found. Without a newline find gives npos, and substr then keeps the
    // whole output.
    const std::string image = found.out.substr(0, found.out.find('\n'));
    ASSERT_FALSE(image.empty());
    kx::test::scanDisks({image});
    // The partitions were never formatted: the chain is walked, nothing is recognised.
    EXPECT_TRUE(kx::test::listedPartitions().empty());
    size_t links = 0;
    // The bound is tested first, so a completely filled row is not read past its end.
    while (links < KX_GLOB_OFFSET_LINKS && Get_GlobOffset()[0][links] != 0)
        ++links;
    EXPECT_EQ(links, 4u) << "one EBR per logical partition, as mmls lists them";
}

}  // namespace
