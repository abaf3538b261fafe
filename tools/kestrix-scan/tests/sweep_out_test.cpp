// kestrix-scan sweep --out: every find is written with its bytes or told on
// stderr; names that do not fit the host, collide or meet a link still give
// a file; bad input is refused aloud.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kx/images.h"
#include "kx/ntfs_cases.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

std::vector<std::string> lines(const std::string& text)
{
    return kx::test::textLines(text);
}

// "<size>\t<path>\t<written>" rows by path.
std::map<std::string, std::string> writtenByPath(const std::string& out)
{
    // Rows are keyed by the second field, and the third runs to the end of the line:
    // "70000\tgone.bin\t/t/out/gone.bin" gives rows["gone.bin"] = "/t/out/gone.bin". If one path
    // is printed twice, the later row replaces the earlier.
    std::map<std::string, std::string> rows;
    for (const auto& line : lines(out)) {
        const size_t a = line.find('\t');
        // With no first tab, b stays npos too, so the single test below drops lines with fewer
        // than two tabs, such as a closing summary without them.
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b != std::string::npos)
            rows[line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return rows;
}

// GoogleTest builds a new fixture object for each test, so a test may add files to the image or
// truncate it without disturbing the others.
class SweepOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        KX_REQUIRE_TOOL("mkntfs");
        m_img = kx::test::makeNtfsPathCases(m_dir.file("cases.img"), m_dir.path());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use m_img
        // without checking it again.
        ASSERT_TRUE(m_img.error.empty()) << m_img.error;
    }
    kx::test::TempDir m_dir;
    kx::test::NtfsCaseImage m_img;
};

