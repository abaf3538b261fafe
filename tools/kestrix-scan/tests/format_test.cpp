// kestrix-scan format --out: a FAT32 and an NTFS volume quick-formatted over
// their files give those files back, each written with its exact bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kx/images.h"
#include "kx/ntfs_data_cases.h"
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

// Files written only in part before the format: what was written, then
// zeros, never the bytes their clusters hold past the initialized size.
TEST(KestrixScanFormat, NtfsFilesWrittenInPartGiveZerosPastWhatWasWritten)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string img = dir.file("ntfs.img");
    ASSERT_TRUE(kx::test::mkntfs(img, 64u << 20, 4096));
    struct Part {
        std::string path;
        std::vector<uint8_t> stored;
        uint64_t valid;
    };
    const Part parts[] = {{"docs/ten.bin", kx::test::patternBytes(100000, 80), 10000},
                          {"docs/none.bin", kx::test::patternBytes(42595, 81), 0}};
    std::vector<std::string> ops = {"mkdir", "/docs"};
    for (const Part& p : parts) {
        const std::string src = dir.file(p.path.substr(p.path.find('/') + 1));
        ASSERT_TRUE(kx::test::writeFile(src, p.stored));
        ops.insert(ops.end(), {"add", "/" + p.path, src, "valid", "/" + p.path, std::to_string(p.valid)});
    }
    ASSERT_EQ(kx::test::ntfsFixture(img, ops).status, 0);
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = writtenByPath(r.out);
    for (const Part& p : parts) {
        const std::string written = writtenFor(rows, p.path);
        ASSERT_FALSE(written.empty()) << p.path << "\n" << r.out;
        EXPECT_TRUE(kx::test::readFile(written) == kx::test::validPrefix(p.stored, p.valid)) << p.path;
    }
}

// One volume of the table below: files planted under one cluster size, the
// volume quick-formatted again under another.
struct ReformatCase {
    int before;
    int after;
    bool mayBeWrittenOver;  // the new volume's own files may take the old data's clusters
};

std::vector<Planted> randomFiles()
{
    return {{"docs/a.bin", kx::test::patternBytes(5000, 11)},
            {"docs/deep/b.bin", kx::test::patternBytes(20000, 12)},
            {"pics/c.bin", kx::test::patternBytes(70000, 13)}};
}

std::string reformattedNtfs(kx::test::TempDir& dir, const std::vector<Planted>& files, int before, int after)
{
    const std::string img = dir.file("ntfs" + std::to_string(before) + "-" + std::to_string(after) + ".img");
    EXPECT_TRUE(kx::test::mkntfs(img, 64u << 20, before));
    std::vector<std::string> ops = {"mkdir", "/docs", "mkdir", "/docs/deep", "mkdir", "/pics"};
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string src = dir.file("src" + std::to_string(i));
        EXPECT_TRUE(kx::test::writeFile(src, files[i].bytes));
        ops.insert(ops.end(), {"add", "/" + files[i].path, src});
    }
    EXPECT_EQ(kx::test::ntfsFixture(img, ops).status, 0);
    EXPECT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", std::to_string(after), img}).status, 0);
    return img;
}

TEST(KestrixScanFormat, NtfsReformattedWithAnotherClusterSizeNeverGivesWrongBytes)
{
    KX_REQUIRE_TOOL("mkntfs");
    const ReformatCase cases[] = {{1024, 4096, false}, {512, 4096, false}, {4096, 4096, false}, {4096, 1024, true}};
    for (const ReformatCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
        kx::test::TempDir dir;
        const std::vector<Planted> files = randomFiles();
        const std::string img = reformattedNtfs(dir, files, c.before, c.after);
        const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")});
        EXPECT_EQ(r.out.find("\t$"), std::string::npos) << r.out;
        const auto rows = writtenByPath(r.out);
        for (const Planted& p : files) {
            const auto row = rows.find(p.path);
            ASSERT_NE(row, rows.end()) << p.path << "\n" << r.out;
            // Bytes the new volume wrote over are told, never handed back as the file's.
            if (c.mayBeWrittenOver && r.err.find("not written whole: " + p.path + ":") != std::string::npos)
                continue;
            EXPECT_EQ(kx::test::readFile(row->second), p.bytes) << p.path << "\n" << r.err;
        }
        if (!c.mayBeWrittenOver) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        }
    }
}

