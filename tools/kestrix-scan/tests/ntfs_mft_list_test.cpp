// kestrix-scan on NTFS volumes whose MFT goes on in an extension record that
// record 0's attribute list names (a nearly full volume): the records mapped
// only there are read by sweep and resume (with icat's bytes), format
// recovery leaves the live volume's records there out, and finds an old
// volume's records there once the volume was formatted over.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kx/images.h"
#include "kx/ntfs_data_cases.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

// The paths of a run's "<size>\t<path>[\t<written>]" rows.
std::set<std::string> listedPaths(const std::string& out)
{
    std::set<std::string> paths;
    for (const auto& cols : kx::test::tabRows(out))
        if (cols.size() >= 2)
            paths.insert(cols[1]);
    return paths;
}

void expectWritten(const kx::test::RunResult& r, const std::map<std::string, std::vector<uint8_t>>& files,
                   const char* road)
{
    const auto rows = kx::test::outRowsByPath(r.out);
    for (const auto& [path, bytes] : files) {
        ASSERT_EQ(rows.count(path), 1u) << road << ": " << path << " not listed\n" << r.err;
        EXPECT_TRUE(kx::test::readFile(rows.at(path).written) == bytes) << road << ": " << path;
        EXPECT_EQ(r.err.find(path + ":"), std::string::npos) << road << ": " << path << " told\n" << r.err;
    }
}

}  // namespace

TEST(KestrixScanMftList, SweepAndResumeReadTheRecordsTheExtensionMaps)
{
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("icat");
    kx::test::TempDir dir;
    const auto img = kx::test::makeNtfsMftListImage(dir.file("mft.img"), dir.path());
    ASSERT_TRUE(img.error.empty()) << img.error;
    // The peer reads the whole MFT for each file: a few of them are asked.
    constexpr size_t kAskedPeer = 8;
    size_t asked = 0;
    for (const auto& [path, bytes] : img.deleted) {
        if (asked++ == kAskedPeer)
            break;
        const auto peer = run({"icat", "-r", img.path, std::to_string(img.records.at(path))});
        EXPECT_TRUE(std::vector<uint8_t>(peer.out.begin(), peer.out.end()) == bytes) << "the peer gives otherwise: "
                                                                                       << path;
    }
    const auto swept = run({tool(), "--disks", img.path, "sweep", "0", "--out", dir.file("out")});
    EXPECT_EQ(swept.status, 0) << swept.err;
    expectWritten(swept, img.deleted, "sweep");
    const std::string saved = dir.file("mft.res");
    ASSERT_EQ(run({tool(), "--disks", img.path, "save", "0", saved}).status, 0);
    const auto resumed = run({tool(), "--disks", img.path, "resume", saved, "--out", dir.file("resumed")});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    expectWritten(resumed, img.deleted, "resume");
}

// The live volume's own records are not lost ones, wherever its MFT goes on.
TEST(KestrixScanMftList, FormatRecoveryLeavesOutTheLiveRecordsTheExtensionMaps)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const auto img = kx::test::makeNtfsMftListImage(dir.file("mft.img"), dir.path());
    ASSERT_TRUE(img.error.empty()) << img.error;
    const auto r = run({tool(), "--disks", img.path, "format", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto paths = listedPaths(r.out);
    for (const auto& [path, bytes] : img.live) {
        const std::string name = path.substr(path.find('/') + 1);
        EXPECT_EQ(paths.count(path) + paths.count(name), 0u) << "the live file " << path << " is listed as lost";
    }
}

// Formatted over with smaller clusters, the old MFT stays where it was, its
// name and later runs in extension records: its records past what its
// record 0 maps are found in their folders and written whole.
TEST(KestrixScanMftList, FormatRecoveryFollowsTheOldMftsExtension)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const auto img = kx::test::makeNtfsMftListImage(dir.file("mft.img"), dir.path(), 65536);
    ASSERT_TRUE(img.error.empty()) << img.error;
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img.path}).status, 0);
    const auto r = run({tool(), "--disks", img.path, "format", "0", "--out", dir.file("out")});
    std::map<std::string, std::vector<uint8_t>> all = img.live;
    all.insert(img.deleted.begin(), img.deleted.end());
    expectWritten(r, all, "format");
}

