// kestrix-scan sweep and resume --out on FAT volumes where deleted files
// claim the same clusters: a file's own format is the first witness (a photo
// whole by its check is not told); where no format can judge, FAT records
// nothing that settles whose the clusters are (no deletion time, stamps that
// clocks and copies make lie), so both files are told as a tie naming the
// other. Never by which file happens to be asked first. Entries are dated
// through mtools, never by the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/time.h>

#include "carve_samples.h"
#include "kx/fat_fixture.h"
#include "kx/images.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = 1u << 20;
constexpr uint64_t kBase = 1600000000;  // 2020-09-13, an even second
constexpr const char* kTold = "may hold another file's data: ";
constexpr const char* kAlso = " are also claimed by ";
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
    // Copies bytes as a copy tool that keeps the source's times does
    // (mcopy -m): the entry is stamped with the host file's write time.
    void putKeepingTime(uint64_t at, uint64_t sourceTime, const std::string& path, const Bytes& bytes)
    {
        const std::string host = m_dir.file("host" + std::to_string(m_hosts++));
        kx::test::writeFile(host, bytes);
        const timeval times[2] = {{static_cast<time_t>(sourceTime), 0}, {static_cast<time_t>(sourceTime), 0}};
        if (::utimes(host.c_str(), times) != 0 && m_error.empty())
            m_error = "cannot date " + host;
        (*this)(at, "mcopy", {"-m", host, "::" + path});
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
// own; FAT records no deletion time and a copy keeps older stamps, so times
// settle nothing: both are told, each naming the other. The two entries one
// move leaves (one file's: one name, one start, one size, one set of stamps)
// never claim against each other.
TEST(FatClaims, TwoEntriesOfOneSpanAreTwoFindsToldAsATie)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    struct Case {
        const char* name;
        uint64_t timeA, timeB;
        size_t sizeB;
        bool moved;  // A.BIN moved into X (no B.BIN): one file's two entries
        bool told;   // both are told
    };
    const Case cases[] = {
        {"B.BIN written later", kBase, kBase + 100, 5000, false, true},
        {"one two-second stamp", kBase, kBase + 1, 4500, false, true},
        {"one file moved, then deleted", kBase, kBase + 100, 5000, true, false},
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
        if (c.told) {
            ASSERT_EQ(swept.told.size(), 2u) << swept.err;
            ASSERT_TRUE(swept.told.count(inX) && swept.told.count(atRoot)) << swept.err;
            EXPECT_EQ(swept.told.at(inX), kTold + std::string("3 of 3 clusters") + kAlso + atRoot);
            EXPECT_EQ(swept.told.at(atRoot), kTold + std::string("3 of 3 clusters") + kAlso + inX);
        } else {
            EXPECT_TRUE(swept.told.empty()) << swept.err;
        }
        EXPECT_EQ(swept.status, c.told ? 1 : 0) << swept.err;
    }
}

