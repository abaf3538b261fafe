// FAT deleted folders whose own entry a later entry took: the sweep finds them
// by their first cluster and lists them at the top as "LostN"; deleted entries
// in other free clusters are found by their content. Each volume is
// held against the peer: every deleted file `fls -r -d` lists and `icat -r`
// reads is written by `sweep --out` with exactly those bytes (found under
// other names, so matched by bytes), the folders keep their places below the
// lost folder, and `save` then `resume --out` writes the same files.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kx/fat_lost_folders.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;
using Bytes = std::vector<uint8_t>;

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

struct Sweep {
    int status = -1;
    std::string err;
    std::map<std::string, std::string> written;  // find path -> file written
};

// "<size>\t<path>\t<written>" rows.
Sweep driver(const std::vector<std::string>& args)
{
    const auto r = run(args);
    Sweep s;
    s.status = r.status;
    s.err = r.err;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b != std::string::npos)
            s.written[line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return s;
}

// Every file the peer reads is written by the sweep with its bytes (status
// 0), and save then resume writes the same files. Gives the sweep's finds.
Sweep holdAgainstPeer(const std::string& name, const kx::test::LostFolderVolume& v,
                      const std::vector<kx::test::PeerDeletedFile>& peer, const kx::test::TempDir& dir)
{
    const std::string out = dir.file("out");
    const Sweep s = driver({tool(), "--disks", v.image, "sweep", "0", "--out", out});
    EXPECT_EQ(s.status, 0) << name << ": " << s.err;
    std::set<Bytes> written;
    for (const auto& [path, file] : s.written)
        written.insert(kx::test::readFile(file));
    for (const auto& p : peer)
        EXPECT_TRUE(written.count(p.bytes)) << name << ": " << p.path << " (" << p.address << ", " << p.bytes.size()
                                            << " bytes) is not written with the peer's bytes";
    EXPECT_GE(s.written.size(), peer.size()) << name;

    const std::string saved = dir.file("scan.res"), again = dir.file("again");
    const auto save = run({tool(), "--disks", v.image, "save", "0", saved});
    EXPECT_EQ(save.status, 0) << name << ": " << save.err;
    const Sweep r = driver({tool(), "--disks", v.image, "resume", saved, "--out", again});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.written.size(), s.written.size()) << name;
    const auto diff = run({"diff", "-r", out, again});
    EXPECT_EQ(diff.status, 0) << name << ": resume wrote otherwise than the sweep:\n" << diff.out;
    return s;
}

// The lost-folder cases, and the cases of deleted entries in free clusters
// that neither the walk from the root nor reading on from a folder's first
// cluster reaches (a folder that grew among other files, one whose second
// cluster a live file took, one whose "." and ".." a later file wrote over):
// the peer reads them (orphans included), the sweep writes each with its bytes.
std::vector<std::string> allCases()
{
    std::vector<std::string> all = kx::test::lostFolderCases();
    all.insert(all.end(), kx::test::folderPartCases().begin(), kx::test::folderPartCases().end());
    return all;
}

class FatLostFolders : public ::testing::TestWithParam<std::string> {};

