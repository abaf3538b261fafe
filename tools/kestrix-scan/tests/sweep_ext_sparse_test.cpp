// kestrix-scan sweep over ext volumes holding deleted sparse files larger than
// the volume itself: the file is found and written byte for byte (holes as
// zeros), and a deleted inode refused as damaged is counted on stderr (named
// with --verbose) instead of vanishing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kx/ext_fixture.h"
#include "kx/images.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint32_t kBlockSize = 4096;

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

// "<size>\t<path>[\t<written>]" rows: the find lines of a sweep's output.
struct Row {
    uint64_t size = 0;
    std::string path;
    std::string written;
};

std::vector<Row> findRows(const std::string& out)
{
    std::vector<Row> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        if (a == std::string::npos)
            continue;
        const size_t b = line.find('\t', a + 1);
        Row r;
        r.size = std::stoull(line.substr(0, a));
        r.path = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (b != std::string::npos)
            r.written = line.substr(b + 1);
        rows.push_back(r);
    }
    return rows;
}

struct Case {
    const char* name;
    const char* type;       // mke2fs -t
    uint64_t volumeBytes;
    uint64_t fileBytes;     // the sparse file's size
    uint64_t dataBlock;     // where its only data lies
    uint32_t dataBytes;
    bool copy;              // written with --out (a dense copy of the whole size)
};

// A fresh volume with a sparse host file written in by debugfs and removed
// again; gives the bytes the deleted file holds (empty when a tool failed).
std::vector<uint8_t> makeVolume(const kx::test::TempDir& dir, const Case& c, const std::string& image)
{
    const auto mk = run({"mke2fs", "-q", "-F", "-t", c.type, "-b", std::to_string(kBlockSize), "-N", "256", image,
                         std::to_string(c.volumeBytes / kMiB) + "M"});
    if (mk.status != 0)
        return {};
    const std::string host = dir.file(std::string(c.name) + ".host");
    const auto data = kx::test::patternBytes(c.dataBytes, 52);
    if (!kx::test::makeSparseFile(host, c.fileBytes) || !kx::test::patchFile(host, c.dataBlock * kBlockSize, data))
        return {};
    if (kx::test::debugfs(image, "write " + host + " sparse.bin", true).status != 0 ||
        kx::test::debugfs(image, "rm sparse.bin", true).status != 0)
        return {};
    std::vector<uint8_t> whole;
    if (c.copy) {
        whole.assign(c.fileBytes, 0);
        std::copy(data.begin(), data.end(), whole.begin() + long(c.dataBlock * kBlockSize));
    } else {
        whole = data;  // only the size is checked
    }
    return whole;
}