struct GuessCase {
    const char* name;
    // Builds the volume; gives the paths (below the root, as mtools names them)
    // of the files deleted last, in the order the checks below name them.
    std::string (*build)(const kx::test::TempDir& dir, const std::string& image, Steps& step);
    std::string exact;  // the file whose first cluster the guess runs into: written whole
    std::string exactWords;  // told with these words and the guesser's path
    std::string guesser;  // told with these words and the exact file's path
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
// another deleted file's recorded first cluster proves nothing past it: FAT
// records no deletion time, so the file run into may have been deleted before
// the guesser was written over it. Where no format judges, both are told,
// each naming the other; the file run into is written whole.
TEST(FatClaims, AGuessRunningIntoAnotherFilesFirstClusterIsATie)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    const GuessCase cases[] = {
        {"fragmented files, one second", fragmentedOneTime, kGone + "2.BIN", "2 of 2 clusters", kGone + ".BIN",
         "2 of 4 clusters"},
        {"camera card", cameraCard, "DCIM/100CANON/" + kGone + "MG_0005.JPG", "23 of 23 clusters",
         "DCIM/100CANON/" + kGone + "VI_0004.MOV", "4 of 50 clusters are in use; 23 of 50 clusters"},
        {"camera card, the clip written later", cameraCardClipLater, "DCIM/100CANON/" + kGone + "MG_0002.JPG",
         "23 of 23 clusters", "DCIM/100CANON/" + kGone + "VI_0004.MOV",
         "4 of 50 clusters are in use; 23 of 50 clusters"},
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
        ASSERT_EQ(swept.told.count(exact), 1u) << swept.err;
        EXPECT_EQ(swept.told.at(exact), kTold + c.exactWords + kAlso + guesser);
        ASSERT_EQ(swept.told.count(guesser), 1u) << swept.err;
        EXPECT_EQ(swept.told.at(guesser), kTold + c.guesserWords + kAlso + exact);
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

// A photo as a camera writes it, `size` bytes long: a JPEG from the system's
// library with a comment segment after its start that pads it to the size.
Bytes jpegOfSize(uint32_t seed, size_t size)
{
    constexpr size_t kSegmentHead = 4, kMostPayload = 65533;
    const Bytes picture = carve_samples::photo(seed, carve_samples::PhotoShape{160, 120, false, 0, 85, 0x3F});
    EXPECT_GE(size, picture.size() + kSegmentHead);
    size_t pad = size > picture.size() ? size - picture.size() : 0;
    Bytes out(picture.begin(), picture.begin() + 2);  // the start marker
    while (pad >= kSegmentHead) {
        size_t payload = std::min(pad - kSegmentHead, kMostPayload);
        if (pad - kSegmentHead - payload > 0 && pad - kSegmentHead - payload < kSegmentHead)
            payload -= kSegmentHead;  // leave the last segment room for its head
        const size_t length = payload + 2;
        out.insert(out.end(), {0xFF, 0xFE, uint8_t(length >> 8), uint8_t(length)});
        const Bytes filler = kx::test::patternBytes(payload, seed + uint32_t(pad));
        out.insert(out.end(), filler.begin(), filler.end());
        pad -= kSegmentHead + payload;
    }
    out.insert(out.end(), picture.begin() + 2, picture.end());
    return out;
}

// The driver's told lines in order: the path each names, and its words.
std::vector<std::pair<std::string, std::string>> toldLines(const Run& d)
{
    std::vector<std::pair<std::string, std::string>> told;
    const std::string prefix = "not written whole: ";
    for (const std::string& line : lines(d.err)) {
        const size_t at = line.find(std::string(": ") + kTold);
        if (line.rfind(prefix, 0) == 0 && at != std::string::npos)
            told.emplace_back(line.substr(prefix.size(), at - prefix.size()), line.substr(at + 2));
    }
    return told;
}

// The picture a clip's guess runs into, deleted after the clip was written:
// the first cluster says the picture's, the times say the clip's. The
// picture's own format proves it whole: it is not told, whatever the times
// say. The clip, which no format judges, is told naming the picture.
TEST(FatClaims, APhotoItsFormatProvesWholeIsNotTold)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    kx::test::TempDir dir;
    const std::string image = dir.file("card.img");
    Steps step(dir, image);
    // FAT16: mtools gives a new file the lowest free clusters there, as cameras do.
    constexpr uint64_t kCluster = kCardCluster;
    ASSERT_TRUE(kx::test::mkfsFat(image, 64 * kMiB, 16, "CARD", kCluster / 512));
    uint64_t at = kBase;
    step(at, "mmd", {"::/DCIM", "::/DCIM/100CANON"});
    std::vector<Bytes> photos;
    for (int i = 1; i <= 3; ++i) {
        photos.push_back(jpegOfSize(50 + i, kPhotoClusters * kCluster - 700));
        step.put(at += 60, kCardFolder + "IMG_000" + std::to_string(i) + ".JPG", photos.back());
    }
    step(at += 60, "mdel", {"::" + kCardFolder + "IMG_0001.JPG"});
    step.put(at += 60, kCardFolder + "MVI_0004.MOV", kx::test::patternBytes((2 * kPhotoClusters + 4) * kCluster - 300, 60));
    step(at += 60, "mdel", {"::" + kCardFolder + "IMG_0002.JPG", "::" + kCardFolder + "MVI_0004.MOV"});
    ASSERT_EQ(step.error(), "");
    const auto [swept, resumed] = sweepAndResume(dir, image, "photo");
    const std::string second = pathEndingWith(swept, "DCIM/100CANON/" + kGone + "MG_0002.JPG"),
                      clip = pathEndingWith(swept, "DCIM/100CANON/" + kGone + "VI_0004.MOV");
    ASSERT_FALSE(second.empty() || clip.empty()) << swept.out;
    EXPECT_EQ(kx::test::readFile(swept.rows.at(second).written), photos[1]);
    EXPECT_EQ(swept.told.count(second), 0u) << swept.err;
    ASSERT_EQ(swept.told.count(clip), 1u) << swept.err;
    EXPECT_EQ(swept.told.at(clip), kTold + std::string("4 of 50 clusters are in use; 23 of 50 clusters") + kAlso + second);
    EXPECT_EQ(swept.status, 1);
}

// Layouts where the last release wrote a file whole with another file's
// bytes and told nothing (or told only the intact one). Neither format can
// judge (raw samples), so each file whose clusters another claims is told,
// naming the other.
struct TieCase {
    const char* name;
    // Builds the volume; the files deleted, as mtools names them, in the
    // order the rows below give their bytes.
    std::string (*build)(const std::string& image, Steps& step);
    std::vector<std::string> gone;  // paths as the sweep lists them
    // Of each file: the bytes now in its clusters (what it is written with).
    std::vector<Bytes> (*there)();
    std::vector<std::string> words;  // its told words, before the other's path
    std::vector<size_t> other;       // the index of the file it names
};

Bytes frame(uint32_t seed)
{
    return kx::test::patternBytes(6000, seed);
}

// A camera without a clock writes frames of one size into the one free run,
// each deleted before the next: one start cluster, one size, one stamp (each
// in a folder of its own, so no entry takes another's place).
std::string framesWithoutAClock(const std::string& image, Steps& step)
{
    if (!kx::test::mkfsFat(image, 16 * kMiB, 16, "", 4))
        return "mkfs.fat failed";
    step(kBase, "mmd", {"::/A", "::/B", "::/C"});
    for (int i = 1; i <= 3; ++i) {
        const std::string path = std::string("/") + char('A' + i - 1) + "/FRAME" + std::to_string(i) + ".RAW";
        step.put(kBase, path, frame(uint32_t(80 + i)));
        step(kBase, "mdel", {"::" + path});
    }
    return step.error();
}

// NEW.BIN, written a minute after OLD.BIN was deleted, is a copy that kept
// its source's older times (mcopy -m): the times say OLD.BIN was written
// later, yet NEW.BIN's bytes lie in its clusters.
std::string copyKeepingOlderTimes(const std::string& image, Steps& step)
{
    if (!kx::test::mkfsFat(image, 16 * kMiB, 16, "", 4))
        return "mkfs.fat failed";
    step(kBase, "mmd", {"::/X"});
    step.put(kBase + 3600, "/X/OLD.BIN", kx::test::patternBytes(5000, 90));
    step(kBase + 3600, "mdel", {"::/X/OLD.BIN"});
    step.putKeepingTime(kBase + 3660, kBase, "/NEW.BIN", kx::test::patternBytes(7000, 91));
    step(kBase + 3660, "mdel", {"::/NEW.BIN"});
    return step.error();
}

// P1 and P2 (two clusters each) are deleted and F.BIN written over both in
// the same second: F.BIN's guess runs into P2's recorded first cluster, yet
// P2's clusters hold F.BIN's bytes.
std::string guessOverADeletedFile(const std::string& image, Steps& step)
{
    if (!kx::test::mkfsFat(image, 16 * kMiB, 16, "", 4))
        return "mkfs.fat failed";
    constexpr size_t kTwoClusters = 4096;
    for (const char* p : {"/P1.BIN", "/P2.BIN", "/P3.BIN"})
        step.put(kBase, p, kx::test::patternBytes(kTwoClusters, uint32_t(p[2])));
    step(kBase, "mdel", {"::/P1.BIN", "::/P2.BIN"});
    step.put(kBase, "/F.BIN", kx::test::patternBytes(8000, 40));
    step(kBase, "mdel", {"::/F.BIN"});
    return step.error();
}

TEST(FatClaims, WhereNoFormatJudgesEveryClaimantIsToldNamingTheOther)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    const TieCase cases[] = {
        {"frames of one size without a clock", framesWithoutAClock,
         {"A/" + kGone + "RAME1.RAW", "B/" + kGone + "RAME2.RAW", "C/" + kGone + "RAME3.RAW"},
         [] { return std::vector<Bytes>(3, frame(83)); },
         {"3 of 3 clusters", "3 of 3 clusters", "3 of 3 clusters"},
         {1, 0, 0}},
        {"a copy that kept older times", copyKeepingOlderTimes,
         {"X/" + kGone + "LD.BIN", kGone + "EW.BIN"},
         [] {
             const Bytes n = kx::test::patternBytes(7000, 91);
             return std::vector<Bytes>{Bytes(n.begin(), n.begin() + 5000), n};
         },
         {"3 of 3 clusters", "3 of 4 clusters"},
         {1, 0}},
        {"a guess over a file deleted before it", guessOverADeletedFile,
         {kGone + "2.BIN", kGone + ".BIN"},
         [] {
             const Bytes f = kx::test::patternBytes(8000, 40);
             return std::vector<Bytes>{Bytes(f.begin() + 4096, f.end()), f};
         },
         {"2 of 2 clusters", "2 of 4 clusters"},
         {1, 0}},
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.name);
        kx::test::TempDir dir;
        const std::string image = dir.file("fat.img");
        Steps step(dir, image);
        ASSERT_EQ(c.build(image, step), "");
        const auto [swept, resumed] = sweepAndResume(dir, image, "tie");
        std::vector<std::string> paths;
        for (const std::string& g : c.gone) {
            paths.push_back(pathEndingWith(swept, g));
            ASSERT_FALSE(paths.back().empty()) << g << "\n" << swept.out;
        }
        const std::vector<Bytes> there = c.there();
        for (size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            const Bytes written = kx::test::readFile(swept.rows.at(paths[i]).written);
            EXPECT_TRUE(written.size() >= there[i].size() &&
                        std::equal(there[i].begin(), there[i].end(), written.begin()));
            ASSERT_EQ(swept.told.count(paths[i]), 1u) << swept.err;
            EXPECT_EQ(swept.told.at(paths[i]), kTold + c.words[i] + kAlso + paths[c.other[i]]);
        }
        EXPECT_EQ(swept.status, 1);
    }
}