// A record whose runs agree with no cluster size is told, and nothing is written for it.
TEST(KestrixScanFormat, NtfsRecordWithoutAGeometryIsToldNotWritten)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::vector<Planted> files = randomFiles();
    const std::string img = reformattedNtfs(dir, files, 1024, 4096);
    std::vector<uint8_t> bytes = kx::test::readFile(img);
    const std::u16string name = u"a.bin";
    const std::string utf16(reinterpret_cast<const char*>(name.data()), name.size() * 2);
    bool patched = false;
    for (size_t at = 0; at + 1024 <= bytes.size() && !patched; at += 512) {
        if (std::memcmp(&bytes[at], "FILE", 4) != 0)
            continue;
        const std::string record(reinterpret_cast<const char*>(&bytes[at]), 1024);
        if (record.find(utf16) == std::string::npos)
            continue;
        // The unnamed data attribute: its allocated size (at 40) no longer fits its runs.
        for (size_t a = bytes[at + 0x14]; a + 48 < 1024;) {
            const uint32_t type = bytes[at + a] | bytes[at + a + 1] << 8;
            const uint32_t len = bytes[at + a + 4] | bytes[at + a + 5] << 8;
            if (type == 0xFFFF || len == 0)
                break;
            if (type == 0x80 && bytes[at + a + 8] == 1) {
                bytes[at + a + 40] += 0x40;
                patched = true;
                break;
            }
            a += len;
        }
    }
    ASSERT_TRUE(patched);
    ASSERT_TRUE(kx::test::writeFile(img, bytes));
    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("not written: docs/a.bin: "), std::string::npos) << r.err;
    const auto rows = writtenByPath(r.out);
    ASSERT_TRUE(rows.count("docs/a.bin")) << r.out;
    EXPECT_EQ(rows.at("docs/a.bin"), "-");
    EXPECT_EQ(kx::test::readFile(rows.at("docs/deep/b.bin")), files[1].bytes);
}

// A volume never formatted over has no lost records: its live system files are not listed.
TEST(KestrixScanFormat, LiveNtfsListsNoneOfItsLiveRecords)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string img = dir.file("live.img");
    ASSERT_TRUE(kx::test::mkntfs(img, 32u << 20, 4096));
    ASSERT_TRUE(kx::test::writeFile(dir.file("src"), kx::test::patternBytes(3000, 5)));
    ASSERT_EQ(kx::test::ntfsFixture(img, {"mkdir", "/a", "add", "/a/f.bin", dir.file("src")}).status, 0);
    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("$"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("f.bin"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found 0 files"), std::string::npos) << r.out;
}

// Every file written with its exact bytes, found below any old folder tree.
void expectFiles(const kx::test::RunResult& r, const std::vector<Planted>& files)
{
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = writtenByPath(r.out);
    for (const Planted& p : files) {
        const std::string written = writtenFor(rows, p.path);
        ASSERT_FALSE(written.empty()) << p.path << "\n" << r.out;
        EXPECT_EQ(kx::test::readFile(written), p.bytes) << p.path;
    }
}

void plantFat(kx::test::TempDir& dir, const std::string& img, const std::vector<std::string>& folders,
              const std::vector<Planted>& files)
{
    for (const std::string& folder : folders)
        ASSERT_EQ(kx::test::mtools("mmd", img, {"::/" + folder}).status, 0);
    for (const Planted& p : files) {
        ASSERT_TRUE(kx::test::writeFile(dir.file("src"), p.bytes));
        ASSERT_EQ(kx::test::mtools("mcopy", img, {dir.file("src"), "::/" + p.path}).status, 0);
    }
}

std::vector<Planted> manyFiles(size_t n)
{
    std::vector<Planted> files;
    for (size_t i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "docs/F%03zu.BIN", i);
        files.push_back({name, kx::test::patternBytes(700 + i * 13, static_cast<uint32_t>(i + 1))});
    }
    return files;
}

