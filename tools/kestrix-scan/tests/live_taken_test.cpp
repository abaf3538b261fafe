// kestrix-scan sweep and resume --out: a deleted file whose clusters or blocks
// a live file took since (or another deleted file that was deleted later) is
// still written, but told by name with how much of it is taken, and the run
// ends with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kx/ext_fixture.h"
#include "kx/images.h"
#include "kx/ntfs_data_cases.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

constexpr uint64_t kMiB = 1u << 20;
constexpr size_t kOldBytes = 20000;
constexpr size_t kNewBytes = 30000;
// The saved-scan case: a.bin as it was saved, and the file that took its place.
constexpr size_t kSavedBytes = 82380;
constexpr size_t kTakerBytes = 119556;
constexpr const char* kTold = "may hold another file's data: ";

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

using Row = kx::test::OutRow;

// The stderr line that tells path, or empty.
std::string toldLine(const std::string& err, const std::string& path)
{
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("not written whole: " + path + ": " + kTold, 0) == 0)
            return line;
    return {};
}

// The one row whose path ends with the suffix.
std::pair<std::string, Row> rowEndingWith(const std::map<std::string, Row>& rows, const std::string& suffix)
{
    for (const auto& [path, row] : rows)
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            return {path, row};
    return {};
}

class LiveTaken : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kx::test::writeFile(m_dir.file("old"), kx::test::patternBytes(kOldBytes, 71)));
        ASSERT_TRUE(kx::test::writeFile(m_dir.file("new"), m_new));
        ASSERT_TRUE(kx::test::writeFile(m_dir.file("pad"), kx::test::patternBytes(1000, 73)));
    }
    // Sweeps the image with --out; the deleted file ending in suffix must be
    // written with the new file's bytes and told with the expected words.
    void expectTakenFind(const std::string& image, const std::string& suffix, const std::string& words)
    {
        const auto r = run({tool(), "--disks", image, "sweep", "0", "--out", m_dir.file("out")});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto [path, row] = rowEndingWith(kx::test::outRowsByPath(r.out), suffix);
        ASSERT_FALSE(path.empty()) << r.out;
        const std::string line = toldLine(r.err, path);
        EXPECT_NE(line.find(words), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(", 1 not written"), std::string::npos) << r.out;
        // What is there is written all the same (part of it may be the file):
        // its first block is a piece of the new file.
        const auto got = kx::test::readFile(row.written);
        ASSERT_EQ(got.size(), kOldBytes) << row.written;
        constexpr size_t kPiece = 1024;
        EXPECT_NE(std::search(m_new.begin(), m_new.end(), got.begin(), got.begin() + kPiece), m_new.end())
            << "not the bytes that are there now";
    }
    kx::test::TempDir m_dir;
    const std::vector<uint8_t> m_new = kx::test::patternBytes(kNewBytes, 72);
};

// FAT16: X/A.BIN deleted, then B.BIN takes its clusters.
TEST_F(LiveTaken, FatFileWhoseClustersALiveFileTookIsTold)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    const std::string image = m_dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(image, 16 * kMiB, 16));
    ASSERT_EQ(kx::test::mtools("mmd", image, {"::X"}).status, 0);
    ASSERT_EQ(kx::test::mtools("mcopy", image, {m_dir.file("old"), "::X/A.BIN"}).status, 0);
    ASSERT_EQ(kx::test::mtools("mdel", image, {"::X/A.BIN"}).status, 0);
    ASSERT_EQ(kx::test::mtools("mcopy", image, {m_dir.file("new"), "::B.BIN"}).status, 0);
    expectTakenFind(image, ".BIN", "10 of 10 clusters are in use");
}

// ext2: debugfs gives the freed blocks of a.bin (its inode kept) to b.bin.
TEST_F(LiveTaken, ExtFileWhoseBlocksALiveFileTookIsTold)
{
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("debugfs");
    const std::string image = m_dir.file("ext.img");
    ASSERT_TRUE(kx::test::mke2fs(image, "ext2", 8 * kMiB, 1024, 256));
    ASSERT_TRUE(kx::test::debugfsScript(image, {"write " + m_dir.file("pad") + " pad", "write " + m_dir.file("old") +
                                                " a.bin", "rm pad", "rm a.bin", "write " + m_dir.file("new") + " b.bin"}));
    expectTakenFind(image, "LostFile(0)", " blocks are in use");
}

// NTFS: the runs of a.bin are set in $Bitmap again, b.bin's now.
TEST_F(LiveTaken, NtfsFileWhoseClustersALiveFileTookIsTold)
{
    KX_REQUIRE_TOOL("mkntfs");
    const std::string image = m_dir.file("ntfs.img");
    ASSERT_TRUE(kx::test::mkntfs(image, 16 * kMiB));
    ASSERT_EQ(kx::test::ntfsFixture(image, {"add", "/pad", m_dir.file("pad"), "add", "/a.bin", m_dir.file("old")}).status, 0);
    ASSERT_EQ(kx::test::ntfsFixture(image, {"rm", "/pad", "rm", "/a.bin"}).status, 0);
    ASSERT_EQ(kx::test::ntfsFixture(image, {"add", "/b.bin", m_dir.file("new")}).status, 0);
    expectTakenFind(image, "a.bin", "5 of 5 clusters are in use");
}

