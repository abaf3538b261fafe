// kestrix-scan sweep and resume --out on FAT volumes where deleted files
// claim the same clusters: which of them is told is decided by what the
// volume records (each entry's first cluster, its creation and write times,
// the FAT's marks), never by which file happens to be asked first. Entries are
// dated through mtools, never by the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kx/fat_fixture.h"
#include "kx/images.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = 1u << 20;
constexpr uint64_t kBase = 1600000000;  // 2020-09-13, an even second
constexpr const char* kTold = "may hold another file's data: ";
constexpr const char* kClaimed = " are claimed by another deleted file";
// The first letter of a deleted entry's short name, in UTF-8.
const std::string kGone = "\xC3\xA5";

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

// mtools steps on one image, each at its own time; the first failure is kept.
class Steps {
public:
    Steps(const kx::test::TempDir& dir, std::string image) : m_dir(dir), m_image(std::move(image)) {}
    void operator()(uint64_t at, const char* t, const std::vector<std::string>& args)
    {
        const auto r = kx::test::mtoolsAt(at, t, m_image, args);
        if (r.status != 0 && m_error.empty())
            m_error = std::string(t) + ": " + r.err;
    }
    // Copies bytes to the volume path.
    void put(uint64_t at, const std::string& path, const Bytes& bytes)
    {
        const std::string host = m_dir.file("host" + std::to_string(m_hosts++));
        kx::test::writeFile(host, bytes);
        (*this)(at, "mcopy", {host, "::" + path});
    }
    const std::string& error() const { return m_error; }

private:
    const kx::test::TempDir& m_dir;
    std::string m_image;
    std::string m_error;
    int m_hosts = 0;
};

std::vector<std::string> lines(const std::string& text)
{
    return kx::test::textLines(text);
}

// A driver run: its rows by path and, for each path told, the reason.
struct Run {
    int status = -1;
    std::string out, err;
    std::map<std::string, kx::test::OutRow> rows;
    std::map<std::string, std::string> told;
};

Run driver(const std::vector<std::string>& args)
{
    const auto r = run(args);
    Run d{r.status, r.out, r.err, kx::test::outRowsByPath(r.out), {}};
    const std::string prefix = "not written whole: ";
    for (const std::string& line : lines(r.err)) {
        const size_t at = line.find(std::string(": ") + kTold);
        if (line.rfind(prefix, 0) == 0 && at != std::string::npos)
            d.told[line.substr(prefix.size(), at - prefix.size())] = line.substr(at + 2);
    }
    return d;
}

// The one row whose path ends with the suffix (and no other slash before it
// when the suffix has none, so "å.BIN" is the root's).
std::string pathEndingWith(const Run& d, const std::string& suffix)
{
    std::string found;
    for (const auto& [path, row] : d.rows) {
        const bool ends = path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
        const bool sameDepth = (suffix.find('/') == std::string::npos) == (path.find('/') == std::string::npos);
        if (ends && sameDepth)
            found = path;
    }
    return found;
}

// Sweeps with --out, then saves the scan and resumes it with --out: both
// runs must tell the same paths for the same reasons and end alike.
std::pair<Run, Run> sweepAndResume(const kx::test::TempDir& dir, const std::string& image, const std::string& tag)
{
    Run swept = driver({tool(), "--disks", image, "sweep", "0", "--out", dir.file("out-" + tag)});
    const std::string scan = dir.file(tag + ".scan");
    const auto s = run({tool(), "--disks", image, "save", "0", scan});
    EXPECT_EQ(s.status, 0) << tag << ": " << s.err;
    Run resumed = driver({tool(), "--disks", image, "resume", scan, "--out", dir.file("again-" + tag)});
    EXPECT_EQ(resumed.status, swept.status) << tag << "\n" << swept.err << "---\n" << resumed.err;
    EXPECT_EQ(resumed.told, swept.told) << tag << "\n" << swept.err << "---\n" << resumed.err;
    return {swept, resumed};
}

