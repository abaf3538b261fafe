// kestrix-scan format --out: a FAT32 and an NTFS volume quick-formatted over
// their files give those files back, each written with its exact bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kx/images.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

struct Planted {
    std::string path;  // below the old root
    std::vector<uint8_t> bytes;
};

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Written files by their path below the output folder, lower-cased (old 8.3
// names lost their case flags with the format).
std::map<std::string, std::string> writtenByPath(const std::string& out)
{
    std::map<std::string, std::string> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b != std::string::npos)
            rows[lower(line.substr(a + 1, b - a - 1))] = line.substr(b + 1);
    }
    return rows;
}

// The row whose path ends with the planted path below its first folder.
std::string writtenFor(const std::map<std::string, std::string>& rows, const std::string& planted)
{
    const std::string leaf = lower(planted.substr(planted.find('/')));
    for (const auto& [path, written] : rows)
        if (path.size() >= leaf.size() && path.compare(path.size() - leaf.size(), leaf.size(), leaf) == 0)
            return written;
    return {};
}

const std::vector<Planted>& planted()
{
    static const std::vector<Planted> files = {{"docs/report.txt", kx::test::patternBytes(5000, 1)},
                                               {"docs/deep/large.bin", kx::test::patternBytes(200000, 2)},
                                               {"pics/photo.jpg", kx::test::patternBytes(40000, 3)}};
    return files;
}

void checkWritten(const kx::test::RunResult& r)
{
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("found "), std::string::npos) << r.out;
    const auto rows = writtenByPath(r.out);
    for (const Planted& p : planted()) {
        const std::string written = writtenFor(rows, p.path);
        ASSERT_FALSE(written.empty()) << p.path << "\n" << r.out;
        EXPECT_EQ(kx::test::readFile(written), p.bytes) << p.path;
    }
}

TEST(KestrixScanFormat, QuickFormattedFat32GivesBackItsFiles)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat32.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 300u << 20, 32, "", 8));
    for (const char* folder : {"::/docs", "::/docs/deep", "::/pics"})
        ASSERT_EQ(kx::test::mtools("mmd", img, {folder}).status, 0);
    for (const Planted& p : planted()) {
        ASSERT_TRUE(kx::test::writeFile(dir.file("src"), p.bytes));
        ASSERT_EQ(kx::test::mtools("mcopy", img, {dir.file("src"), "::/" + p.path}).status, 0);
    }
    ASSERT_EQ(run({"mkfs.fat", "-F", "32", "-s", "8", img}).status, 0);
    checkWritten(run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")}));
}

TEST(KestrixScanFormat, QuickFormattedNtfsGivesBackItsFiles)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string img = dir.file("ntfs.img");
    ASSERT_TRUE(kx::test::mkntfs(img, 64u << 20, 4096));
    std::vector<std::string> ops = {"mkdir", "/docs", "mkdir", "/docs/deep", "mkdir", "/pics"};
    for (size_t i = 0; i < planted().size(); ++i) {
        const std::string src = dir.file("src" + std::to_string(i));
        ASSERT_TRUE(kx::test::writeFile(src, planted()[i].bytes));
        ops.insert(ops.end(), {"add", "/" + planted()[i].path, src});
    }
    ASSERT_EQ(kx::test::ntfsFixture(img, ops).status, 0);
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    checkWritten(run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")}));
}

}  // namespace
