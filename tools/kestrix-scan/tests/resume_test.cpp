// kestrix-scan save and resume FILE: a scan saved through each library's saver, then
// reopened by the command, prints the same finds as the sweep (or raw carve)
// of the same partition and copies the same bytes; a saved scan of a disk not
// given, or a damaged one, is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Brisquet/Brisquet.h"
#include "carve_samples.h"
#include "Marlowen/Marlowen.h"
#include "Orvelle/Orvelle.h"
#include "Torbellin/Torbellin.h"
#include "kx/hfs_image_writer.h"
#include "kx/images.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Every line but the last ("found N files in S s").
std::vector<std::string> finds(const std::string& text)
{
    std::vector<std::string> all = lines(text);
    if (!all.empty())
        all.pop_back();
    return all;
}

// The first partition of a disk through the base library, swept and saved by
// the library of its kind; gives the saver's answer.
int saveFirstPartition(const std::string& disk, int kind, const std::string& file)
{
    setenv("KESTRIX_DISKS", disk.c_str(), 1);
    FullDevStruct();
    FullPartitionBlock();
    int rc = -9;
    auto* part = GlobPointerPartiton ? static_cast<Partiton_Struct*>(GlobPointerPartiton->record) : nullptr;
    if (part && kind == SCAN_FAT) {
        fat_init(part);
        int files = 0, folders = 0;
        fat_searchfile(1, &files, &folders);
        rc = save_scan_result_fat(SCAN_FAT, part, file.c_str());
        fat_exit();
    } else if (part && kind == SCAN_NTFS) {
        Initi_Ntfs_InFo(part);
        NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
        rc = save_scan_result_ntfs(SCAN_NTFS, part, file.c_str());
        NTFS_Free_File_Info(list);
        set_info(nullptr, true);
        NTFS_Free_Glod_Exit();
    } else if (part && kind == SCAN_HFSP) {
        hfsp_init(part);
        hfsp_searchfile(1);
        rc = save_scan_result_hfs_x(SCAN_HFSP, part, file.c_str());
        hfsp_exit();
    } else if (part && kind == SCAN_RAW) {
        set_ExportsData(true);
        Search_FileHeadRceoverMian(part);
        rc = save_scan_result_fileheader(part, file.c_str());
        Search_FileHeadRceoverMian_exit();
    }
    FullDevStruct_exit();
    FullPartitionBlock_exit();
    unsetenv("KESTRIX_DISKS");
    return rc;
}

struct Fixture {
    kx::test::TempDir dir;
    std::string fat;
    std::string ntfs;
    std::string hfs;
};

Fixture& fixture()
{
    static Fixture f;
    if (!f.fat.empty())
        return f;
    using namespace kx::test;
    // Kept pictures the raw carve finds.
    std::vector<std::string> pictures;
    for (const auto& sample : carve_samples::allSamples(7))
        if (sample.type == "jpg" || sample.type == "png") {
            pictures.push_back(f.dir.file("sample." + sample.type));
            writeFile(pictures.back(), sample.bytes);
        }
    f.fat = f.dir.file("fat.img");
    mkfsFat(f.fat, 16u << 20, 16, "DOCS");
    for (int i = 0; i < 3; ++i) {
        writeFile(f.dir.file("h"), patternBytes(2000 + 1500 * i, 20 + i));
        mtools("mcopy", f.fat, {f.dir.file("h"), "::/f" + std::to_string(i) + ".txt"});
    }
    for (const std::string& pic : pictures)
        mtools("mcopy", f.fat, {pic, "::/kept" + pic.substr(pic.rfind('.'))});
    mtools("mdel", f.fat, {"::/f0.txt"});
    mtools("mdel", f.fat, {"::/f2.txt"});
    f.ntfs = f.dir.file("ntfs.img");
    mkntfs(f.ntfs, 16u << 20, 4096);
    writeFile(f.dir.file("n"), patternBytes(9000, 31));
    ntfsFixture(f.ntfs, {"mkdir", "/a", "add", "/a/x.bin", f.dir.file("n"), "add", "/y.bin", f.dir.file("n"), "rm",
                         "/a/x.bin", "rm", "/y.bin"});
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter hw(o);
    const uint32_t gone = hw.addFile(HfsImageWriter::kRootId, "gone.txt", patternBytes(5000, 4));
    hw.addFile(HfsImageWriter::kRootId, "kept.txt", patternBytes(100, 5));
    hw.journalCatalog();
    hw.remove(gone);
    f.hfs = f.dir.file("hfs.img");
    writeFile(f.hfs, hw.build());
    return f;
}