// A deleted NTFS file written only up to its 7th cluster (a download in
// progress): its 13 clusters lie with the last 7 first on the volume, and a
// later file takes exactly those. They are never read (the data is zeros past
// the initialized size), so nothing of the find is taken, whether the taker is
// live or was deleted after it; and a scan saved before says the same.
TEST(LiveTakenNtfs, ClustersPastTheInitializedSizeAreNeitherTakenNorClaimed)
{
    KX_REQUIRE_TOOL("mkntfs");
    constexpr size_t kCluster = 4096, kClusters = 13, kWrittenClusters = 6, kTakerClusters = kClusters - kWrittenClusters;
    struct Case {
        const char* name;
        bool takerDeleted;
    };
    const Case cases[] = {{"a live file took them", false}, {"a file deleted later took them", true}};
    for (const Case& c : cases) {
        kx::test::TempDir dir;
        const std::string image = dir.file("ntfs.img"), scan = dir.file("vol.scan");
        const auto stored = kx::test::patternBytes(kClusters * kCluster, 91);
        ASSERT_TRUE(kx::test::writeFile(dir.file("d"), stored));
        ASSERT_TRUE(kx::test::writeFile(dir.file("t"), kx::test::patternBytes(kTakerClusters * kCluster, 92)));
        ASSERT_TRUE(kx::test::writeFile(dir.file("p"), kx::test::patternBytes(100, 93)));
        ASSERT_TRUE(kx::test::mkntfs(image, 16 * kMiB)) << c.name;
        // Its last pieces first: they take the first free clusters. A small
        // resident file before it gives the taker a record of its own.
        std::vector<std::string> ops = {"add", "/p.txt", dir.file("p")};
        for (size_t i = kWrittenClusters; i < kClusters; ++i)
            ops.insert(ops.end(), {"piece", "/d.bin", dir.file("d"), std::to_string(i)});
        for (size_t i = 0; i < kWrittenClusters; ++i)
            ops.insert(ops.end(), {"piece", "/d.bin", dir.file("d"), std::to_string(i)});
        ops.insert(ops.end(), {"valid", "/d.bin", std::to_string(kWrittenClusters * kCluster)});
        ASSERT_EQ(kx::test::ntfsFixture(image, ops).status, 0) << c.name;
        ASSERT_EQ(kx::test::ntfsFixture(image, {"rm", "/d.bin", "rm", "/p.txt"}).status, 0) << c.name;
        ASSERT_EQ(kx::test::ntfsFixture(image, {"add", "/t.bin", dir.file("t")}).status, 0) << c.name;
        if (c.takerDeleted) {
            ASSERT_EQ(kx::test::ntfsFixture(image, {"rm", "/t.bin"}).status, 0) << c.name;
        }
        const auto swept = run({tool(), "--disks", image, "sweep", "0", "--out", dir.file("out")});
        EXPECT_EQ(swept.status, 0) << c.name << "\n" << swept.out << swept.err;
        EXPECT_EQ(swept.err, "") << c.name;
        const auto rows = kx::test::outRowsByPath(swept.out);
        ASSERT_TRUE(rows.count("d.bin")) << c.name << "\n" << swept.out;
        EXPECT_TRUE(kx::test::readFile(rows.at("d.bin").written) ==
                    kx::test::validPrefix(stored, kWrittenClusters * kCluster))
            << c.name;
        ASSERT_EQ(run({tool(), "--disks", image, "save", "0", scan}).status, 0) << c.name;
        const auto resumed = run({tool(), "--disks", image, "resume", scan, "--out", dir.file("again")});
        EXPECT_EQ(resumed.status, 0) << c.name << "\n" << resumed.err;
        EXPECT_EQ(resumed.err, "") << c.name;
    }
}