TEST_F(SweepOut, ReusedParentAndExtensionNamesWriteEveryFileWhole)
{
    const std::string out = m_dir.file("out");
    const auto r = run({tool(), "--disks", m_img.path, "sweep", "0", "--out", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const auto rows = writtenByPath(r.out);
    for (const auto& [path, bytes] : m_img.deleted) {
        // This has to be fatal: rows.at() below throws when the path is absent.
        ASSERT_EQ(rows.count(path), 1u) << path << "\n" << r.out;
        // The written path must equal the listed one under the output folder, so a numbered or
        // shortened name fails here even if its bytes are right.
        EXPECT_EQ(rows.at(path), out + "/" + path);
        EXPECT_EQ(kx::test::readFile(out + "/" + path), bytes) << path;
    }
    EXPECT_EQ(lines(r.out).back().find(" not written"), std::string::npos);
}

TEST_F(SweepOut, LongNamesCollisionsAndLinksLoseNothing)
{
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "\xE4\xB8\xAD";
    // 100 characters of 3 bytes plus ".txt" make 304 bytes. NTFS counts UTF-16 units, so the name
    // is 104 of its permitted 255, while common Linux file systems stop at 255 bytes. The name is
    // therefore valid in the image but cannot be created unchanged in the output folder.
    const std::string longName = cjk + ".txt";
    // The three sizes differ, so contents swapped between files cannot pass the comparisons below.
    const auto a = kx::test::patternBytes(3000, 21), b = kx::test::patternBytes(4000, 22),
               c = kx::test::patternBytes(5000, 23);
    kx::test::writeFile(m_dir.file("a"), a);
    kx::test::writeFile(m_dir.file("b"), b);
    kx::test::writeFile(m_dir.file("c"), c);
    // A deleted folder and a deleted file of one name, a name of 300 UTF-8 bytes.
    const std::string image = m_dir.file("names.img");
    ASSERT_TRUE(kx::test::mkntfs(image, 8u << 20, 4096, "KxNames"));
    // The order matters: the folder is emptied and removed first, which frees the name "/dup" for
    // the file that is added and removed after it.
    const auto fx = kx::test::ntfsFixture(image, {"mkdir", "/dup", "add", "/dup/in.bin", m_dir.file("a"), "add",
                                                  "/" + longName, m_dir.file("b"), "rm", "/dup/in.bin", "rm", "/dup",
                                                  "add", "/dup", m_dir.file("c"), "rm", "/dup", "rm", "/" + longName});
    ASSERT_EQ(fx.status, 0) << fx.err;
    // The user's link inside the output folder is never written through.
    const std::string out = m_dir.file("out"), elsewhere = m_dir.file("elsewhere");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    // The link occupies "dup" before the sweep starts, so the recovered folder and file both need
    // another name: "dup (2)" and "dup (3)".
    ASSERT_EQ(symlink(elsewhere.c_str(), (out + "/dup").c_str()), 0);

    const auto r = run({tool(), "--disks", image, "sweep", "0", "--out", out});
    // Changed names alone must not turn the exit status into a failure.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = writtenByPath(r.out);
    ASSERT_EQ(rows.count("dup/in.bin"), 1u) << r.out;
    ASSERT_EQ(rows.count("dup"), 1u) << r.out;
    ASSERT_EQ(rows.count(longName), 1u) << r.out;
    EXPECT_EQ(rows.at("dup/in.bin"), out + "/dup (2)/in.bin");
    EXPECT_EQ(kx::test::readFile(rows.at("dup/in.bin")), a);
    EXPECT_EQ(rows.at("dup"), out + "/dup (3)");
    EXPECT_EQ(kx::test::readFile(rows.at("dup")), c);
    EXPECT_EQ(kx::test::readFile(rows.at(longName)), b);
    // Only the extension is pinned; how the rest of the name is shortened is left open.
    EXPECT_EQ(rows.at(longName).substr(rows.at(longName).size() - 4), ".txt");
    struct stat st {};
    // lstat also succeeds on a dangling link, so its failure shows that no entry of this name was
    // made behind the link.
    EXPECT_NE(lstat((elsewhere + "/in.bin").c_str(), &st), 0);
}

TEST_F(SweepOut, UnreadableBlocksAreToldAndFailTheRun)
{
    // Cutting the image's tail leaves the volume listed but the end of the
    // space beyond reach: a big deleted file there cannot be read whole.
    const auto big = kx::test::patternBytes(5u << 20, 31);
    kx::test::writeFile(m_dir.file("big"), big);
    // The file is added and removed while the image is still complete; the cut comes afterwards.
    ASSERT_EQ(kx::test::ntfsFixture(m_img.path, {"add", "/big.bin", m_dir.file("big"), "rm", "/big.bin"}).status, 0);
    ASSERT_EQ(truncate(m_img.path.c_str(), 7u << 20), 0);
    const std::string out = m_dir.file("out");
    const auto r = run({tool(), "--disks", m_img.path, "sweep", "0", "--out", out});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("not written whole: big.bin: read failed"), std::string::npos) << r.err;
    const auto all = lines(r.out);
    ASSERT_FALSE(all.empty());
    // big.bin took the clusters of the two files deleted before it: they are told as well.
    EXPECT_NE(all.back().find(", 3 not written"), std::string::npos) << all.back() << r.err;
    EXPECT_NE(r.err.find("not written whole: e/h: may hold another file's data"), std::string::npos) << r.err;
    // What could be read is there, the rest is zeros, the size is kept.
    const auto got = kx::test::readFile(out + "/big.bin");
    // The size check must be fatal, as the comparison below reads 4096 bytes from got and would
    // run past the end of a shorter result.
    ASSERT_EQ(got.size(), big.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4096, big.begin()));
}

