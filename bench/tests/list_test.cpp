// kestrix-scan list against mmls on an MBR disk whose FAT32, NTFS and ext2
// partitions all lie inside an extended partition.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kx/images.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

constexpr uint64_t kSector = 512;

struct Logical {
    const char* kind;  // sfdisk type
    uint64_t start;    // sectors
    uint64_t size;     // sectors
};
// Each logical sits 2048 sectors after the previous one's end (room for its EBR).
const Logical kFat32{"c", 4096, 73728};
// 4096 + 73728 = 77824 ends the FAT32 partition; 2048 more gives 79872. Changing one size means
// shifting every later start and checking that the disk still holds them.
const Logical kNtfs{"7", 79872, 32768};
const Logical kExt2{"83", 114688, 16384};
constexpr uint64_t kDiskSectors = 135168;

// Splits tab-separated output into rows of columns, keeping empty columns so that indexes stay
// fixed.
std::vector<std::vector<std::string>> lines(const std::string& text)
{
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cols;
        std::string col;
        std::istringstream cs(line);
        while (std::getline(cs, col, '\t'))
            cols.push_back(col);
        // getline yields nothing after a final tab, so an empty last column would vanish; the ext2
        // row, whose label is empty, would have five columns instead of six.
        if (!line.empty() && line.back() == '\t')
            cols.push_back("");
        out.push_back(cols);
    }
    return out;
}

// mmls rows of file-system partitions: start sector -> length in sectors.
std::map<uint64_t, uint64_t> mmlsPartitions(const std::string& disk)
{
    std::map<uint64_t, uint64_t> out;
    const auto r = run({"mmls", "-a", disk});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string slot, table;
        uint64_t start = 0, end = 0, length = 0;
        // Titles and column headings don't have three numbers after two words, so they fail to
        // parse and are skipped.
        if (!(ls >> slot >> table >> start >> end >> length))
            continue;
        // The extended container and the partition tables hold no file system; counting them would
        // break the check for three entries.
        if (line.find("Extended") != std::string::npos || line.find("Table") != std::string::npos)
            continue;
        out[start] = length;
    }
    return out;
}

TEST(PartitionList, LogicalFat32NtfsExt2MatchMmls)
{
    KX_REQUIRE_TOOL("sfdisk");
    KX_REQUIRE_TOOL("mmls");
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("mke2fs");
    kx::test::TempDir dir;
    const std::string disk = dir.file("disk.img");
    ASSERT_TRUE(kx::test::makeSparseFile(disk, kDiskSectors * kSector));
    std::ostringstream script;
    // The extended partition is declared first and runs from sector 2048 to the end of the last
    // logical: 114688 + 16384 - 2048 = 129024 sectors.
    script << "label: dos\n"
           << "start=2048, size=" << (kExt2.start + kExt2.size - 2048) << ", type=5\n";
    for (const Logical& l : {kFat32, kNtfs, kExt2})
        script << "start=" << l.start << ", size=" << l.size << ", type=" << l.kind << "\n";
    ASSERT_TRUE(kx::test::sfdisk(disk, script.str()));
    ASSERT_TRUE(kx::test::mkfsFat(dir.file("fat.img"), kFat32.size * kSector, 32, "KXFAT32", 1));
    ASSERT_TRUE(kx::test::mkntfs(dir.file("ntfs.img"), kNtfs.size * kSector, 4096, "KXNTFS"));
    ASSERT_TRUE(kx::test::mke2fs(dir.file("ext.img"), "ext2", kExt2.size * kSector, 1024, 256, {}, "KXEXT"));
    // Each image is as large as its partition and is copied in after partitioning, at the start
    // sector turned into a byte offset.
    ASSERT_TRUE(kx::test::embed(disk, kFat32.start * kSector, dir.file("fat.img")));
    ASSERT_TRUE(kx::test::embed(disk, kNtfs.start * kSector, dir.file("ntfs.img")));
    ASSERT_TRUE(kx::test::embed(disk, kExt2.start * kSector, dir.file("ext.img")));

    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", disk, "list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    const auto peer = mmlsPartitions(disk);
    ASSERT_EQ(peer.size(), 3u);

    struct Want {
        const char* type;
        const char* name;
        const char* label;
    };
    // NTFS is expected with an empty name, and ext2 with an empty label although its image is made
    // with KXEXT.
    const Want want[] = {{"3", "FAT32", "KXFAT32"}, {"4", "", "KXNTFS"}, {"6", "EXT2", ""}};
    // The map is ordered by start sector, so its entries pair with the tool's rows in disk order;
    // both counts were checked above.
    auto it = peer.begin();
    for (size_t i = 0; i < rows.size(); ++i, ++it) {
        ASSERT_EQ(rows[i].size(), 6u) << r.out;
        EXPECT_EQ(rows[i][0], std::to_string(i));
        EXPECT_EQ(rows[i][1], want[i].type) << "row " << i;
        EXPECT_EQ(rows[i][2], want[i].name) << "row " << i;
        // mmls counts sectors and the tool prints bytes: FAT32 starts at 4096 * 512 = 2097152.
        EXPECT_EQ(rows[i][3], std::to_string(it->first * kSector)) << "row " << i;
        EXPECT_EQ(rows[i][4], std::to_string(it->second * kSector)) << "row " << i;
        EXPECT_EQ(rows[i][5], want[i].label) << "row " << i;
    }
}

TEST(PartitionList, RejectsArguments)
{
    kx::test::TempDir dir;
    // A valid disk is given so that the extra argument is the only thing left to reject.
    ASSERT_TRUE(kx::test::makeSparseFile(dir.file("disk.img"), 1 << 20));
    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", dir.file("disk.img"), "list", "extra"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
}

}  // namespace