// One sector per cluster, one old folder of 150 files over many clusters.
TEST(KestrixScanFormat, FatWithOneSectorClustersAndALoneFolderGivesEveryFile)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 16u << 20, 16, "", 1));
    const std::vector<Planted> files = manyFiles(150);
    plantFat(dir, img, {"docs"}, files);
    ASSERT_EQ(run({"mkfs.fat", "-F", "16", "-s", "1", img}).status, 0);
    expectFiles(run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")}),
                files);
}

// One-sector clusters re-formatted with two-sector ones: the old geometry is
// voted from the old folders, not taken from the new volume.
TEST(KestrixScanFormat, Fat16WithOneSectorClustersReformattedWithTwoGivesEveryFile)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 32u << 20, 16, "", 1));
    std::vector<Planted> files = planted();
    files.push_back({"pics/more/note.txt", kx::test::patternBytes(1500, 4)});
    files.push_back({"misc/tiny.bin", kx::test::patternBytes(300, 5)});
    plantFat(dir, img, {"docs", "docs/deep", "pics", "pics/more", "misc"}, files);
    ASSERT_EQ(run({"mkfs.fat", "-F", "16", "-s", "2", img}).status, 0);
    expectFiles(run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")}),
                files);
}

// Copies files into an old folder in one mcopy call, in order.
void copyInto(kx::test::TempDir& dir, const std::string& img, const std::string& folder,
              const std::vector<Planted>& files, size_t from, size_t to)
{
    std::vector<std::string> args;
    for (size_t i = from; i < to; ++i) {
        const std::string name = files[i].path.substr(files[i].path.rfind('/') + 1);
        const std::string src = dir.file("in/" + name);
        ASSERT_TRUE(kx::test::writeFile(src, files[i].bytes));
        args.push_back(src);
    }
    args.push_back("::/" + folder);
    ASSERT_EQ(kx::test::mtools("mcopy", img, args).status, 0);
}

// Folders whose second cluster lies behind another folder (the FAT that
// chained them is gone): the later parts are found by their content, every
// file is given once with its bytes, and a part that a long name shows to
// continue a folder is listed under that folder.
TEST(KestrixScanFormat, Fat32FolderPartsBehindOtherFoldersGiveEveryFileOnce)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    for (const char* after : {"4", "8"}) {
        SCOPED_TRACE(std::string("re-formatted with ") + after + " sectors per cluster");
        kx::test::TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("in").c_str(), 0755), 0);
        const std::string img = dir.file("fat32.img");
        ASSERT_TRUE(kx::test::mkfsFat(img, 512u << 20, 32, "", 4));
        // 120 short names fill two 2 KiB clusters; 30 long names (four slots
        // each) cut one name at the end of the first cluster.
        std::vector<Planted> shortNames = manyFiles(120);
        std::vector<Planted> longNames;
        for (size_t i = 0; i < 30; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "long/a long file name number %03zu.bin", i);
            longNames.push_back({name, kx::test::patternBytes(900 + i * 37, static_cast<uint32_t>(500 + i))});
        }
        for (const char* folder : {"::/docs", "::/long"})
            ASSERT_EQ(kx::test::mtools("mmd", img, {folder}).status, 0);
        copyInto(dir, img, "docs", shortNames, 0, 62);
        copyInto(dir, img, "long", longNames, 0, 15);
        for (const char* folder : {"::/other", "::/other2"})
            ASSERT_EQ(kx::test::mtools("mmd", img, {folder}).status, 0);
        copyInto(dir, img, "docs", shortNames, 62, 120);
        copyInto(dir, img, "long", longNames, 15, 30);
        ASSERT_EQ(run({"mkfs.fat", "-F", "32", "-s", after, img}).status, 0);
        const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")});
        std::vector<Planted> all = shortNames;
        all.insert(all.end(), longNames.begin(), longNames.end());
        expectFiles(r, all);
        EXPECT_EQ(r.err, "");
        // Each once; the long names all in the folder of the first.
        const auto rows = writtenByPath(r.out);
        std::map<std::string, int> seen;
        std::string longFolder;
        for (const auto& [path, written] : rows) {
            const std::string name = path.substr(path.rfind('/') + 1);
            ++seen[name];
            if (name.rfind("a long file name", 0) == 0) {
                const std::string folder = path.substr(0, path.rfind('/'));
                if (longFolder.empty())
                    longFolder = folder;
                EXPECT_EQ(folder, longFolder) << path;
            }
        }
        for (const Planted& p : all)
            EXPECT_EQ(seen[lower(p.path.substr(p.path.rfind('/') + 1))], 1) << p.path;
    }
}

