// kestrix-scan over NTFS files not laid out plainly: a compressed folder's
// files and a file whose name and data reach into extension records are
// written with icat's bytes by sweep, by resume of a saved scan and by format
// recovery; damaged or undecodable data is told with the file's name and
// fails the run, never written as plain.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "kx/images.h"
#include "kx/ntfs_data_cases.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

// "<size>\t<path>\t<written>" rows by path.
std::map<std::string, std::string> writtenByPath(const std::string& out)
{
    std::map<std::string, std::string> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b != std::string::npos)
            rows[line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return rows;
}

// The record number fls gives a deleted file's name, for icat.
std::string inodeOf(const std::string& image, const std::string& path)
{
    std::istringstream in(run({"fls", "-r", "-d", "-p", image}).out);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find(":\t");
        if (tab == std::string::npos || line.substr(tab + 2) != path || line.size() < 7)
            continue;
        const std::string addr = line.substr(6, tab - 6);
        return addr.substr(0, addr.find('-'));
    }
    return {};
}

std::vector<uint8_t> icat(const std::string& image, const std::string& inode)
{
    const auto r = run({"icat", "-r", image, inode});
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

class KestrixScanCompressed : public ::testing::Test {
protected:
    void SetUp() override
    {
        KX_REQUIRE_TOOL("mkntfs");
        m_img = kx::test::makeNtfsCompressedImage(m_dir.file("comp.img"), m_dir.path());
        ASSERT_TRUE(m_img.error.empty()) << m_img.error;
    }
    void expectWhole(const kx::test::RunResult& r, const std::string& what)
    {
        ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << what;
        const auto rows = writtenByPath(r.out);
        for (const auto& [name, bytes] : m_img.deleted) {
            const std::string path = "cz/" + name;
            ASSERT_EQ(rows.count(path), 1u) << what << ": " << path << "\n" << r.out;
            EXPECT_TRUE(kx::test::readFile(rows.at(path)) == bytes) << what << ": " << path;
        }
    }
    kx::test::TempDir m_dir;
    kx::test::NtfsDataImage m_img;
};

}  // namespace

TEST_F(KestrixScanCompressed, SweepAndResumeWriteIcatsBytes)
{
    KX_REQUIRE_TOOL("icat");
    KX_REQUIRE_TOOL("fls");
    for (const auto& [name, bytes] : m_img.deleted) {
        const std::string inode = inodeOf(m_img.path, "cz/" + name);
        ASSERT_FALSE(inode.empty()) << "the peer does not list cz/" << name;
        EXPECT_TRUE(icat(m_img.path, inode) == bytes) << "the peer does not give cz/" << name;
    }
    expectWhole(run({tool(), "--disks", m_img.path, "sweep", "0", "--out", m_dir.file("out")}), "sweep");
    const std::string saved = m_dir.file("comp.res");
    ASSERT_EQ(run({tool(), "--disks", m_img.path, "save", "0", saved}).status, 0);
    expectWhole(run({tool(), "--disks", m_img.path, "resume", saved, "--out", m_dir.file("resumed")}), "resume");
}

TEST_F(KestrixScanCompressed, DamagedAndEncryptedDataAreToldAndFailTheRun)
{
    KX_REQUIRE_TOOL("fls");
    const std::string units = inodeOf(m_img.path, "cz/units.txt"), tail = inodeOf(m_img.path, "cz/plain-tail.bin");
    ASSERT_FALSE(units.empty());
    ASSERT_FALSE(tail.empty());
    const uint64_t at = kx::test::compressedUnitOffset(m_img.path, std::stoull(units), 0);
    ASSERT_NE(at, 0u);
    ASSERT_TRUE(kx::test::patchFile(m_img.path, at + 1, {0x20}));
    ASSERT_TRUE(kx::test::setDataFlags(m_img.path, std::stoull(tail), 0x4000));
    const std::string out = m_dir.file("out");
    const auto r = run({tool(), "--disks", m_img.path, "sweep", "0", "--out", out});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("not written whole: cz/units.txt: read failed in 16 of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not written whole: cz/plain-tail.bin: read failed"), std::string::npos) << r.err;
    // Never the stored bytes as if plain: the failed blocks are zeros.
    const auto got = kx::test::readFile(out + "/cz/units.txt");
    const auto& want = m_img.deleted.at("units.txt");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + kx::test::kCompressionUnitBytes, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(got.begin() + kx::test::kCompressionUnitBytes, got.end(),
                           want.begin() + kx::test::kCompressionUnitBytes));
}

