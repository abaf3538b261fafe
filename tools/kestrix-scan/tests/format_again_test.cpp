// kestrix-scan format --out over volumes formatted again in ways that hide
// what the new volume wrote over: an image cut short, a live cluster bitmap
// that cannot be read, a volume formatted twice. No file may be written with
// bytes other than the original's unless it is named on stderr and the run
// ends with status 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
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

using Row = kx::test::OutRow;

bool told(const std::string& err, const std::string& path)
{
    return err.find("not written whole: " + path + ": ") != std::string::npos
        || err.find("not written: " + path + ": ") != std::string::npos;
}

std::string baseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Every find whose name is a planted file's is written with that file's bytes
// or told on stderr; gives how many were told. A told find needs status 1.
size_t expectExactOrTold(const kx::test::RunResult& r, const std::vector<Planted>& files)
{
    std::map<std::string, const Planted*> byName;
    for (const Planted& p : files)
        byName[baseName(p.path)] = &p;
    size_t toldCount = 0;
    for (const auto& [path, row] : kx::test::outRowsByPath(r.out)) {
        const auto p = byName.find(baseName(path));
        if (p == byName.end())
            continue;
        if (told(r.err, path)) {
            ++toldCount;
            continue;
        }
        EXPECT_EQ(kx::test::readFile(row.written), p->second->bytes) << path << " written without a word\n" << r.err;
    }
    if (toldCount) {
        EXPECT_EQ(r.status, 1) << r.err;
    }
    return toldCount;
}

std::vector<Planted> plantedFiles(const std::string& folder, size_t n, uint32_t seed, size_t step)
{
    std::vector<Planted> files;
    for (size_t i = 0; i < n; ++i)
        files.push_back({folder + "/f" + std::to_string(seed) + "_" + std::to_string(i) + ".bin",
                         kx::test::patternBytes(2000 + i * step, static_cast<uint32_t>(seed * 1000 + i))});
    return files;
}

void addFiles(kx::test::TempDir& dir, const std::string& img, const std::vector<std::string>& folders,
              const std::vector<Planted>& files)
{
    std::vector<std::string> ops;
    for (const std::string& f : folders)
        ops.insert(ops.end(), {"mkdir", "/" + f});
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string src = dir.file("src" + std::to_string(i));
        ASSERT_TRUE(kx::test::writeFile(src, files[i].bytes));
        ops.insert(ops.end(), {"add", "/" + files[i].path, src});
    }
    ASSERT_EQ(kx::test::ntfsFixture(img, ops).status, 0);
}

kx::test::RunResult formatOut(const std::string& img, const std::string& out)
{
    return run({kx::test::builtTool("kestrix-scan"), "--disks", img, "format", "0", "--out", out});
}