// A copy of a folder's first cluster inside an earlier file's data must not hide the folder.
TEST(KestrixScanFormat, FatStaleCopyOfAFolderDoesNotHideIt)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 64u << 20, 16, "", 8));
    const std::vector<uint8_t> marker = kx::test::patternBytes(4096, 77);
    ASSERT_TRUE(kx::test::writeFile(dir.file("stale"), marker));
    ASSERT_EQ(kx::test::mtools("mcopy", img, {dir.file("stale"), "::/stale.bin"}).status, 0);
    plantFat(dir, img, {"docs", "docs/deep", "pics"}, planted());
    // The first folder cluster (docs) copied over the earlier file's data.
    std::vector<uint8_t> bytes = kx::test::readFile(img);
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bytes.end());
    size_t folder = 0;
    for (size_t s = static_cast<size_t>(at - bytes.begin()) + 4096; s + 512 <= bytes.size() && !folder; s += 512)
        if (std::memcmp(&bytes[s], ".          ", 11) == 0 && std::memcmp(&bytes[s + 32], "..         ", 11) == 0)
            folder = s;
    ASSERT_NE(folder, 0u);
    std::copy(bytes.begin() + static_cast<long>(folder), bytes.begin() + static_cast<long>(folder) + 4096, at);
    ASSERT_TRUE(kx::test::writeFile(img, bytes));
    ASSERT_EQ(run({"mkfs.fat", "-F", "16", "-s", "8", img}).status, 0);
    expectFiles(run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")}),
                planted());
}

// A FAT volume formatted over as NTFS: the old files are FAT's.
TEST(KestrixScanFormat, FatFormattedOverAsNtfsGivesItsFiles)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 300u << 20, 32, "", 8));
    plantFat(dir, img, {"docs", "docs/deep", "pics"}, planted());
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    expectFiles(run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")}),
                planted());
}

// Old FAT data under the new NTFS volume's own files ($LogFile in the middle)
// is told, never handed back as the file's.
TEST(KestrixScanFormat, FatDataTheNtfsVolumeWroteOverIsTold)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 64u << 20, 16, "", 8));
    ASSERT_TRUE(kx::test::writeFile(dir.file("filler"), std::vector<uint8_t>(31u << 20, 0x5A)));
    ASSERT_EQ(kx::test::mtools("mcopy", img, {dir.file("filler"), "::/filler.bin"}).status, 0);
    const std::vector<Planted> files = {{"docs/deep/small.bin", kx::test::patternBytes(3000, 22)},
                                        {"docs/big.bin", kx::test::patternBytes(3u << 20, 21)}};
    plantFat(dir, img, {"docs", "docs/deep"}, files);
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", dir.file("out")});
    const auto rows = writtenByPath(r.out);
    ASSERT_FALSE(writtenFor(rows, files[1].path).empty()) << r.out;
    EXPECT_EQ(kx::test::readFile(writtenFor(rows, files[0].path)), files[0].bytes);
    EXPECT_NE(r.err.find("BIG.BIN: read failed"), std::string::npos) << r.err;
    EXPECT_NE(r.status, 0);
}