// Two deleted ext files claim the same blocks: a.bin's freed blocks went to
// b.bin, deleted in turn. The inode deleted later holds them; at one time
// both are told.
TEST_F(LiveTaken, ExtFilesClaimingTheSameBlocksTellTheOneDeletedEarlier)
{
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("debugfs");
    struct Case {
        const char* name;
        const char* oldTime;  // a.bin, inode 13
        const char* newTime;  // b.bin, inode 12
        bool oldTold;
        bool newTold;
    };
    const Case cases[] = {
        {"b.bin deleted later", "1000", "2000", true, false},
        {"a.bin deleted later", "3000", "2000", false, true},
        {"one time", "2000", "2000", true, true},
    };
    for (const Case& c : cases) {
        const std::string image = m_dir.file(std::string("claims-") + c.oldTime + "-" + c.newTime + ".img");
        ASSERT_TRUE(kx::test::mke2fs(image, "ext2", 8 * kMiB, 1024, 256)) << c.name;
        ASSERT_TRUE(kx::test::debugfsScript(
            image, {"write " + m_dir.file("pad") + " pad", "write " + m_dir.file("old") + " a.bin", "rm pad", "rm a.bin",
                    "write " + m_dir.file("new") + " b.bin", "rm b.bin", std::string("sif <13> dtime ") + c.oldTime,
                    std::string("sif <12> dtime ") + c.newTime}))
            << c.name;
        const auto r = run({tool(), "--disks", image, "sweep", "0", "--out", m_dir.file(std::string("out-") + c.oldTime)});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
        std::map<uint64_t, std::string> pathBySize;
        for (const auto& [path, row] : kx::test::outRowsByPath(r.out))
            pathBySize[row.size] = path;
        ASSERT_EQ(pathBySize.size(), 2u) << c.name << "\n" << r.out;
        const std::string oldLine = toldLine(r.err, pathBySize[kOldBytes]);
        const std::string newLine = toldLine(r.err, pathBySize[kNewBytes]);
        EXPECT_EQ(!oldLine.empty(), c.oldTold) << c.name << "\n" << r.err;
        EXPECT_EQ(!newLine.empty(), c.newTold) << c.name << "\n" << r.err;
        if (c.oldTold) {
            EXPECT_NE(oldLine.find("claimed by another deleted file"), std::string::npos) << c.name << "\n" << oldLine;
        }
    }
}

// A scan saved while a.bin was deleted and intact, reopened after a new file
// took its record or directory slot and its clusters.
TEST(LiveTakenResume, AFindTakenAfterTheScanWasSavedIsTold)
{
    struct Case {
        const char* name;
        const char* needs;
        const char* suffix;
        const char* words;
    };
    const Case cases[] = {
        {"ntfs", "mkntfs", "a.bin", "its record belongs to a live file again"},
        {"fat", "mcopy", ".BIN", "41 of 41 clusters are in use"},
    };
    for (const Case& c : cases) {
        if (!kx::test::haveTool(c.needs)) {
            ADD_FAILURE() << c.name << ": " << c.needs << " is not installed";
            continue;
        }
        kx::test::TempDir dir;
        const std::string image = dir.file("vol.img"), scan = dir.file("vol.scan");
        const auto saved = kx::test::patternBytes(kSavedBytes, 81), taker = kx::test::patternBytes(kTakerBytes, 82);
        ASSERT_TRUE(kx::test::writeFile(dir.file("a"), saved));
        ASSERT_TRUE(kx::test::writeFile(dir.file("t"), taker));
        const bool ntfs = std::string(c.name) == "ntfs";
        if (ntfs) {
            ASSERT_TRUE(kx::test::mkntfs(image, 16 * kMiB)) << c.name;
            ASSERT_EQ(kx::test::ntfsFixture(image, {"add", "/a.bin", dir.file("a"), "rm", "/a.bin"}).status, 0);
        } else {
            ASSERT_TRUE(kx::test::mkfsFat(image, 16 * kMiB, 16)) << c.name;
            ASSERT_EQ(kx::test::mtools("mcopy", image, {dir.file("a"), "::A.BIN"}).status, 0);
            ASSERT_EQ(kx::test::mtools("mdel", image, {"::A.BIN"}).status, 0);
        }
        const auto s = run({tool(), "--disks", image, "save", "0", scan});
        ASSERT_EQ(s.status, 0) << c.name << "\n" << s.out << s.err;
        // Before the change the reopened find is whole and nothing is said.
        const auto before = run({tool(), "--disks", image, "resume", scan, "--out", dir.file("before")});
        EXPECT_EQ(before.status, 0) << c.name << "\n" << before.out << before.err;
        if (ntfs)
            ASSERT_EQ(kx::test::ntfsFixture(image, {"add", "/new.bin", dir.file("t")}).status, 0);
        else
            ASSERT_EQ(kx::test::mtools("mcopy", image, {dir.file("t"), "::NEW.BIN"}).status, 0);
        const auto r = run({tool(), "--disks", image, "resume", scan, "--out", dir.file("after")});
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
        const auto [path, row] = rowEndingWith(kx::test::outRowsByPath(r.out), c.suffix);
        ASSERT_FALSE(path.empty()) << c.name << "\n" << r.out;
        EXPECT_NE(toldLine(r.err, path).find(c.words), std::string::npos) << c.name << "\n" << r.err;
        // The new file's bytes are what lies there now; they are written, and told.
        const auto got = kx::test::readFile(row.written);
        ASSERT_EQ(got.size(), kSavedBytes) << c.name;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), taker.begin())) << c.name;
    }
}

}  // namespace