// Two exit codes are kept apart: 1 when a disk cannot be opened, 2 with the usage text when the
// arguments are wrong.
TEST(KestrixScanInput, BadInputIsRefusedAloud)
{
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::writeFile(dir.file("empty.img"), std::string()));
    ASSERT_TRUE(kx::test::makeSparseFile(dir.file("disk.img"), 1 << 20));
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // In disks a colon separates several images. The last case pairs a good image with a missing
    // one: the run must still fail and name the missing one.
    struct Case {
        std::string disks;
        std::string why;
    } cases[] = {
        {dir.file("missing.img"), "No such file"},
        {dir.file("empty.img"), "empty"},
        {dir.path(), "folder"},
        {dir.file("fifo"), "not a disk image"},
        {dir.file("disk.img") + ":" + dir.file("missing.img"), "missing.img"},
    };
    for (const Case& c : cases) {
        const auto r = run({tool(), "--disks", c.disks, "devices"});
        EXPECT_EQ(r.status, 1) << c.disks;
        EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
    // The numbers must be plain digits in range: a sign is refused even in "+0", and the 23-digit
    // value exceeds 64 bits, whose unsigned maximum has 20 digits.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"sweep", "-1"}, {"sweep", "+0"}, {"sweep", "99999999999999999999999"}, {"sweep", "0", "--bogus"}, {"sweep", "0", "--out", ""},
             {"raw"}, {"lost", "-1"}, {"list", "extra"}}) {
        // The disk argument is one that exists, so status 2 can only be due to the arguments
        // appended to it.
        std::vector<std::string> argv = {tool(), "--disks", dir.file("disk.img")};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = run(argv);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
    }
}

TEST_F(SweepOut, OutputNamingAFileIsRefused)
{
    ASSERT_TRUE(kx::test::writeFile(m_dir.file("taken"), std::string("mine")));
    const auto r = run({tool(), "--disks", m_img.path, "sweep", "0", "--out", m_dir.file("taken")});
    // The command line is well formed, so this is a failure of the run with status 1, not a usage
    // error with 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("taken"), std::string::npos) << r.err;
    // Refusing is not enough: the existing file must keep its content.
    EXPECT_EQ(kx::test::readFile(m_dir.file("taken")), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
}

}  // namespace

namespace {

// An ext2 volume on a standard Linux GPT disk is listed and swept, and its
// deleted file is written whole.
TEST(SweepOutExt, LinuxGptVolumeIsListedAndSwept)
{
    KX_REQUIRE_TOOL("sgdisk");
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("debugfs");
    kx::test::TempDir dir;
    const std::string disk = dir.file("disk.img"), fs = dir.file("ext.img"), tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    // 70000 bytes take 18 blocks even at 4096 bytes each. An ext2 inode points directly to 12, so
    // whole recovery also depends on an indirect block.
    const auto bytes = kx::test::patternBytes(70000, 41);
    // The file must be in the tree before mke2fs runs, since the volume is filled from that
    // folder.
    ASSERT_TRUE(kx::test::writeFile(tree + "/gone.bin", bytes));
    ASSERT_TRUE(kx::test::makeSparseFile(disk, 16u << 20));
    ASSERT_TRUE(kx::test::sgdisk(disk, {"-n", "1:2048:+8M", "-t", "1:8300"}));
    ASSERT_TRUE(kx::test::mke2fs(fs, "ext2", 8u << 20, 1024, 256, tree));
    ASSERT_EQ(kx::test::debugfs(fs, "rm /gone.bin", true).status, 0);
    // The offset must match the partition's first sector given to sgdisk: 2048 sectors of 512
    // bytes are 1048576.
    ASSERT_TRUE(kx::test::embed(disk, 2048 * 512, fs));
    const auto listed = run({tool(), "--disks", disk, "list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_EQ(lines(listed.out).size(), 1u) << listed.out;
    // rfind with position 0 is a prefix test, so later columns may vary. The last two numbers are
    // the partition's start, 2048 * 512, and its size, 8 MiB.
    EXPECT_EQ(lines(listed.out)[0].rfind("0\t6\tEXT2\t1048576\t8388608", 0), 0u) << listed.out;
    const std::string out = dir.file("out");
    const auto r = run({tool(), "--disks", disk, "sweep", "0", "--out", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = writtenByPath(r.out);
    // Exactly one row is required, which also makes rows.begin() valid below.
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(kx::test::readFile(rows.begin()->second), bytes);
}

}  // namespace