// Two deleted entries of one start cluster and size: X/A.BIN deleted, then
// B.BIN written over its clusters and deleted in turn. Each is a find of its
// own; the one written after the other's last write holds the clusters. The
// two entries one move leaves (one file's) never claim against each other.
TEST(FatClaims, TwoEntriesOfOneSpanAreTwoFindsAndTheLaterHoldsTheClusters)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    struct Case {
        const char* name;
        uint64_t timeA, timeB;
        size_t sizeB;
        bool moved;  // A.BIN moved into X (no B.BIN): one file's two entries
        bool aTold, bTold;
    };
    // Of one start, size and write time two entries are one file's: B.BIN of
    // another size stands for a second file written within A.BIN's stamp.
    const Case cases[] = {
        {"B.BIN written later", kBase, kBase + 100, 5000, false, true, false},
        {"one two-second stamp", kBase, kBase + 1, 4500, false, true, true},
        {"one file moved, then deleted", kBase, kBase + 100, 5000, true, false, false},
    };
    const Bytes a = kx::test::patternBytes(5000, 31);
    for (const Case& c : cases) {
        const Bytes b = kx::test::patternBytes(c.sizeB, 32);
        SCOPED_TRACE(c.name);
        kx::test::TempDir dir;
        const std::string image = dir.file("fat.img");
        ASSERT_TRUE(kx::test::mkfsFat(image, 16 * kMiB, 16, "", 4));
        Steps step(dir, image);
        step(kBase, "mmd", {"::/X"});
        if (c.moved) {
            step.put(c.timeA, "/A.BIN", a);
            step(c.timeB, "mmove", {"::/A.BIN", "::/X/"});
            step(c.timeB, "mdel", {"::/X/A.BIN"});
        } else {
            step.put(c.timeA, "/X/A.BIN", a);
            step(c.timeA, "mdel", {"::/X/A.BIN"});
            step.put(c.timeB, "/B.BIN", b);
            step(c.timeB, "mdel", {"::/B.BIN"});
        }
        ASSERT_EQ(step.error(), "");
        const auto [swept, resumed] = sweepAndResume(dir, image, "span");
        const std::string inX = pathEndingWith(swept, "X/" + kGone + ".BIN"),
                          atRoot = pathEndingWith(swept, kGone + ".BIN");
        ASSERT_FALSE(inX.empty()) << swept.out;
        ASSERT_FALSE(atRoot.empty()) << swept.out;
        // What lies in the clusters now is written for both.
        const Bytes there = c.moved ? a : b;
        const Bytes inXBytes = kx::test::readFile(swept.rows.at(inX).written);
        EXPECT_TRUE(std::equal(there.begin(), there.end(), inXBytes.begin())) << "not the bytes that are there now";
        EXPECT_EQ(kx::test::readFile(swept.rows.at(atRoot).written), there);
        EXPECT_EQ(swept.told.count(inX) == 1, c.aTold) << swept.err;
        EXPECT_EQ(swept.told.count(atRoot) == 1, c.bTold) << swept.err;
        for (const auto& [path, why] : swept.told)
            EXPECT_NE(why.find("3 of 3 clusters" + std::string(kClaimed)), std::string::npos) << path << ": " << why;
        EXPECT_EQ(swept.status, c.aTold || c.bTold ? 1 : 0) << swept.err;
    }
}

struct GuessCase {
    const char* name;
    // Builds the volume; gives the paths (below the root, as mtools names them)
    // of the files deleted last, in the order the checks below name them.
    std::string (*build)(const kx::test::TempDir& dir, const std::string& image, Steps& step);
    std::string exact;  // the file whose first cluster the guess runs into: written whole
    bool exactTold;
    std::string guesser;  // told with these words
    std::string guesserWords;
};

// Files of two clusters, the first deleted and a four-cluster file written in
// its place: that one continues past the others, so its guess runs over
// P2.BIN. All in one second: only the first clusters tell.
std::string fragmentedOneTime(const kx::test::TempDir&, const std::string& image, Steps& step)
{
    if (!kx::test::mkfsFat(image, 16 * kMiB, 16, "", 4))
        return "mkfs.fat failed";
    constexpr size_t kTwoClusters = 4096;
    for (const char* p : {"/P1.BIN", "/P2.BIN", "/P3.BIN"})
        step.put(kBase, p, kx::test::patternBytes(kTwoClusters, uint32_t(p[2])));
    step(kBase, "mdel", {"::/P1.BIN"});
    step.put(kBase, "/F.BIN", kx::test::patternBytes(8000, 40));
    step(kBase, "mdel", {"::/P2.BIN", "::/F.BIN"});
    return step.error();
}

constexpr uint64_t kPhotoClusters = 23;
constexpr uint64_t kCardCluster = 16 * 1024;

Bytes photo(uint64_t clusters, uint32_t seed)
{
    Bytes bytes = kx::test::patternBytes(clusters * kCardCluster - 700, seed);
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    return bytes;
}

const std::string kCardFolder = "/DCIM/100CANON/";

// A camera card, one picture a minute: IMG_0001 is deleted and a clip fills
// its place and goes on past IMG_0002 and IMG_0003 (its guess runs over
// IMG_0002). Gives the time of the last step, or nothing when it failed.
std::optional<uint64_t> cardWithClip(const std::string& image, Steps& step)
{
    if (!kx::test::mkfsFat(image, 64 * kMiB, 16, "CARD", 32))
        return std::nullopt;
    uint64_t at = kBase;
    step(at, "mmd", {"::/DCIM", "::/DCIM/100CANON"});
    for (int i = 1; i <= 3; ++i)
        step.put(at += 60, kCardFolder + "IMG_000" + std::to_string(i) + ".JPG", photo(kPhotoClusters, 50 + i));
    step(at += 60, "mdel", {"::" + kCardFolder + "IMG_0001.JPG"});
    step.put(at += 60, kCardFolder + "MVI_0004.MOV", photo(2 * kPhotoClusters + 4, 60));
    return at;
}

