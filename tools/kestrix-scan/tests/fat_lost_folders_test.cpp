// FAT deleted folders whose own entry a later entry took: the sweep finds them
// by their first cluster and lists them at the top as "LostN". Each volume is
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

    const std::string out = dir.file("out");
    const Sweep s = driver({tool(), "--disks", v.image, "sweep", "0", "--out", out});
    ASSERT_EQ(s.status, 0) << name << ": " << s.err;
    std::map<std::string, Bytes> bytes;  // written file -> its bytes
    std::set<std::string> tops;
    for (const auto& [path, file] : s.written) {
        bytes[file] = kx::test::readFile(file);
        if (path.rfind("Lost", 0) == 0)
            tops.insert(path.substr(0, path.find('/')));
    }
    for (const auto& p : peer) {
        bool held = false;
        for (const auto& [file, b] : bytes)
            held = held || b == p.bytes;
        EXPECT_TRUE(held) << name << ": " << p.path << " (" << p.address << ", " << p.bytes.size()
                          << " bytes) is not written with the peer's bytes";
    }
    EXPECT_GE(s.written.size(), peer.size()) << name;
    for (const auto& [below, want] : v.below) {
        const auto it = s.written.find("Lost0/" + below);
        ASSERT_NE(it, s.written.end()) << name << ": no find Lost0/" << below;
        EXPECT_EQ(bytes[it->second], want) << name << ": Lost0/" << below;
    }
    EXPECT_EQ(tops.size(), size_t(v.lostTops)) << name << ": lost folders at the top";

    const std::string saved = dir.file("scan.res"), again = dir.file("again");
    const auto save = run({tool(), "--disks", v.image, "save", "0", saved});
    ASSERT_EQ(save.status, 0) << name << ": " << save.err;
    const Sweep r = driver({tool(), "--disks", v.image, "resume", saved, "--out", again});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.written.size(), s.written.size()) << name;
    const auto diff = run({"diff", "-r", out, again});
    EXPECT_EQ(diff.status, 0) << name << ": resume wrote otherwise than the sweep:\n" << diff.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, FatLostFolders, ::testing::ValuesIn(kx::test::lostFolderCases()),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

}  // namespace