// A FAT16 volume whose old folders lie behind a large file that was deleted
// before they were filled, so the old files take the low clusters: a new
// volume made over it writes its first files there, and its folders stay.
struct UsedThenFormatted {
    std::string image;
    std::vector<std::string> folders;
};

UsedThenFormatted usedFat16(kx::test::TempDir& dir, const std::vector<std::string>& folders)
{
    UsedThenFormatted v{dir.file("fat.img"), folders};
    EXPECT_TRUE(kx::test::mkfsFat(v.image, 16u << 20, 16, "", 4));
    EXPECT_TRUE(kx::test::writeFile(dir.file("filler"), std::vector<uint8_t>(1u << 20, 0x5A)));
    EXPECT_EQ(kx::test::mtools("mcopy", v.image, {dir.file("filler"), "::/FILLER.BIN"}).status, 0);
    for (const std::string& f : folders)
        EXPECT_EQ(kx::test::mtools("mmd", v.image, {"::/" + f}).status, 0);
    EXPECT_EQ(kx::test::mtools("mdel", v.image, {"::/FILLER.BIN"}).status, 0);
    return v;
}

bool toldWith(const std::string& err, const std::string& path, const std::string& words)
{
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("not written whole: " + path + ": ", 0) == 0 && line.find(words) != std::string::npos)
            return true;
    return false;
}

// The row whose path ends with the name (lower-cased), and its path.
std::pair<std::string, std::string> rowNamed(const std::string& out, const std::string& name)
{
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string path = line.substr(a + 1, b - a - 1);
        if (path.size() >= name.size() && lower(path.substr(path.size() - name.size())) == lower(name))
            return {path, line.substr(b + 1)};
    }
    return {};
}

// Quick-formatted after use, then new files written: old files whose
// clusters the new volume's files hold are told with how many, the others
// are written whole.
TEST(KestrixScanFormat, FatFilesTheNewVolumeWroteOverAreTold)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    kx::test::TempDir dir;
    const UsedThenFormatted v = usedFat16(dir, {"docs"});
    const std::vector<Planted> files = {{"docs/A.BIN", kx::test::patternBytes(100000, 91)},
                                        {"docs/B.BIN", kx::test::patternBytes(50000, 92)},
                                        {"docs/C.BIN", kx::test::patternBytes(3000, 93)}};
    plantFat(dir, v.image, {}, files);
    ASSERT_EQ(run({"mkfs.fat", "-F", "16", "-s", "4", "-i", "12345679", v.image}).status, 0);
    ASSERT_TRUE(kx::test::writeFile(dir.file("new"), kx::test::patternBytes(150000, 94)));
    ASSERT_EQ(kx::test::mtools("mcopy", v.image, {dir.file("new"), "::/NEW.BIN"}).status, 0);
    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", v.image, "format", "0", "--out", dir.file("out")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto a = rowNamed(r.out, "/A.BIN"), b = rowNamed(r.out, "/B.BIN"), c = rowNamed(r.out, "/C.BIN");
    ASSERT_FALSE(a.first.empty() || b.first.empty() || c.first.empty()) << r.out;
    EXPECT_TRUE(toldWith(r.err, a.first, "may hold another file's data: 49 of 49 clusters are in use")) << r.err;
    EXPECT_TRUE(toldWith(r.err, b.first, "may hold another file's data: 25 of 25 clusters are in use")) << r.err;
    EXPECT_EQ(r.err.find(c.first), std::string::npos) << r.err;
    EXPECT_EQ(kx::test::readFile(c.second), files[2].bytes);
}