TEST_P(FatLostFolders, EveryFileThePeerReadsIsWrittenExactly)
{
    const std::string name = GetParam();
    if (!kx::test::haveTool("fls") || !kx::test::haveTool("icat"))
        GTEST_SKIP() << "fls or icat is not installed";
    kx::test::TempDir dir;
    const kx::test::LostFolderVolume v = kx::test::makeLostFolderVolume(dir.path(), name);
    if (!v.skip.empty())
        GTEST_SKIP() << v.skip;
    ASSERT_TRUE(v.error.empty()) << name << ": " << v.error;
    const std::vector<kx::test::PeerDeletedFile> peer = kx::test::peerDeletedFiles(v.image);
    ASSERT_FALSE(peer.empty()) << name << ": the peer reads no deleted file";
    if (v.peerFiles) {
        ASSERT_EQ(peer.size(), v.peerFiles) << name << ": the volume is not the case it stands for";
    }

    const Sweep s = holdAgainstPeer(name, v, peer, dir);
    std::set<std::string> tops;
    for (const auto& [path, file] : s.written)
        if (path.rfind("Lost", 0) == 0)
            tops.insert(path.substr(0, path.find('/')));
    for (const auto& [below, want] : v.below) {
        const auto it = s.written.find("Lost0/" + below);
        ASSERT_NE(it, s.written.end()) << name << ": no find Lost0/" << below;
        EXPECT_EQ(kx::test::readFile(it->second), want) << name << ": Lost0/" << below;
    }
    if (v.lostTops >= 0) {
        EXPECT_EQ(tops.size(), size_t(v.lostTops)) << name << ": lost folders at the top";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FatLostFolders, ::testing::ValuesIn(allCases()), [](const auto& info) {
    std::string n = info.param;
    for (char& c : n)
        if (c == '-')
            c = '_';
    return n;
});

// A folder moved as a defragmenter moves one leaves its old first cluster
// free, its "." still naming it: its entries are the live folder's own, so it
// is no lost folder. Nothing was deleted: nothing is found, status 0.
TEST(FatStaleFolderCopy, IsNotALostFolder)
{
    kx::test::TempDir dir;
    const kx::test::LostFolderVolume v = kx::test::makeStaleFolderCopyVolume(dir.path());
    if (!v.skip.empty())
        GTEST_SKIP() << v.skip;
    ASSERT_TRUE(v.error.empty()) << v.error;
    const auto r = run({tool(), "--disks", v.image, "sweep", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("LIVE.BIN"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("found 0 files"), std::string::npos) << r.out;
}

// An old copy of a live folder holds what the live folder no longer does: a
// deleted entry the move left behind is found there, exactly as the peer
// reads it; a file deleted from the live folder since is found there once,
// and the copy's entries of the live files are no finds (not told as taken).
TEST(FatStaleFolderCopy, KeepsOnlyWhatNoWalkMet)
{
    struct Case {
        const char* name;
        kx::test::StaleCopy kind;
    };
    const Case cases[] = {{"holds a deleted file", kx::test::StaleCopy::HoldsADeletedFile},
                          {"file deleted since", kx::test::StaleCopy::FileDeletedSince}};
    for (const Case& c : cases) {
        kx::test::TempDir dir;
        const kx::test::LostFolderVolume v = kx::test::makeStaleFolderCopyVolume(dir.path(), c.kind);
        if (!v.skip.empty())
            GTEST_SKIP() << v.skip;
        ASSERT_TRUE(v.error.empty()) << c.name << ": " << v.error;
        const Sweep s = driver({tool(), "--disks", v.image, "sweep", "0", "--out", dir.file("out")});
        EXPECT_EQ(s.status, 0) << c.name << ": " << s.err;
        EXPECT_EQ(s.err, "") << c.name;
        EXPECT_EQ(s.written.size(), v.found.size()) << c.name;
        for (const auto& [path, bytes] : v.found) {
            const auto it = s.written.find(path);
            std::string listed;
            for (const auto& w : s.written)
                listed += " " + w.first;
            ASSERT_NE(it, s.written.end()) << c.name << ": no find " << path << "; found:" << listed;
            EXPECT_EQ(kx::test::readFile(it->second), bytes) << c.name << ": " << path;
        }
        if (!kx::test::haveTool("fls") || !kx::test::haveTool("icat"))
            continue;
        std::set<Bytes> peer;
        for (const auto& p : kx::test::peerDeletedFiles(v.image))
            peer.insert(p.bytes);
        for (const auto& [path, bytes] : v.found)
            EXPECT_TRUE(peer.count(bytes)) << c.name << ": the peer does not read " << path;
    }
}

// More folders found by their content than the sweep keeps (65,536): the rest
// are told by count, with status 1, never left out in silence.
TEST(FatLostFolderCap, FoldersPastTheCapAreTold)
{
    constexpr size_t kCap = 65536, kPast = 100;
    kx::test::TempDir dir;
    const kx::test::LostFolderVolume v = kx::test::makeLostFolderFlood(dir.path(), kCap + kPast, false, false);
    if (!v.skip.empty())
        GTEST_SKIP() << v.skip;
    ASSERT_TRUE(v.error.empty()) << v.error;
    const auto r = run({tool(), "--disks", v.image, "sweep", "0"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("not listed: " + std::to_string(kPast) + " more clusters holding deleted folder entries"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("found " + std::to_string(kCap) + " files"), std::string::npos) << r.out.substr(r.out.rfind('\n', r.out.size() - 2));
}

}  // namespace