constexpr const char* kLiveNotice = "the live volume could not be read completely";

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Volumes re-formatted with smaller clusters and then cut short (an image of a
// dying disk, a partition whose end is lost): the new volume's bitmap still
// tells which old clusters it wrote over.
TEST(KestrixScanFormatLive, CutShortVolumeNeverGivesTheNewVolumesBytes)
{
    KX_REQUIRE_TOOL("mkntfs");
    struct Case {
        uint64_t bytes;
        int before;
        int after;
        uint64_t cut;
    };
    const Case cases[] = {{24u << 20, 4096, 512, 2560u << 10},
                          {24u << 20, 4096, 512, 2048u << 10},
                          {24u << 20, 4096, 512, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cut " + std::to_string(c.cut));
        kx::test::TempDir dir;
        const std::string img = dir.file("ntfs.img");
        ASSERT_TRUE(kx::test::mkntfs(img, c.bytes, c.before));
        const std::vector<Planted> files = plantedFiles("d0", 12, 1, 20011);
        addFiles(dir, img, {"d0"}, files);
        ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", std::to_string(c.after), img}).status, 0);
        ASSERT_EQ(::truncate(img.c_str(), static_cast<off_t>(c.bytes - c.cut)), 0);
        const auto r = formatOut(img, dir.file("out"));
        EXPECT_EQ(r.err.find(kLiveNotice), std::string::npos) << r.err;
        // The new volume's metadata lies over the first old file: it is told.
        EXPECT_GE(expectExactOrTold(r, files), 1u) << r.out << r.err;
    }
}

// The live bitmap's record, or the live MFT's own (its deleted records tell
// what the live volume wrote and freed again), cannot be read: no old
// cluster's live use is known, so no old file reading clusters is passed as
// whole, and the run says once why.
TEST(KestrixScanFormatLive, UnreadableLiveBitmapLeavesEveryClusterUnknown)
{
    KX_REQUIRE_TOOL("mkntfs");
    struct Case {
        const char* name;
        size_t record;  // of the live MFT, damaged
    };
    const Case cases[] = {{"the bitmap's record", 6}, {"the MFT's own record", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::test::TempDir dir;
        const std::string img = dir.file("ntfs.img");
        ASSERT_TRUE(kx::test::mkntfs(img, 32u << 20, 4096));
        const std::vector<Planted> files = plantedFiles("d0", 5, 2, 3001);
        addFiles(dir, img, {"d0"}, files);
        ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
        // The live record with a damaged update sequence.
        std::vector<uint8_t> bytes = kx::test::readFile(img);
        const uint64_t mftCluster = [&] {
            uint64_t v = 0;
            for (int i = 7; i >= 0; --i)
                v = v << 8 | bytes[0x30 + i];
            return v;
        }();
        const size_t record = static_cast<size_t>(mftCluster * 4096 + c.record * 1024);
        ASSERT_EQ(std::memcmp(&bytes[record], "FILE", 4), 0);
        bytes[record + 510] ^= 0xFF;
        ASSERT_TRUE(kx::test::writeFile(img, bytes));
        const auto r = formatOut(img, dir.file("out"));
        EXPECT_EQ(occurrences(r.err, kLiveNotice), 1u) << r.err;
        // Without the live MFT its root folder may stand over the old one: found by name.
        std::map<std::string, std::string> pathByName;
        for (const auto& [path, row] : kx::test::outRowsByPath(r.out))
            pathByName[baseName(path)] = path;
        for (const Planted& p : files) {
            ASSERT_TRUE(pathByName.count(baseName(p.path))) << p.path << "\n" << r.out;
            EXPECT_TRUE(told(r.err, pathByName[baseName(p.path)])) << p.path << "\n" << r.err;
        }
        EXPECT_EQ(r.status, 1);
    }
}

// Formatted twice: the second volume reused the first one's record numbers
// and clusters. A file of the first volume never lands in a folder of the
// second, and never comes back with the second volume's bytes unnamed.
TEST(KestrixScanFormatLive, NtfsFormattedTwiceKeepsGenerationsApart)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string img = dir.file("ntfs.img");
    ASSERT_TRUE(kx::test::mkntfs(img, 256u << 20, 4096));
    std::vector<Planted> first;
    for (size_t i = 0; i < 50; ++i)
        first.push_back({"d" + std::to_string(i % 5) + "/f1_" + std::to_string(i) + ".bin",
                         kx::test::patternBytes(2000 + (i * 7919) % 400000, static_cast<uint32_t>(100 + i))});
    addFiles(dir, img, {"d0", "d1", "d2", "d3", "d4"}, first);
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    std::vector<Planted> second;
    for (size_t i = 0; i < 17; ++i)
        second.push_back({"g2d" + std::to_string(i % 3) + "/f2_" + std::to_string(i) + ".bin",
                          kx::test::patternBytes(2000 + (i * 104729) % 400000, static_cast<uint32_t>(200 + i))});
    addFiles(dir, img, {"g2d0", "g2d1", "g2d2"}, second);
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    const auto r = formatOut(img, dir.file("out"));
    std::vector<Planted> all = first;
    all.insert(all.end(), second.begin(), second.end());
    expectExactOrTold(r, all);
    const auto rows = kx::test::outRowsByPath(r.out);
    for (const auto& [path, row] : rows)
        if (baseName(path).rfind("f1_", 0) == 0) {
            EXPECT_NE(path.rfind("g2d", 0), 0u) << path << " is a first-volume file in a second-volume folder";
        }
    // The second volume's records are whole: its files keep their folders and bytes.
    for (const Planted& p : second) {
        ASSERT_TRUE(rows.count(p.path)) << p.path << "\n" << r.out;
        EXPECT_FALSE(told(r.err, p.path)) << r.err;
    }
}

// Sets the four times of every file name starting with `prefix` in the
// records of an image (records at their 1 KiB places, times away from the
// update-sequence words); gives how many names were dated.
size_t dateNames(std::vector<uint8_t>& img, const std::string& prefix, uint64_t time)
{
    constexpr size_t kRecord = 1024, kSector = 512, kAttrsAt = 0x14, kValueAt = 0x14, kFileName = 0x30;
    constexpr size_t kTimesAt = 8, kTimes = 4, kNameLengthAt = 0x40, kNameAt = 0x42;
    constexpr uint32_t kEnd = 0xFFFFFFFF;
    const auto le = [&](size_t at, size_t width) {
        uint64_t v = 0;
        for (size_t i = width; i-- > 0;)
            v = v << 8 | img[at + i];
        return v;
    };
    size_t dated = 0;
    for (size_t rec = 0; rec + kRecord <= img.size(); rec += kRecord) {
        if (std::memcmp(&img[rec], "FILE", 4) != 0)
            continue;
        for (size_t a = rec + le(rec + kAttrsAt, 2); a + 8 <= rec + kRecord;) {
            const uint64_t type = le(a, 4), length = le(a + 4, 4);
            if (type == kEnd || length == 0)
                break;
            const size_t v = a + le(a + kValueAt, 2);
            if (type == kFileName && v + kNameAt + 2 * prefix.size() <= rec + kRecord &&
                img[v + kNameLengthAt] >= prefix.size()) {
                bool match = true;
                for (size_t i = 0; i < prefix.size(); ++i)
                    match = match && img[v + kNameAt + 2 * i] == uint8_t(prefix[i]) && img[v + kNameAt + 2 * i + 1] == 0;
                const size_t first = v + kTimesAt, last = first + kTimes * sizeof time;
                if (match && first / kSector == (last - 1) / kSector && (last - 1) % kSector < kSector - 2) {
                    for (size_t i = 0; i < kTimes * sizeof time; ++i)
                        img[first + i] = static_cast<uint8_t>(time >> (8 * (i % sizeof time)));
                    ++dated;
                }
            }
            a += length;
        }
    }
    return dated;
}

// A folder of the first volume and one of the second on the same record
// number, the first one's sequence number moved on (a file held the record
// before it) and the first volume's clock ahead of the second's: only the
// sequence number tells the folders apart, and the first volume's files never
// land in the second's folder.
TEST(KestrixScanFormatLive, AFolderOfALaterVolumeWithAnotherSequenceIsNotTheParent)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string img = dir.file("ntfs.img");
    ASSERT_TRUE(kx::test::mkntfs(img, 64u << 20, 4096));
    // A record freed in one mount is taken again by the next: d0 gets it with sequence 2.
    ASSERT_TRUE(kx::test::writeFile(dir.file("t"), kx::test::patternBytes(3000, 9)));
    ASSERT_EQ(kx::test::ntfsFixture(img, {"add", "/t.bin", dir.file("t"), "rm", "/t.bin"}).status, 0);
    const std::vector<Planted> first = plantedFiles("d0", 20, 5, 1009);
    addFiles(dir, img, {"d0"}, first);
    constexpr uint64_t kFirstUserRecord = 64;
    ASSERT_EQ(kx::test::recordSequence(img, kFirstUserRecord), 2u) << "d0 did not take the freed record";
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    ASSERT_EQ(kx::test::ntfsFixture(img, {"mkdir", "/g2d0"}).status, 0);
    ASSERT_EQ(kx::test::recordSequence(img, kFirstUserRecord), 1u) << "g2d0 is not on d0's record number";
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    std::vector<uint8_t> bytes = kx::test::readFile(img);
    constexpr uint64_t kYear2090 = 154000000000000000ull;  // 100 ns units since 1601
    ASSERT_GE(dateNames(bytes, "f5_", kYear2090), 1u);
    ASSERT_TRUE(kx::test::writeFile(img, bytes));
    const auto r = formatOut(img, dir.file("out"));
    expectExactOrTold(r, first);
    size_t listed = 0;
    for (const auto& [path, row] : kx::test::outRowsByPath(r.out))
        if (baseName(path).rfind("f5_", 0) == 0) {
            ++listed;
            EXPECT_EQ(path.find("g2d0"), std::string::npos) << path << " is a first-volume file in a second-volume folder";
        }
    EXPECT_GE(listed, 1u) << r.out;
}

}  // namespace

