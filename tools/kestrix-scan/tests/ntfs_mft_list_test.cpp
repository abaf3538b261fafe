// kestrix-scan on NTFS volumes whose MFT goes on in an extension record that
// record 0's attribute list names (a nearly full volume): the records mapped
// only there are read by sweep and resume (with icat's bytes), format
// recovery leaves the live volume's records there out, and finds an old
// volume's records there once the volume was formatted over.
#include <gtest/gtest.h>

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