TEST(SweepExtSparse, FilesLargerThanTheirVolumeAreWrittenWhole)
{
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("debugfs");
    const Case cases[] = {
        {"ext2-100MiB-on-64MiB", "ext2", 64 * kMiB, 100 * kMiB, 23040, 100000, true},
        {"ext4-100MiB-on-64MiB", "ext4", 64 * kMiB, 100 * kMiB, 23040, 100000, true},
        // Found with its size; not copied (a dense 5 GB output).
        {"ext2-5GB-on-6GiB", "ext2", 6144 * kMiB, 5000000000, 1171875, 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::test::TempDir dir;
        const std::string image = dir.file("vol.img");
        const auto expected = makeVolume(dir, c, image);
        ASSERT_FALSE(expected.empty()) << c.name << ": the volume could not be made";
        // The peer reads the same bytes where it reads the layout.
        if (c.copy && std::string(c.type) == "ext2" && kx::test::haveTool("icat")) {
            const auto icat = run({"icat", "-r", image, "12"});
            ASSERT_EQ(icat.out.size(), expected.size()) << c.name;
            const auto diff = std::mismatch(expected.begin(), expected.end(), icat.out.begin(),
                                            [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
            ASSERT_TRUE(diff.first == expected.end()) << c.name << ": the peer differs at byte "
                                                      << (diff.first - expected.begin());
        }
        const std::string out = dir.file("out");
        std::vector<std::string> argv = {tool(), "--disks", image, "sweep", "0"};
        if (c.copy)
            argv.insert(argv.end(), {"--out", out});
        const auto r = run(argv);
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        const auto rows = findRows(r.out);
        ASSERT_EQ(rows.size(), 1u) << c.name << ": the sparse file is not the one find\n" << r.out;
        EXPECT_EQ(rows[0].size, c.fileBytes) << c.name;
        if (c.copy) {
            EXPECT_TRUE(kx::test::readFile(rows[0].written) == expected) << c.name << ": " << rows[0].written
                                                                         << " differs from the deleted file";
        }
    }
}

TEST(SweepExtSparse, RefusedDeletedInodesAreCountedAndNamedWithVerbose)
{
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("debugfs");
    kx::test::TempDir dir;
    const std::string image = dir.file("vol.img");
    ASSERT_TRUE(kx::test::mke2fs(image, "ext2", 8 * kMiB, kBlockSize, 256));
    ASSERT_TRUE(kx::test::writeFile(dir.file("a"), kx::test::patternBytes(9000, 1)));
    ASSERT_TRUE(kx::test::writeFile(dir.file("b"), kx::test::patternBytes(7000, 2)));
    // Inode 13's size after deletion is 2^50 bytes: more than its pointers can address.
    ASSERT_TRUE(kx::test::debugfsScript(image, {"write " + dir.file("a") + " a.bin", "write " + dir.file("b") + " b.bin",
                                                "rm a.bin", "rm b.bin", "sif <13> size 0x4000000000000"}));
    const auto quiet = run({tool(), "--disks", image, "sweep", "0"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(findRows(quiet.out).size(), 1u) << quiet.out;
    EXPECT_NE(quiet.err.find("1 deleted inodes refused as damaged"), std::string::npos) << quiet.err;
    const auto verbose = run({tool(), "--verbose", "--disks", image, "sweep", "0"});
    EXPECT_NE(verbose.err.find("deleted inode 13 (1125899906842624 bytes) refused: its size needs more blocks than "
                               "its block map can address"),
              std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("1 deleted inodes refused as damaged"), std::string::npos) << verbose.err;
}

// The first physical block of a file, as debugfs maps it; 0 when it cannot.
uint32_t firstBlock(const std::string& image, const std::string& name)
{
    const auto r = kx::test::debugfs(image, "bmap " + name + " 0");
    return r.status == 0 ? static_cast<uint32_t>(std::strtoul(r.out.c_str(), nullptr, 10)) : 0;
}

// A 1 KiB block whose pointers all name one block.
std::vector<uint8_t> pointersTo(uint32_t block)
{
    std::vector<uint8_t> out(1024);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(block >> (8 * (i % 4)));
    return out;
}

// A deleted inode whose cross-linked pointer blocks map more blocks than the
// volume holds: it is refused as damaged (or named, never written silently).
TEST(SweepExtSparse, AnInodeMappingMoreBlocksThanItsVolumeHoldsIsRefused)
{
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("debugfs");
    kx::test::TempDir dir;
    const std::string image = dir.file("vol.img");
    constexpr uint64_t kVolumeBlocks = 4096;
    ASSERT_TRUE(kx::test::mke2fs(image, "ext2", kVolumeBlocks * 1024, 1024, 256));
    ASSERT_TRUE(kx::test::writeFile(dir.file("a"), kx::test::patternBytes(12 * 1024, 3)));
    ASSERT_TRUE(kx::test::debugfsScript(image, {"write " + dir.file("a") + " a.bin"}));
    const uint32_t data = firstBlock(image, "a.bin");
    ASSERT_NE(data, 0u);
    // p.bin: 256 pointers to a.bin's first block; q.bin: 256 pointers to p.bin's block.
    ASSERT_TRUE(kx::test::writeFile(dir.file("p"), pointersTo(data)));
    ASSERT_TRUE(kx::test::debugfsScript(image, {"write " + dir.file("p") + " p.bin"}));
    const uint32_t single = firstBlock(image, "p.bin");
    ASSERT_TRUE(kx::test::writeFile(dir.file("q"), pointersTo(single)));
    ASSERT_TRUE(kx::test::debugfsScript(image, {"write " + dir.file("q") + " q.bin"}));
    const uint32_t dbl = firstBlock(image, "q.bin");
    ASSERT_NE(single, 0u);
    ASSERT_NE(dbl, 0u);
    // 12 direct, 256 single and 256 x 256 double indirect blocks: 16 times the volume.
    const uint64_t claimed = (12 + 256 + 256 * 256) * uint64_t{1024};
    ASSERT_TRUE(kx::test::debugfsScript(image, {"rm a.bin", "sif <12> block[IND] " + std::to_string(single),
                                                "sif <12> block[DIND] " + std::to_string(dbl),
                                                "sif <12> size " + std::to_string(claimed)}));
    const auto r = run({tool(), "--verbose", "--disks", image, "sweep", "0", "--out", dir.file("out")});
    bool listed = false;
    for (const Row& row : findRows(r.out))
        if (row.size == claimed) {
            listed = true;
            EXPECT_EQ(r.status, 1) << "written without a word: " << row.path << "\n" << r.err;
            EXPECT_NE(r.err.find(row.path), std::string::npos) << r.err;
        }
    if (!listed) {
        EXPECT_NE(r.err.find("deleted inode 12 (" + std::to_string(claimed) + " bytes) refused"), std::string::npos)
            << r.out << r.err;
        EXPECT_NE(r.err.find("1 deleted inodes refused as damaged"), std::string::npos) << r.err;
    }
}

}  // namespace