TEST_F(KestrixScanCompressed, FormatRecoveryDecodesTheOldVolumesFiles)
{
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", m_img.path}).status, 0);
    const auto r = run({tool(), "--disks", m_img.path, "format", "0", "--out", m_dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = writtenByPath(r.out);
    // The kept file was live when the volume was formatted over.
    std::string written;
    for (const auto& [path, file] : rows)
        if (path.size() >= 8 && path.compare(path.size() - 8, 8, "kept.txt") == 0)
            written = file;
    ASSERT_FALSE(written.empty()) << r.out;
    EXPECT_TRUE(kx::test::readFile(written) == m_img.live.at("cz/kept.txt"));
}

TEST(KestrixScanAttributeList, AFragmentedFilesNameAndExtentsAreFollowed)
{
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("icat");
    kx::test::TempDir dir;
    const auto img = kx::test::makeNtfsListImage(dir.file("list.img"), dir.path());
    ASSERT_TRUE(img.error.empty()) << img.error;
    EXPECT_TRUE(icat(img.path, std::to_string(img.base)) == img.bytes) << "the peer does not give frag.bin";
    const auto r = run({tool(), "--disks", img.path, "sweep", "0", "--out", dir.file("out")});
    // The fill files frag.bin was written over are told as holding its data;
    // frag.bin's records were freed by hand, its clusters left set in the
    // bitmap, so it is told too. Every block is read.
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("read failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not written whole: fill/"), std::string::npos) << r.err;
    const auto rows = writtenByPath(r.out);
    ASSERT_EQ(rows.count("frag.bin"), 1u) << r.out;
    EXPECT_TRUE(kx::test::readFile(rows.at("frag.bin")) == img.bytes);
    // Its data extension taken by another file since: told, never zeros in silence.
    ASSERT_TRUE(kx::test::setRecordState(img.path, img.dataRecord, true,
                                         static_cast<uint16_t>(kx::test::recordSequence(img.path, img.dataRecord) + 1)));
    const auto reused = run({tool(), "--disks", img.path, "sweep", "0", "--out", dir.file("reused")});
    EXPECT_EQ(reused.status, 1) << reused.out << reused.err;
    EXPECT_NE(reused.err.find("not written whole: frag.bin: read failed"), std::string::npos) << reused.err;
}

// Deleted as everyday use deletes it, a file of many runs loses the
// extension record that held its name, emptied. It is listed as
// "LostFile(N)" by its record number, written with the bytes its surviving
// runs give (icat's, exactly) and told where not whole, by sweep and by the
// resume of a saved scan alike.
TEST(KestrixScanAttributeList, AFileWhoseNameTheDeletionEmptiedIsListedByItsRecord)
{
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("icat");
    kx::test::TempDir dir;
    const auto img = kx::test::makeNtfsEmptiedListImage(dir.file("emptied.img"), dir.path());
    ASSERT_TRUE(img.error.empty()) << img.error;
    const std::vector<uint8_t> peer = icat(img.path, std::to_string(img.base));
    ASSERT_FALSE(peer.empty());
    ASSERT_LT(peer.size(), img.bytes.size());
    ASSERT_TRUE(std::equal(peer.begin(), peer.end(), img.bytes.begin())) << "the peer gives other bytes";
    const std::string name = "LostFile(" + std::to_string(img.base) + ")";
    const std::string saved = dir.file("emptied.res");
    ASSERT_EQ(run({tool(), "--disks", img.path, "save", "0", saved}).status, 0);
    struct Road {
        const char* name;
        std::vector<std::string> args;
    };
    const Road roads[] = {{"sweep", {tool(), "--disks", img.path, "sweep", "0", "--out", dir.file("out")}},
                          {"resume", {tool(), "--disks", img.path, "resume", saved, "--out", dir.file("resumed")}}};
    for (const Road& road : roads) {
        const auto r = run(road.args);
        EXPECT_EQ(r.status, 1) << road.name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(std::to_string(img.bytes.size()) + "\t" + name + "\t"), std::string::npos)
            << road.name << "\n" << r.out;
        EXPECT_NE(r.err.find("not written whole: " + name + ": read failed"), std::string::npos) << road.name << "\n"
                                                                                                << r.err;
        const auto rows = writtenByPath(r.out);
        ASSERT_EQ(rows.count(name), 1u) << road.name;
        const auto got = kx::test::readFile(rows.at(name));
        ASSERT_EQ(got.size(), img.bytes.size()) << road.name;
        EXPECT_TRUE(std::equal(peer.begin(), peer.end(), got.begin())) << road.name << ": not the peer's bytes";
        EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(peer.size()), got.end(), [](uint8_t b) { return b == 0; }))
            << road.name << ": bytes past what the runs give";
    }
}