// Used, formatted, used again: the new MFT keeps clusters in reserve past the
// records it has written (its bitmap marks them in use), and the old records
// there are intact. Every old file whose record the new files did not take is
// listed, exact or told.
TEST(KestrixScanFormatLive, OldRecordsInTheNewMftsReserveAreListed)
{
    KX_REQUIRE_TOOL("mkntfs");
    constexpr size_t kOld = 200, kNew = 100;
    kx::test::TempDir dir;
    const std::string img = dir.file("ntfs.img");
    ASSERT_TRUE(kx::test::mkntfs(img, 64u << 20, 4096));
    const std::vector<Planted> old = plantedFiles("old", kOld, 7, 97);
    addFiles(dir, img, {"old"}, old);
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    addFiles(dir, img, {"new"}, plantedFiles("new", kNew, 8, 31));
    const auto r = formatOut(img, dir.file("out"));
    expectExactOrTold(r, old);
    std::map<std::string, size_t> listed;
    for (const auto& [path, row] : kx::test::outRowsByPath(r.out))
        ++listed[baseName(path)];
    // The folder and the first files of the old volume lost their records to
    // the new one's (and the rest of the cluster the last new record is in
    // was cleared); each old file whose record is still there is listed.
    const std::vector<uint8_t> bytes = kx::test::readFile(img);
    size_t kept = 0;
    for (size_t i = kNew; i < kOld; ++i) {
        if (!kx::test::hasRecordNamed(bytes, baseName(old[i].path)))
            continue;
        ++kept;
        EXPECT_EQ(listed[baseName(old[i].path)], 1u) << old[i].path << " is not listed\n" << r.out;
    }
    EXPECT_GE(kept, kOld - kNew - 4) << "the new files took more old records than the test means";
}