struct Case {
    const char* name;
    int kind;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class KestrixScanResume : public ::testing::TestWithParam<Case> {};

TEST_P(KestrixScanResume, PrintsTheFindsOfTheOriginalRunAndCopiesTheSameBytes)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    const Case c = GetParam();
    Fixture& f = fixture();
    const std::string disk = c.kind == SCAN_NTFS ? f.ntfs : c.kind == SCAN_HFSP ? f.hfs : f.fat;
    const std::string saved = f.dir.file(std::string(c.name) + ".res");
    ASSERT_EQ(saveFirstPartition(disk, c.kind, saved), 0);
    const std::string tool = kx::test::builtTool("kestrix-scan");
    const auto original = run({tool, "--disks", disk, c.kind == SCAN_RAW ? "raw" : "sweep", "0"});
    ASSERT_EQ(original.status, 0) << original.err;
    const auto reopened = run({tool, "--disks", disk, "resume", saved});
    ASSERT_EQ(reopened.status, 0) << reopened.err;
    EXPECT_EQ(reopened.err, "");
    std::vector<std::string> want = finds(original.out);
    if (c.kind == SCAN_RAW)
        for (std::string& line : want) {
            // "<size>\t<type>\t<offset>" of the carve is "<size>\t<offset>.<type>" here.
            const size_t a = line.find('\t');
            const size_t b = line.find('\t', a + 1);
            line = line.substr(0, a) + "\t" + line.substr(b + 1) + "." + line.substr(a + 1, b - a - 1);
        }
    ASSERT_FALSE(want.empty()) << original.out;
    EXPECT_EQ(finds(reopened.out), want);
    EXPECT_EQ(lines(reopened.out).back().rfind("found " + std::to_string(want.size()) + " files in ", 0), 0u)
        << reopened.out;

    // The driver's own save reopens to the same finds.
    const std::string again = f.dir.file(std::string(c.name) + "-again.res");
    std::vector<std::string> save = {tool, "--disks", disk, "save", "0", again};
    if (c.kind == SCAN_RAW)
        save.push_back("--raw");
    const auto saved2 = run(save);
    ASSERT_EQ(saved2.status, 0) << saved2.err;
    EXPECT_EQ(saved2.out.rfind("saved ", 0), 0u) << saved2.out;
    EXPECT_EQ(finds(run({tool, "--disks", disk, "resume", again}).out), want);

    // Copies of both runs hold the same bytes.
    const std::string a = f.dir.file(std::string(c.name) + "-a");
    const std::string b = f.dir.file(std::string(c.name) + "-b");
    ASSERT_EQ(run({tool, "--disks", disk, c.kind == SCAN_RAW ? "raw" : "sweep", "0", "--out", a}).status, 0);
    ASSERT_EQ(run({tool, "--disks", disk, "resume", saved, "--out", b}).status, 0);
    const auto diff = run({"diff", "-r", a, b});
    EXPECT_EQ(diff.status, 0) << diff.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, KestrixScanResume,
                         ::testing::Values(Case{"fat", SCAN_FAT}, Case{"ntfs", SCAN_NTFS}, Case{"hfs", SCAN_HFSP},
                                           Case{"raw", SCAN_RAW}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(KestrixScanResumeRefusals, OtherDiskDamagedOrForeignFiles)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    Fixture& f = fixture();
    const std::string saved = f.dir.file("refuse.res");
    ASSERT_EQ(saveFirstPartition(f.fat, SCAN_FAT, saved), 0);
    const std::string tool = kx::test::builtTool("kestrix-scan");
    // The FAT scan against the NTFS image: its disk is not attached.
    auto r = run({tool, "--disks", f.ntfs, "resume", saved});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not attached"), std::string::npos) << r.err;
    // Cut inside its head, and cut inside its records.
    const auto bytes = kx::test::readFile(saved);
    for (size_t keep : {size_t(200), bytes.size() - 7}) {
        const std::string cut = f.dir.file("cut.res");
        ASSERT_TRUE(kx::test::writeFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep))));
        r = run({tool, "--disks", f.fat, "resume", cut});
        EXPECT_EQ(r.status, 1) << keep;
        EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << keep << " " << r.err;
    }
    const std::string foreign = f.dir.file("foreign.res");
    ASSERT_TRUE(kx::test::writeFile(foreign, std::string("a text that is no saved scan\n")));
    r = run({tool, "--disks", f.fat, "resume", foreign});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a saved scan"), std::string::npos) << r.err;
    EXPECT_EQ(run({tool, "resume"}).status, 2);
}

}  // namespace