// Before the format, a.bin was deleted and b.bin written from its first
// cluster on: both old entries are found. FAT records no deletion time, and
// times may lie: both are told, each naming the other.
TEST(KestrixScanFormat, FatOldEntriesOfOneStartAreToldAsATie)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    constexpr uint64_t kThen = 1600000000;
    kx::test::TempDir dir;
    const UsedThenFormatted v = usedFat16(dir, {"docs", "more"});
    const std::vector<uint8_t> a = kx::test::patternBytes(200000, 95), b = kx::test::patternBytes(120000, 96);
    ASSERT_TRUE(kx::test::writeFile(dir.file("a"), a));
    ASSERT_TRUE(kx::test::writeFile(dir.file("b"), b));
    ASSERT_EQ(kx::test::mtoolsAt(kThen, "mcopy", v.image, {dir.file("a"), "::/docs/a.bin"}).status, 0);
    ASSERT_EQ(kx::test::mtoolsAt(kThen + 60, "mdel", v.image, {"::/docs/a.bin"}).status, 0);
    ASSERT_EQ(kx::test::mtoolsAt(kThen + 120, "mcopy", v.image, {dir.file("b"), "::/more/b.bin"}).status, 0);
    ASSERT_EQ(run({"mkfs.fat", "-F", "16", "-s", "4", "-i", "12345679", v.image}).status, 0);
    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", v.image, "format", "0", "--out", dir.file("out")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto gone = rowNamed(r.out, "\xC3\xA5.BIN"), kept = rowNamed(r.out, "/B.BIN");
    ASSERT_FALSE(gone.first.empty() || kept.first.empty()) << r.out;
    EXPECT_TRUE(toldWith(r.err, gone.first, "59 of 98 clusters are also claimed by " + kept.first)) << r.err;
    EXPECT_TRUE(toldWith(r.err, kept.first, "59 of 59 clusters are also claimed by " + gone.first)) << r.err;
    EXPECT_EQ(kx::test::readFile(kept.second), b);
}

// Frames of one size that a camera without a clock wrote into one place, one
// after another, then the card formatted: one start, one size, one stamp,
// three names. Three files, not one moved: every one is told.
TEST(KestrixScanFormat, FatFramesOfOneStartSizeAndStampAreThreeFiles)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    constexpr uint64_t kThen = 1600000000;
    kx::test::TempDir dir;
    const UsedThenFormatted v = usedFat16(dir, {"a", "b", "c"});
    for (int i = 0; i < 3; ++i) {
        const std::string name = "frame" + std::to_string(i + 1) + ".raw";
        const std::string path = "::/" + v.folders[size_t(i)] + "/" + name;
        ASSERT_TRUE(kx::test::writeFile(dir.file(name), kx::test::patternBytes(6000, uint32_t(70 + i))));
        ASSERT_EQ(kx::test::mtoolsAt(kThen, "mcopy", v.image, {dir.file(name), path}).status, 0);
        ASSERT_EQ(kx::test::mtoolsAt(kThen, "mdel", v.image, {path}).status, 0);
    }
    ASSERT_EQ(run({"mkfs.fat", "-F", "16", "-s", "4", "-i", "12345679", v.image}).status, 0);
    const auto r = run({kx::test::builtTool("kestrix-scan"), "--disks", v.image, "format", "0", "--out", dir.file("out")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const char* frame : {"RAME1.RAW", "RAME2.RAW", "RAME3.RAW"}) {
        const auto row = rowNamed(r.out, frame);
        ASSERT_FALSE(row.first.empty()) << frame << "\n" << r.out;
        EXPECT_TRUE(toldWith(r.err, row.first, "3 of 3 clusters are also claimed by ")) << r.err;
    }
}

}  // namespace