// Two old records of one volume claim the same clusters: a file in use when
// the volume was formatted holds them against one deleted before the format,
// whatever their times say. A deleted file of a volume formatted later over
// the same MFT place does not lose them so: there the times cannot settle it.
TEST(KestrixScanFormatLive, AFileInUseAtTheFormatHoldsItsClustersAgainstOneDeletedBefore)
{
    KX_REQUIRE_TOOL("mkntfs");
    constexpr uint64_t kYear2000 = 125900000000000000ull;  // 100 ns units since 1601
    constexpr uint64_t kYear2090 = 154000000000000000ull;
    constexpr size_t kCluster = 4096, kGrown = 11;
    struct Case {
        const char* name;
        bool laterVolume;      // the deleted file was made after a format that kept the other
        bool inUseTold;        // the file in use must be told
    };
    const Case cases[] = {{"grown into the clusters of a file deleted before", false, false},
                          {"a deleted file of a later volume over a file in use", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::test::TempDir dir;
        const std::string img = dir.file("ntfs.img");
        ASSERT_TRUE(kx::test::mkntfs(img, 64u << 20, 4096));
        const Planted inUse{"u.bin", kx::test::patternBytes(kGrown * kCluster, 31)};
        const Planted deleted{"d.bin", kx::test::patternBytes((kGrown + 9) * kCluster, 32)};
        ASSERT_TRUE(kx::test::writeFile(dir.file("u"), inUse.bytes));
        ASSERT_TRUE(kx::test::writeFile(dir.file("d"), deleted.bytes));
        ASSERT_TRUE(kx::test::writeFile(dir.file("a"), kx::test::patternBytes(kCluster, 33)));
        if (!c.laterVolume) {
            // u.bin's first cluster, then d.bin right behind it; d.bin deleted,
            // and u.bin grows into its clusters (a new mount allocates from
            // where u.bin ends).
            ASSERT_EQ(kx::test::ntfsFixture(img, {"piece", "/u.bin", dir.file("u"), "0"}).status, 0);
            ASSERT_EQ(kx::test::ntfsFixture(img, {"add", "/d.bin", dir.file("d")}).status, 0);
            ASSERT_EQ(kx::test::ntfsFixture(img, {"rm", "/d.bin"}).status, 0);
            std::vector<std::string> grow;
            for (size_t i = 1; i < kGrown; ++i)
                grow.insert(grow.end(), {"piece", "/u.bin", dir.file("u"), std::to_string(i)});
            ASSERT_EQ(kx::test::ntfsFixture(img, grow).status, 0);
        } else {
            // a.bin and three small files, then u.bin right behind a.bin, its
            // record in the next cluster of the MFT; formatted; d.bin takes
            // a.bin's record (the rest of that cluster is cleared) and both
            // files' clusters.
            ASSERT_TRUE(kx::test::writeFile(dir.file("p"), kx::test::patternBytes(100, 34)));
            ASSERT_EQ(kx::test::ntfsFixture(img, {"add", "/a.bin", dir.file("a"), "add", "/p1", dir.file("p"), "add",
                                                  "/p2", dir.file("p"), "add", "/p3", dir.file("p")})
                          .status,
                      0);
            ASSERT_EQ(kx::test::ntfsFixture(img, {"add", "/u.bin", dir.file("u")}).status, 0);
            ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
            ASSERT_EQ(kx::test::ntfsFixture(img, {"add", "/d.bin", dir.file("d"), "rm", "/d.bin"}).status, 0);
        }
        ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
        // The deleted file's times name it the later one.
        std::vector<uint8_t> bytes = kx::test::readFile(img);
        ASSERT_GE(dateNames(bytes, "u.bin", kYear2000), 1u);
        ASSERT_GE(dateNames(bytes, "d.bin", kYear2090), 1u);
        ASSERT_TRUE(kx::test::writeFile(img, bytes));
        const auto r = formatOut(img, dir.file("out"));
        const auto rows = kx::test::outRowsByPath(r.out);
        ASSERT_TRUE(rows.count(inUse.path)) << r.out;
        ASSERT_TRUE(rows.count(deleted.path)) << r.out;
        EXPECT_EQ(told(r.err, inUse.path), c.inUseTold) << r.err;
        if (!c.inUseTold) {
            EXPECT_EQ(kx::test::readFile(rows.at(inUse.path).written), inUse.bytes);
        }
        // Its clusters hold the other file's bytes.
        EXPECT_EQ(told(r.err, deleted.path) || kx::test::readFile(rows.at(deleted.path).written) == deleted.bytes,
                  true)
            << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
    }
}

// A file of the new volume wrote over an old file's clusters and was deleted
// in turn: the new bitmap marks them free again, but the new MFT still holds
// the deleted record that wrote them. The old file is told, never written as
// whole with the new file's bytes; an old file beyond its reach stays exact.
TEST(KestrixScanFormatLive, ClustersADeletedFileOfTheNewVolumeWroteAreNotTheOldFilesAnyMore)
{
    KX_REQUIRE_TOOL("mkntfs");
    constexpr size_t kCluster = 4096;
    kx::test::TempDir dir;
    const std::string img = dir.file("ntfs.img");
    ASSERT_TRUE(kx::test::mkntfs(img, 64u << 20, 4096));
    // Three small files first: the two old files' records lie in the next
    // cluster of the MFT, past the part of it the new volume writes.
    const std::vector<Planted> old = {{"old/under.bin", kx::test::patternBytes(10 * kCluster, 41)},
                                      {"old/beyond.bin", kx::test::patternBytes(10 * kCluster, 42)}};
    std::vector<Planted> planted = {{"old/p1", kx::test::patternBytes(100, 44)},
                                    {"old/p2", kx::test::patternBytes(100, 45)},
                                    {"old/p3", kx::test::patternBytes(100, 46)}};
    planted.insert(planted.end(), old.begin(), old.end());
    addFiles(dir, img, {"old"}, planted);
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    // A new mount allocates from the first free cluster: the old under.bin's.
    ASSERT_TRUE(kx::test::writeFile(dir.file("new"), kx::test::patternBytes(10 * kCluster, 43)));
    ASSERT_EQ(kx::test::ntfsFixture(img, {"add", "/new.bin", dir.file("new")}).status, 0);
    ASSERT_EQ(kx::test::ntfsFixture(img, {"rm", "/new.bin"}).status, 0);
    const auto r = formatOut(img, dir.file("out"));
    EXPECT_EQ(expectExactOrTold(r, old), 1u) << r.out << r.err;
    bool underTold = false;
    for (const auto& [path, row] : kx::test::outRowsByPath(r.out))
        underTold = underTold || (baseName(path) == baseName(old[0].path) && told(r.err, path));
    EXPECT_TRUE(underTold) << r.err;
}