namespace {

// One byte of record 0's attribute list changed as damage leaves it: in the
// list's entry for the extension record (at entry + offset), or in record 0
// (the list's size or the cluster its run names).
struct ListEdit {
    const char* name;
    enum Where { Entry, Size, RunCluster } where;
    size_t offset;  // in the entry
    std::function<uint8_t(uint8_t, const kx::test::MftListPlace&)> value;
    // The list's entry only points at the extension record, whose own header
    // gives its VCNs: the MFT is still followed to its end.
    bool followed;
};

const std::vector<ListEdit>& listEdits()
{
    using Place = kx::test::MftListPlace;
    constexpr size_t kType = 0, kVcn = 8, kReference = 16;
    const auto plusOne = [](uint8_t b, const Place&) { return static_cast<uint8_t>(b + 1); };
    static const std::vector<ListEdit> edits = {
        {"the entry's VCN one higher", ListEdit::Entry, kVcn, plusOne, true},
        {"the entry's VCN one lower", ListEdit::Entry, kVcn,
         [](uint8_t b, const Place&) { return static_cast<uint8_t>(b - 1); }, true},
        {"the entry's VCN 256 higher", ListEdit::Entry, kVcn + 1, plusOne, true},
        {"the entry names the next record", ListEdit::Entry, kReference, plusOne, false},
        {"the entry's type is no longer data", ListEdit::Entry, kType,
         [](uint8_t, const Place&) { return uint8_t{0x90}; }, false},
        {"the list ends before the entry", ListEdit::Size, 0,
         [](uint8_t, const Place& p) { return static_cast<uint8_t>(p.entryInList); }, false},
        {"the list's run one cluster off", ListEdit::RunCluster, 0, plusOne, false},
    };
    return edits;
}

bool applyEdit(const std::string& image, const kx::test::MftListPlace& place, const ListEdit& edit)
{
    if (edit.where == ListEdit::Entry) {
        const uint64_t at = place.entryAt + edit.offset;
        const auto bytes = kx::test::readFile(image);
        return at < bytes.size() && kx::test::patchFile(image, at, {edit.value(bytes[at], place)});
    }
    const size_t at = edit.where == ListEdit::Size ? place.sizeField : place.runClusterByte;
    return at != 0 && kx::test::patchRecordByte(image, 0, at, edit.value(kx::test::recordByte(image, 0, at), place));
}

constexpr const char* kUnread = "not listed: the MFT could not be followed past record ";

// Every deleted file written with its bytes, status 0; or the records not
// read told, status 1. Nothing listed is written with other bytes.
void expectWholeOrTold(const kx::test::RunResult& r, const std::map<std::string, std::vector<uint8_t>>& deleted,
                       bool mustBeWhole, const std::string& what)
{
    const auto rows = kx::test::outRowsByPath(r.out);
    size_t listed = 0;
    for (const auto& [path, bytes] : deleted) {
        if (!rows.count(path))
            continue;
        ++listed;
        EXPECT_TRUE(kx::test::readFile(rows.at(path).written) == bytes) << what << ": " << path;
    }
    const bool told = r.err.find(kUnread) != std::string::npos;
    if (mustBeWhole || !told) {
        EXPECT_EQ(listed, deleted.size()) << what << ": deleted files dropped\n" << r.err;
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_FALSE(told) << what << "\n" << r.err;
    } else {
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        EXPECT_EQ(r.err.find(" 0 records were not read"), std::string::npos) << what << "\n" << r.err;
    }
}

}  // namespace

// Record 0's attribute list damaged, a byte at a time: an entry off by some
// VCNs still leads to the extension record, whose own header places its
// runs; what cannot be followed is told with the count of records not read,
// and fails the run, by sweep, resume and format recovery alike.
TEST(KestrixScanMftList, ADamagedListOfTheMftGivesEveryRecordOrTellsWhatWasNotRead)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const auto img = kx::test::makeNtfsMftListImage(dir.file("mft.img"), dir.path());
    ASSERT_TRUE(img.error.empty()) << img.error;
    const kx::test::MftListPlace place = kx::test::mftListPlace(img.path);
    ASSERT_TRUE(place.found) << "record 0's list has no entry for the MFT's later data";
    ASSERT_NE(place.runClusterByte, 0u) << "the list is expected in a cluster of its own";
    int n = 0;
    for (const ListEdit& edit : listEdits()) {
        SCOPED_TRACE(edit.name);
        const std::string image = dir.file("edit" + std::to_string(++n) + ".img");
        ASSERT_EQ(run({"cp", img.path, image}).status, 0);
        ASSERT_TRUE(applyEdit(image, place, edit));
        const auto swept = run({tool(), "--disks", image, "sweep", "0", "--out", dir.file("out" + std::to_string(n))});
        expectWholeOrTold(swept, img.deleted, edit.followed, std::string("sweep: ") + edit.name);
        if (edit.followed)
            continue;
        EXPECT_NE(swept.err.find(kUnread), std::string::npos) << swept.err;
        const std::string saved = dir.file("scan" + std::to_string(n) + ".res");
        ASSERT_EQ(run({tool(), "--disks", image, "save", "0", saved}).status, 0);
        const auto resumed = run({tool(), "--disks", image, "resume", saved, "--out", dir.file("res" + std::to_string(n))});
        expectWholeOrTold(resumed, img.deleted, false, std::string("resume: ") + edit.name);
        EXPECT_NE(resumed.err.find(kUnread), std::string::npos) << resumed.err;
        const auto formatted = run({tool(), "--disks", image, "format", "0"});
        EXPECT_EQ(formatted.status, 1) << formatted.err;
        EXPECT_NE(formatted.err.find(kUnread), std::string::npos) << formatted.err;
    }
}