// Two finds of one listing path are written as NAME and NAME (2): each told
// line names the file it is about, as written. A.BIN and B.BIN, deleted, are
// both listed as "?.BIN"; a live file now holds their clusters.
TEST(FatClaims, EachToldLineNamesThePathWritten)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    kx::test::TempDir dir;
    const std::string image = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(image, 16 * kMiB, 16, "", 4));
    Steps step(dir, image);
    step(kBase, "mmd", {"::/X"});
    step.put(kBase, "/A.BIN", kx::test::patternBytes(5000, 33));
    step.put(kBase, "/B.BIN", kx::test::patternBytes(4500, 34));
    step(kBase, "mdel", {"::/A.BIN", "::/B.BIN"});
    step.put(kBase + 60, "/X/LIVE.BIN", kx::test::patternBytes(12000, 35));
    ASSERT_EQ(step.error(), "");
    const std::string out = dir.file("out");
    const auto swept = driver({tool(), "--disks", image, "sweep", "0", "--out", out});
    std::set<std::string> written;
    for (const std::string& line : lines(swept.out)) {
        std::vector<std::string> cells;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            cells.push_back(line.substr(from, tab - from));
        cells.push_back(line.substr(from));
        if (cells.size() == 3 && cells[1] == kGone + ".BIN")
            written.insert(cells[2].substr(out.size() + 1));
    }
    const std::set<std::string> both = {kGone + ".BIN", kGone + " (2).BIN"};
    ASSERT_EQ(written, both) << swept.out;
    std::set<std::string> told;
    for (const auto& [path, words] : toldLines(swept))
        told.insert(path);
    EXPECT_EQ(told, both) << swept.err;
    EXPECT_EQ(swept.status, 1);
}

}  // namespace