// Then IMG_0002 is deleted and IMG_0005 written in its place, inside the
// clip's guess; the clip and IMG_0005 are deleted. IMG_0005 was written after
// the clip: both the first clusters and the times say the clusters are its.
std::string cameraCard(const kx::test::TempDir&, const std::string& image, Steps& step)
{
    std::optional<uint64_t> at = cardWithClip(image, step);
    if (!at)
        return "mkfs.fat failed";
    step(*at += 60, "mdel", {"::" + kCardFolder + "IMG_0002.JPG"});
    step.put(*at += 60, kCardFolder + "IMG_0005.JPG", photo(kPhotoClusters, 55));
    step(*at += 60, "mdel", {"::" + kCardFolder + "MVI_0004.MOV", "::" + kCardFolder + "IMG_0005.JPG"});
    return step.error();
}

// Then IMG_0002 and the clip are deleted: the clip was written after the
// picture whose first cluster its guess runs into. The first cluster says the
// picture's, the times say the clip's, so nothing settles it: both are told.
std::string cameraCardClipLater(const kx::test::TempDir&, const std::string& image, Steps& step)
{
    std::optional<uint64_t> at = cardWithClip(image, step);
    if (!at)
        return "mkfs.fat failed";
    step(*at += 60, "mdel", {"::" + kCardFolder + "IMG_0002.JPG", "::" + kCardFolder + "MVI_0004.MOV"});
    return step.error();
}

// A deleted file's guess (its clusters read on as contiguous) that runs into
// another deleted file's recorded first cluster is evidence against the
// guess: the file run into is written whole and not told, the guesser is.
TEST(FatClaims, AGuessRunningIntoAnotherFilesFirstClusterTellsTheGuesser)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    const GuessCase cases[] = {
        {"fragmented files, one second", fragmentedOneTime, kGone + "2.BIN", false, kGone + ".BIN",
         "2 of 4 clusters are claimed by another deleted file"},
        {"camera card", cameraCard, "DCIM/100CANON/" + kGone + "MG_0005.JPG", false, "DCIM/100CANON/" + kGone + "VI_0004.MOV",
         "4 of 50 clusters are in use; 23 of 50 clusters are claimed by another deleted file"},
        {"camera card, the clip written later", cameraCardClipLater, "DCIM/100CANON/" + kGone + "MG_0002.JPG", true,
         "DCIM/100CANON/" + kGone + "VI_0004.MOV",
         "4 of 50 clusters are in use; 23 of 50 clusters are claimed by another deleted file"},
    };
    for (const GuessCase& c : cases) {
        SCOPED_TRACE(c.name);
        kx::test::TempDir dir;
        const std::string image = dir.file("fat.img");
        Steps step(dir, image);
        ASSERT_EQ(c.build(dir, image, step), "");
        const auto [swept, resumed] = sweepAndResume(dir, image, "guess");
        const std::string exact = pathEndingWith(swept, c.exact), guesser = pathEndingWith(swept, c.guesser);
        ASSERT_FALSE(exact.empty()) << swept.out;
        ASSERT_FALSE(guesser.empty()) << swept.out;
        EXPECT_EQ(swept.told.count(exact) == 1, c.exactTold) << swept.err;
        ASSERT_EQ(swept.told.count(guesser), 1u) << swept.err;
        EXPECT_EQ(swept.told.at(guesser), kTold + c.guesserWords);
        EXPECT_EQ(swept.status, 1);
    }
}

// A cluster of a deleted file that the FAT marks bad after the deletion
// belongs to no file: the file is written whole, nothing is told.
TEST(FatClaims, AClusterMarkedBadAfterTheDeletionIsNoOnesData)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    struct Case {
        int bits;
        uint64_t bytes;
        int sectorsPerCluster;
    };
    const Case cases[] = {{12, 2 * kMiB, 1}, {16, 16 * kMiB, 4}, {32, 40 * kMiB, 1}};
    constexpr uint32_t kBadMark = 0x0FFFFFF7;  // the fixture keeps the bits of the FAT's width
    for (const Case& c : cases) {
        SCOPED_TRACE("FAT" + std::to_string(c.bits));
        kx::test::TempDir dir;
        const std::string image = dir.file("fat.img");
        ASSERT_TRUE(kx::test::mkfsFat(image, c.bytes, c.bits, "", c.sectorsPerCluster));
        const Bytes a = kx::test::patternBytes(512 * uint64_t(c.sectorsPerCluster) * 5 / 2, 70);
        Steps step(dir, image);
        step.put(kBase, "/A.BIN", a);
        step(kBase, "mdel", {"::/A.BIN"});
        ASSERT_EQ(step.error(), "");
        const auto entry = kx::test::findShortEntry(image, "A       BIN", true);
        ASSERT_TRUE(entry);
        const uint32_t start = kx::test::entryCluster(image, *entry);
        ASSERT_TRUE(kx::test::patchFatEntry(image, start + 1, kBadMark));
        const auto [swept, resumed] = sweepAndResume(dir, image, "bad");
        const std::string path = pathEndingWith(swept, kGone + ".BIN");
        ASSERT_FALSE(path.empty()) << swept.out;
        EXPECT_EQ(kx::test::readFile(swept.rows.at(path).written), a);
        EXPECT_TRUE(swept.told.empty()) << swept.err;
        EXPECT_EQ(swept.status, 0) << swept.err;
    }
}

}  // namespace
