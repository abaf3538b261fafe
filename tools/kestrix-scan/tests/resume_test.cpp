// kestrix-scan save and resume FILE: a scan saved through each library's saver, then
// reopened by the command, prints the same finds as the sweep (or raw carve)
// of the same partition and copies the same bytes; a saved scan of a disk not
// given, or a damaged one, is refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Brisquet/Brisquet.h"
#include "carve_samples.h"
#include "Marlowen/Marlowen.h"
#include "Orvelle/Orvelle.h"
#include "Pavrel/Pavrel.h"
#include "Torbellin/Torbellin.h"
#include "kx/hfs_image_writer.h"
#include "kx/found_files.h"
#include "kx/ext_fixture.h"
#include "kx/found_reopen.h"
#include "kx/images.h"
#include "kx/part_tables.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

std::vector<std::string> lines(const std::string& text)
{
    return kx::test::textLines(text);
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
    kx::test::scanDisks({disk});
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
    kx::test::releaseDisks();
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
    // One name in two folders: a reopened scan keeps them apart by their folders.
    mtools("mmd", f.fat, {"::/DOCS", "::/PICS"});
    writeFile(f.dir.file("note"), patternBytes(3000, 40));
    mtools("mcopy", f.fat, {f.dir.file("note"), "::/DOCS/NOTE.TXT"});
    writeFile(f.dir.file("note"), patternBytes(3100, 41));
    mtools("mcopy", f.fat, {f.dir.file("note"), "::/PICS/NOTE.TXT"});
    mtools("mdel", f.fat, {"::/DOCS/NOTE.TXT"});
    mtools("mdel", f.fat, {"::/PICS/NOTE.TXT"});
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

// The fixture image a case's scan is taken of.
const std::string& diskOf(const Fixture& f, const Case& c)
{
    return c.kind == SCAN_NTFS ? f.ntfs : c.kind == SCAN_HFSP ? f.hfs : f.fat;
}

class KestrixScanResume : public ::testing::TestWithParam<Case> {};

TEST_P(KestrixScanResume, PrintsTheFindsOfTheOriginalRunAndCopiesTheSameBytes)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    const Case c = GetParam();
    Fixture& f = fixture();
    const std::string disk = diskOf(f, c);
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
    // The save counts what sweep and resume list.
    EXPECT_EQ(saved2.out.rfind("saved " + std::to_string(want.size()) + " finds in ", 0), 0u) << saved2.out;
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
    // The FAT scan against the NTFS image: its disk is not attached, and the
    // output folder asked for is not made.
    const std::string out = f.dir.file("refused-out");
    auto r = run({tool, "--disks", f.ntfs, "resume", saved, "--out", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not attached"), std::string::npos) << r.err;
    EXPECT_FALSE(kx::test::run({"test", "-e", out}).status == 0) << "the refusal made " << out;
    // Cut inside its head, right after it, and inside its records.
    const auto bytes = kx::test::readFile(saved);
    for (size_t keep : {size_t(200), std::string("FAT_DELETE").size() + 404, bytes.size() - 7}) {
        const std::string cut = f.dir.file("cut.res");
        ASSERT_TRUE(kx::test::writeFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep))));
        r = run({tool, "--disks", f.fat, "resume", cut, "--out", out});
        EXPECT_EQ(r.status, 1) << keep;
        EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << keep << " " << r.err;
        EXPECT_FALSE(kx::test::run({"test", "-e", out}).status == 0) << keep;
    }
    const std::string foreign = f.dir.file("foreign.res");
    ASSERT_TRUE(kx::test::writeFile(foreign, std::string("a text that is no saved scan\n")));
    r = run({tool, "--disks", f.fat, "resume", foreign});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a saved scan"), std::string::npos) << r.err;
    EXPECT_EQ(run({tool, "resume"}).status, 2);
}

// A saved record left out as outside its volume is counted on stderr and the
// run ends with status 1, with or without --out; the other finds still come.
TEST(KestrixScanResumeRefusals, RecordsLeftOutEndWithStatusOne)
{
    KX_REQUIRE_TOOL("mkntfs");
    Fixture& f = fixture();
    const std::string tool = kx::test::builtTool("kestrix-scan");
    const std::string saved = f.dir.file("left-out.res");
    ASSERT_EQ(run({tool, "--disks", f.ntfs, "save", "0", saved}).status, 0);
    auto bytes = kx::test::readFile(saved);
    // The NTFS saver's records are 299-byte images to the end of the file, the
    // size a u64 at 291: the last record claims a size past the volume.
    constexpr size_t kImage = 299, kSizeAt = 291;
    ASSERT_GT(bytes.size(), 2 * kImage);
    const size_t at = bytes.size() - kImage + kSizeAt;
    for (size_t i = 0; i < sizeof(uint64_t); ++i)
        bytes[at + i] = i == 5 ? 1 : 0;  // 2^40 bytes
    ASSERT_TRUE(kx::test::writeFile(saved, bytes));
    const auto whole = run({tool, "--disks", f.ntfs, "sweep", "0"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const bool copy : {false, true}) {
        std::vector<std::string> argv = {tool, "--disks", f.ntfs, "resume", saved};
        if (copy)
            argv.insert(argv.end(), {"--out", f.dir.file("left-out")});
        const auto r = run(argv);
        EXPECT_EQ(r.status, 1) << copy << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("1 saved records lie outside the volume and were left out"), std::string::npos)
            << copy << " " << r.err;
        EXPECT_EQ(finds(r.out).size() + 1, finds(whole.out).size()) << copy << "\n" << r.out;
    }
}

TEST(KestrixScanResumeIdentity, AScanOfOneImageIsRefusedOnAnotherOfTheSameLayout)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    Fixture& f = fixture();
    const std::string tool = kx::test::builtTool("kestrix-scan");
    kx::test::TempDir other;
    struct Pair {
        const char* name;
        std::string disk;
        int kind;
    };
    for (const Pair& p : {Pair{"fat", f.fat, SCAN_FAT}, Pair{"ntfs", f.ntfs, SCAN_NTFS}}) {
        const std::string saved = f.dir.file(std::string(p.name) + "-x.res");
        ASSERT_EQ(saveFirstPartition(p.disk, p.kind, saved), 0);
        // Same layout and bytes under another name, and under the same name in
        // another folder but with another volume serial, set explicitly.
        const std::string renamed = other.file(std::string(p.name) + "-copy.img");
        ASSERT_EQ(run({"cp", p.disk, renamed}).status, 0);
        const std::string sameName = other.file(p.disk.substr(p.disk.rfind('/') + 1));
        if (p.kind == SCAN_FAT) {
            ASSERT_EQ(run({"cp", p.disk, sameName}).status, 0);
            ASSERT_EQ(kx::test::mtools("mlabel", sameName, {"-N", "0BADF00D", "::DOCS"}).status, 0);
        } else {
            ASSERT_TRUE(kx::test::mkntfs(sameName, 16u << 20, 4096, {}, kx::test::kNtfsFixtureSerial + 1));
        }
        for (const std::string& y : {renamed, sameName}) {
            const auto r = run({tool, "--disks", y, "resume", saved});
            EXPECT_EQ(r.status, 1) << p.name << " " << y;
            EXPECT_NE(r.err.find("not attached"), std::string::npos) << p.name << " " << r.err;
        }
        EXPECT_EQ(run({tool, "--disks", p.disk, "resume", saved}).status, 0) << p.name;
        // A scan saved before images were named (empty disk text, the volume's
        // own identity kept) still reopens on an image.
        auto bytes = kx::test::readFile(saved);
        const size_t magic = p.kind == SCAN_FAT ? std::string("FAT_DELETE").size() : std::string("NTFS_DELETE").size();
        std::fill(bytes.begin() + long(magic + 20), bytes.begin() + long(magic + 20 + DISK_IDENTITY_VOLUME_AT), 0);
        const std::string old = f.dir.file(std::string(p.name) + "-old.res");
        ASSERT_TRUE(kx::test::writeFile(old, bytes));
        EXPECT_EQ(run({tool, "--disks", p.disk, "resume", old}).status, 0) << p.name;
    }
}

// Where a saved FAT scan's head keeps its 260-byte identity: after the
// magic and 20 bytes; the volume's own identity from DISK_IDENTITY_VOLUME_AT.
size_t fatIdentityAt()
{
    return std::string("FAT_DELETE").size() + 20;
}

// A scan saved before disks without a name were named holds the empty disk
// text: it reopens only where the volume's own identity that it holds
// matches; without one it names no disk at all and is refused.
TEST(KestrixScanResumeIdentity, AnOldScanWithoutDiskTextReopensOnlyOnItsOwnVolume)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    Fixture& f = fixture();
    const std::string tool = kx::test::builtTool("kestrix-scan");
    kx::test::TempDir other;
    const std::string saved = f.dir.file("old-rule.res");
    ASSERT_EQ(run({tool, "--disks", f.fat, "save", "0", saved}).status, 0);
    auto bytes = kx::test::readFile(saved);
    const size_t at = fatIdentityAt();
    ASSERT_EQ(std::string(bytes.begin() + long(at + DISK_IDENTITY_VOLUME_AT),
                          bytes.begin() + long(at + DISK_IDENTITY_VOLUME_AT + 3)),
              "FAT")
        << "the FAT scan holds its volume's serial";
    std::fill(bytes.begin() + long(at), bytes.begin() + long(at + DISK_IDENTITY_VOLUME_AT), 0);
    const std::string old = other.file("old.res");
    ASSERT_TRUE(kx::test::writeFile(old, bytes));
    std::fill(bytes.begin() + long(at), bytes.begin() + long(at + DISK_IDENTITY_SIZE), 0);
    const std::string bare = other.file("bare.res");
    ASSERT_TRUE(kx::test::writeFile(bare, bytes));
    // The same layout and bytes with another volume serial.
    const std::string reserialled = other.file("reserialled.img");
    ASSERT_EQ(run({"cp", f.fat, reserialled}).status, 0);
    ASSERT_EQ(kx::test::mtools("mlabel", reserialled, {"-N", "0BADF00D", "::DOCS"}).status, 0);

    struct Case {
        const char* name;
        std::string file;
        std::string disk;
        int status;
    };
    const Case cases[] = {
        {"its own volume", old, f.fat, 0},
        {"another serial", old, reserialled, 1},
        {"no volume identity, its own volume", bare, f.fat, 1},
        {"no volume identity, another serial", bare, reserialled, 1},
    };
    for (const Case& c : cases) {
        const std::string out = other.file(std::string("out-") + std::to_string(&c - cases));
        const auto r = run({tool, "--disks", c.disk, "resume", c.file, "--out", out});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("the disk of this saved scan is not attached"), std::string::npos) << c.name << r.err;
            EXPECT_NE(run({"test", "-e", out}).status, 0) << c.name << ": the refusal made " << out;
        }
    }
}

// The carve samples of these types, written as files in dir: host paths by type.
std::vector<std::pair<std::string, std::string>> samplePictures(const kx::test::TempDir& dir)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& sample : carve_samples::allSamples(7))
        if (sample.type == "jpg" || sample.type == "png") {
            out.push_back({sample.type, dir.file("pic." + sample.type)});
            if (!kx::test::writeFile(out.back().second, sample.bytes))
                return {};
        }
    return out;
}

// A disk whose first bytes were written with a DOS table of this identifier
// and a FAT16 partition of this serial holding a JPEG and a PNG (none when
// empty), made by sfdisk, mkfs.fat and mtools.
bool makeNamelessDisk(const kx::test::TempDir& dir, const std::string& disk, const std::string& id, bool withFiles)
{
    constexpr uint64_t kStart = 2048, kSectors = 32768;
    const std::string fs = disk + ".fs";
    if (!kx::test::makeSparseFile(fs, kSectors * 512)
        || run({"mkfs.fat", "-F", "16", "-i", id, "-n", "NONAME", fs}).status != 0)
        return false;
    if (withFiles)
        for (const auto& [type, host] : samplePictures(dir))
            if (kx::test::mtools("mcopy", fs, {host, "::/pic." + type}).status != 0)
                return false;
    return kx::test::makeSparseFile(disk, (kStart + kSectors + 2048) * 512)
        && kx::test::sfdisk(disk, "label: dos\nlabel-id: 0x" + id + "\nstart=" + std::to_string(kStart) + ", size="
                                      + std::to_string(kSectors) + ", type=6\n")
        && kx::test::embed(disk, kStart * 512, fs);
}

// An ext2 volume filling the whole device, no partition table, with the UUID
// named by id, holding a JPEG and a PNG (none when empty): mke2fs and debugfs.
bool makeNamelessExt(const kx::test::TempDir& dir, const std::string& image, const std::string& id, bool withFiles)
{
    if (!kx::test::mke2fs(image, "ext2", 16u << 20, 1024, 128, {}, {}, "4b580e47-0000-4000-8000-0000" + id))
        return false;
    std::vector<std::string> writes;
    if (withFiles)
        for (const auto& [type, host] : samplePictures(dir))
            writes.push_back("write " + host + " pic." + type);
    return writes.empty() || kx::test::debugfsScript(image, writes);
}

// Where a saved scan of this magic keeps the volume's own identity: after
// the magic, the 20-byte descriptor and the disk text.
size_t volumeIdentityAt(const std::string& magic)
{
    return magic.size() + 20 + DISK_IDENTITY_VOLUME_AT;
}

// The scan with the volume's identity it holds zeroed, as one saved before
// that identity was kept; a raw scan's closing CRC-32 is made again.
std::string withoutVolumeIdentity(const std::string& saved, const std::string& magic)
{
    auto bytes = kx::test::readFile(saved);
    const size_t at = volumeIdentityAt(magic);
    std::fill(bytes.begin() + long(at), bytes.begin() + long(at + DISK_IDENTITY_SIZE - DISK_IDENTITY_VOLUME_AT), 0);
    if (magic == "KESTRIX_RAW_CARVE") {
        const uint32_t crc = carve_samples::crc32(bytes.data(), bytes.size() - 4);
        for (size_t k = 0; k < 4; ++k)
            bytes[bytes.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
    }
    const std::string old = saved + "-old";
    return kx::test::writeFile(old, bytes) ? old : std::string();
}

// Scans saved from a read-only loop device over one image (raw, and FAT
// where the lost-file scan is saved) are refused on a loop device over
// another image of the same layout (the device may well get the same name,
// and says nothing else of itself but its size and table: a volume without
// a table, as ext2 often is, is told apart by its own identity, which the
// scan holds), and reopen on a loop device over their own image, also when
// saved before the volume's identity was kept.
TEST(KestrixScanResumeIdentity, AScanOfANamelessDeviceIsRefusedOnAnotherOfTheSameLayout)
{
    struct Case {
        const char* name;
        const char* tool;
        bool (*make)(const kx::test::TempDir&, const std::string&, const std::string&, bool);
        std::string firstId, secondId;
        std::vector<bool> raw;  // the scans saved: raw (true) or lost-file (false)
        std::string volume;     // the identity a raw scan holds
        bool secondHoldsFiles;  // the other device holds the same pictures at the same places
    };
    const Case cases[] = {
        {"FAT16 in a DOS table", "mkfs.fat", makeNamelessDisk, "11111111", "22222222", {true, false}, "FAT 11111111",
         false},
        {"ext2 without a table", "mke2fs", makeNamelessExt, "000000a1", "000000b2", {true},
         "EXT4B580E470000400080000000000000A1", true},
    };
    const std::string tool = kx::test::builtTool("kestrix-scan");
    for (const Case& c : cases) {
        if (!kx::test::haveTool(c.tool) || !kx::test::haveTool("sfdisk") || !kx::test::haveTool("debugfs"))
            GTEST_SKIP() << "mkfs.fat, mke2fs, sfdisk or debugfs is not installed";
        kx::test::TempDir dir;
        const std::string first = dir.file("first.img");
        const std::string second = dir.file("second.img");
        ASSERT_TRUE(c.make(dir, first, c.firstId, true)) << c.name;
        ASSERT_TRUE(c.make(dir, second, c.secondId, c.secondHoldsFiles)) << c.name;
        std::vector<std::string> saved;
        {
            // A read-only loop device: the system gives it no vendor or model text.
            kx::test::LoopDevice loop(first, {"-r"});
            if (loop.path().empty())
                GTEST_SKIP() << "no loop device here: the identity of a nameless disk is checked by the library's tests";
            for (bool raw : c.raw) {
                saved.push_back(dir.file(raw ? "raw.res" : "scan.res"));
                const auto r = raw ? run({tool, "--disks", loop.path(), "save", "0", saved.back(), "--raw"})
                                   : run({tool, "--disks", loop.path(), "save", "0", saved.back()});
                ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
                if (raw) {
                    ASSERT_EQ(r.out.rfind("saved 2 finds in ", 0), 0u) << c.name << "\n" << r.out;
                }
            }
        }
        const auto rawBytes = kx::test::readFile(saved.front());
        ASSERT_GT(rawBytes.size(), volumeIdentityAt("KESTRIX_RAW_CARVE") + c.volume.size()) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rawBytes.data() + volumeIdentityAt("KESTRIX_RAW_CARVE"))),
                  c.volume)
            << c.name << ": the raw scan holds its volume's identity";
        const std::string old = withoutVolumeIdentity(saved.front(), "KESTRIX_RAW_CARVE");
        ASSERT_FALSE(old.empty()) << c.name;
        for (const std::string& scan : saved) {
            kx::test::LoopDevice loop(second, {"-r"});
            ASSERT_FALSE(loop.path().empty());
            const std::string out = dir.file("refused");
            const auto r = run({tool, "--disks", loop.path(), "resume", scan, "--out", out});
            EXPECT_EQ(r.status, 1) << c.name << ": " << scan << "\n" << r.out << r.err;
            EXPECT_NE(r.err.find("the disk of this saved scan is not attached"), std::string::npos)
                << c.name << ": " << scan << r.err;
            EXPECT_NE(run({"test", "-e", out}).status, 0) << c.name << ": the refusal made " << out;
        }
        kx::test::LoopDevice loop(first, {"-r"});
        ASSERT_FALSE(loop.path().empty());
        saved.push_back(old);
        for (const std::string& scan : saved) {
            const auto r = run({tool, "--disks", loop.path(), "resume", scan, "--out", dir.file("own")});
            EXPECT_EQ(r.status, 0) << c.name << ": " << scan << "\n" << r.err;
        }
    }
}

// A raw find whose first bytes on the disk were written over after the scan
// (its disk matched by name and size) is told and not written; the others are
// written whole, and the run ends with status 1.
TEST(KestrixScanResumeIdentity, ARawFindWrittenOverSinceTheScanIsToldNotWritten)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("sfdisk");
    kx::test::TempDir dir;
    const std::string tool = kx::test::builtTool("kestrix-scan");
    const std::string disk = dir.file("changed.img");
    ASSERT_TRUE(makeNamelessDisk(dir, disk, "33333333", true));
    const std::string raw = dir.file("raw.res");
    ASSERT_EQ(run({tool, "--disks", disk, "save", "0", raw, "--raw"}).status, 0);
    const auto listed = run({tool, "--disks", disk, "resume", raw});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // "<size>\t<offset>.<type>": the JPEG's offset in its partition.
    std::string jpeg;
    uint64_t jpegAt = 0;
    for (const std::string& line : finds(listed.out)) {
        const size_t tab = line.find('\t');
        if (line.size() > 4 && line.compare(line.size() - 4, 4, ".jpg") == 0) {
            jpeg = line.substr(tab + 1);
            jpegAt = std::stoull(jpeg);
        }
    }
    ASSERT_FALSE(jpeg.empty()) << listed.out;
    ASSERT_TRUE(kx::test::patchFile(disk, 2048 * 512 + jpegAt, std::vector<uint8_t>(512, 0)));

    const std::string out = dir.file("out");
    const auto r = run({tool, "--disks", disk, "resume", raw, "--out", out});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("not written: " + jpeg + ": its first bytes on the disk are no longer those of a jpg file"),
              std::string::npos)
        << r.err;
    size_t written = 0;
    for (const std::string& line : finds(r.out)) {
        const size_t last = line.rfind('\t');
        if (line.find(jpeg) != std::string::npos) {
            EXPECT_EQ(line.substr(last + 1), "-") << line;
            continue;
        }
        ++written;
        EXPECT_NE(line.substr(last + 1), "-") << line;
    }
    EXPECT_EQ(written, 1u) << r.out;
    // Listing alone tells it too.
    const auto list = run({tool, "--disks", disk, "resume", raw});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find(jpeg + ": its first bytes"), std::string::npos) << list.err;
}

// A raw scan in the layout earlier versions wrote (no reading in the version
// word) keeps the sizes and pieces of the reading that made it, which may be
// wrong. Reopened, each find is read again from the disk as a scan reads it
// now: the JPEG that such a scan holds too long, or through another file's
// bytes, is written exact.
struct OldRawScan {
    uint64_t bodyAt = 0;
    std::vector<std::string> types;  // each of the 8-byte names
    struct Find {
        uint64_t offset, size;
        uint32_t type;
    };
    std::vector<Find> finds;
};

uint64_t le(const std::vector<uint8_t>& b, size_t at, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v |= uint64_t{b[at + i]} << (8 * i);
    return v;
}

void putLe(std::vector<uint8_t>& out, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The finds of a raw scan this version saved in the first layout (no pieces,
// nothing told): after the magic, the 20-byte descriptor, the 260-byte
// identity and the 124-byte partition record.
OldRawScan readFirstLayout(const std::vector<uint8_t>& file)
{
    OldRawScan scan;
    scan.bodyAt = std::string("KESTRIX_RAW_CARVE").size() + 20 + 260 + 124;
    if (file.size() < scan.bodyAt + 20 || (le(file, scan.bodyAt, 4) & 0xFFFF) != 1)
        return {};
    const uint64_t types = le(file, scan.bodyAt + 4, 4), count = le(file, scan.bodyAt + 8, 8);
    size_t at = scan.bodyAt + 16;
    for (uint64_t i = 0; i < types; ++i, at += 8)
        scan.types.emplace_back(reinterpret_cast<const char*>(file.data() + at), 8);
    for (uint64_t i = 0; i < count; ++i, at += 20)
        scan.finds.push_back({le(file, at, 8), le(file, at + 8, 8), static_cast<uint32_t>(le(file, at + 16, 4))});
    return scan;
}

// The scan written as earlier versions wrote it: version 1 (sizes only) or
// 3 (with pieces), the reading left out; `pieces` per find, in find order.
std::vector<uint8_t> writeOldLayout(const std::vector<uint8_t>& fresh, const OldRawScan& scan,
                                    const std::vector<std::vector<std::pair<uint64_t, uint64_t>>>& pieces)
{
    std::vector<uint8_t> out(fresh.begin(), fresh.begin() + long(scan.bodyAt));
    size_t pieceCount = 0;
    for (const auto& p : pieces)
        pieceCount += p.size();
    putLe(out, pieceCount ? 3 : 1, 4);
    putLe(out, scan.types.size(), 4);
    putLe(out, scan.finds.size(), 8);
    for (const std::string& t : scan.types)
        out.insert(out.end(), t.begin(), t.end());
    for (const auto& f : scan.finds) {
        putLe(out, f.offset, 8);
        putLe(out, f.size, 8);
        putLe(out, f.type, 4);
    }
    if (pieceCount) {
        putLe(out, pieceCount, 8);
        for (size_t i = 0; i < pieces.size(); ++i)
            for (const auto& [at, length] : pieces[i]) {
                putLe(out, i, 4);
                putLe(out, at, 8);
                putLe(out, length, 8);
            }
        putLe(out, 0, 8);
    }
    putLe(out, carve_samples::crc32(out.data(), out.size()), 4);
    return out;
}

TEST(KestrixScanResumeOldScans, FindsSavedByAnEarlierReadingAreReadAgainFromTheDisk)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("sfdisk");
    kx::test::TempDir dir;
    const std::string tool = kx::test::builtTool("kestrix-scan");
    const std::string disk = dir.file("disk.img");
    ASSERT_TRUE(makeNamelessDisk(dir, disk, "44444444", true));
    std::vector<uint8_t> jpegBytes;
    for (const auto& [type, host] : samplePictures(dir))
        if (type == "jpg")
            jpegBytes = kx::test::readFile(host);
    ASSERT_FALSE(jpegBytes.empty());
    const std::string saved = dir.file("raw.res");
    ASSERT_EQ(run({tool, "--disks", disk, "save", "0", saved, "--raw"}).status, 0);
    const auto fresh = kx::test::readFile(saved);
    const OldRawScan scan = readFirstLayout(fresh);
    ASSERT_EQ(scan.finds.size(), 2u);
    size_t jpeg = 0;
    while (jpeg < scan.finds.size() && scan.types[scan.finds[jpeg].type].rfind("jpg", 0) != 0)
        ++jpeg;
    ASSERT_LT(jpeg, scan.finds.size());
    ASSERT_EQ(scan.finds[jpeg].size, jpegBytes.size());
    const uint64_t jpegAt = scan.finds[jpeg].offset, other = scan.finds[1 - jpeg].offset;
    const std::string name = std::to_string(jpegAt) + ".jpg";

    struct Case {
        const char* name;
        uint64_t size;  // the JPEG's size as the old scan holds it
        std::vector<std::pair<uint64_t, uint64_t>> pieces;
    };
    const Case cases[] = {
        {"a size past the file's end", jpegBytes.size() + 8192, {}},
        {"pieces through another file", jpegBytes.size(), {{jpegAt, 1024}, {other, jpegBytes.size() - 1024}}},
    };
    for (const Case& c : cases) {
        OldRawScan old = scan;
        old.finds[jpeg].size = c.size;
        std::vector<std::vector<std::pair<uint64_t, uint64_t>>> pieces(old.finds.size());
        pieces[jpeg] = c.pieces;
        const std::string file = dir.file("old.res");
        ASSERT_TRUE(kx::test::writeFile(file, writeOldLayout(fresh, old, pieces))) << c.name;
        const std::string out = dir.file("out");
        run({"rm", "-rf", out});
        const auto r = run({tool, "--disks", disk, "resume", file, "--out", out});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
        std::string written;
        for (const std::string& line : finds(r.out)) {
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, '\t');)
                fields.push_back(field);
            if (fields.size() == 3 && fields[1] == name) {
                EXPECT_EQ(fields[0], std::to_string(jpegBytes.size())) << c.name << ": " << line;
                written = fields[2];
            }
        }
        ASSERT_FALSE(written.empty()) << c.name << "\n" << r.out;
        EXPECT_TRUE(kx::test::readFile(written) == jpegBytes) << c.name << ": " << written;
    }

    // A JPEG's first bytes that a scan no longer takes for a file (nothing
    // of it follows): the old scan's find there is told, and the run ends
    // with status 1.
    constexpr uint64_t kHeadAt = 8 << 20;
    const std::vector<uint8_t> head = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    ASSERT_TRUE(kx::test::patchFile(disk, 2048 * 512 + kHeadAt, head));
    OldRawScan old = scan;
    old.finds.push_back({kHeadAt, 4096, scan.finds[jpeg].type});
    const std::string file = dir.file("old-head.res");
    ASSERT_TRUE(kx::test::writeFile(file, writeOldLayout(fresh, old, {})));
    const auto r = run({tool, "--disks", disk, "resume", file});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(std::to_string(kHeadAt) + ".jpg: an earlier version saved it"), std::string::npos) << r.err;
}

TEST(KestrixScanSave, ARefusedSaveLeavesTheOldFileAndNothingFoundSavesAnEmptyScan)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    Fixture& f = fixture();
    const std::string tool = kx::test::builtTool("kestrix-scan");
    const std::vector<uint8_t> earlier = kx::test::patternBytes(5000, 77);
    // Saves that cannot be made are refused before the file is touched.
    const std::string keep = f.dir.file("keep.res");
    ASSERT_TRUE(kx::test::writeFile(keep, earlier));
    kx::test::scanDisks({f.fat});
    auto* part = static_cast<Partiton_Struct*>(GlobPointerPartiton->record);
    EXPECT_NE(save_scan_result_fat(SCAN_FAT, part, keep.c_str()), 0) << "no sweep: nothing to save";
    EXPECT_NE(save_scan_result_ntfs(SCAN_FAT, part, keep.c_str()), 0) << "a kind the NTFS saver does not write";
    kx::test::releaseDisks();
    EXPECT_EQ(kx::test::readFile(keep), earlier);
    // An NTFS volume without deleted files saves as an empty scan, as FAT does.
    const std::string clean = f.dir.file("clean-ntfs.img");
    ASSERT_TRUE(kx::test::mkntfs(clean, 16u << 20, 4096));
    const std::string empty = f.dir.file("empty.res");
    ASSERT_TRUE(kx::test::writeFile(empty, earlier));
    const auto saved = run({tool, "--disks", clean, "save", "0", empty});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out.rfind("saved 0 finds in ", 0), 0u) << saved.out;
    const auto reopened = run({tool, "--disks", clean, "resume", empty});
    EXPECT_EQ(reopened.status, 0) << reopened.err;
    EXPECT_EQ(reopened.out.rfind("found 0 files in ", 0), 0u) << reopened.out;
    EXPECT_NE(reopened.err.find("holds no finds"), std::string::npos) << reopened.err;
}

// Damaged saved scans: bits flipped through the whole file and the file cut at
// many lengths. Each either is refused or reopens to finds that lie within
// their volume, read without a crash, in work bounded by the file's size.
class SavedScanDamage : public ::testing::TestWithParam<Case> {};

TEST_P(SavedScanDamage, FlippedOrCutScansAreRefusedOrStayWithinTheirVolume)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mkntfs");
    const Case c = GetParam();
    Fixture& f = fixture();
    const std::string disk = diskOf(f, c);
    const std::string saved = f.dir.file(std::string("damage-") + c.name + ".res");
    ASSERT_EQ(saveFirstPartition(disk, c.kind, saved), 0);
    const std::vector<uint8_t> good = kx::test::readFile(saved);
    std::vector<std::vector<uint8_t>> corpus{good};
    uint32_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        std::vector<uint8_t> v = good;
        const size_t bit = (seed >> 4) % (v.size() * 8);
        v[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        corpus.push_back(v);
    }
    for (size_t keep = 0; keep < good.size(); keep += std::max<size_t>(1, good.size() / 60))
        corpus.emplace_back(good.begin(), good.begin() + long(keep));

    kx::test::scanDisks({disk});
    const std::string path = f.dir.file("damaged.res");
    size_t reopened = 0, overVolume = 0, maxSteps = 0;
    std::vector<uint8_t> block;
    for (const auto& v : corpus) {
        ASSERT_TRUE(kx::test::writeFile(path, v));
        kx::found::Reopened r;
        if (kx::found::reopenSaved(path, GlobPointerPartiton, r) != kx::found::ReopenResult::Reopened)
            continue;
        ++reopened;
        const uint64_t volume = r.part->size;
        size_t steps = 0;
        const auto each = [&](const kx::found::Find& find) {
            ++steps;
            if (find.size > volume) {
                ++overVolume;
                ADD_FAILURE() << find.path << " " << find.size << " > " << volume;
            }
            block.resize(std::max<uint32_t>(find.blockSize, 512));
            find.read(block.data(), static_cast<uint32_t>(std::min<uint64_t>(find.size, block.size())), 0);
        };
        if (r.kind == SCAN_NTFS)
            kx::found::eachNtfsFind(r.part, r.ntfs, each);
        else if (r.kind == SCAN_FAT)
            kx::found::eachFatFind(r.part, r.fat, each);
        else if (r.kind == SCAN_HFSP)
            kx::found::eachHfsFind(r.part, r.hfs, each);
        else
            for (search_space_node* n = list_search_space; n; n = n->next) {
                ++steps;
                if (n->size > volume || n->offset > volume - n->size)
                    ++overVolume;
                block.resize(4096);
                Get_file_data(r.part, n, block.data(), 4096);
                Set_fileRW_Head();
            }
        maxSteps = std::max(maxSteps, steps);
        kx::found::releaseReopened(r);
    }
    kx::test::releaseDisks();
    EXPECT_EQ(overVolume, 0u);
    EXPECT_GT(reopened, 0u) << "not even the undamaged scan reopened";
    EXPECT_LE(maxSteps, good.size() / 20) << "more finds than the file can hold";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SavedScanDamage,
                         ::testing::Values(Case{"fat", SCAN_FAT}, Case{"ntfs", SCAN_NTFS}, Case{"hfs", SCAN_HFSP},
                                           Case{"raw", SCAN_RAW}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Planted records in a saved FAT scan, one per bound the reader keeps: each
// row changes a deleted NOTE.TXT's record to just past a bound (the record is
// left out and counted) or right at it (the record stays).
namespace fatrec {
// Offsets in a saved record head, as the FAT saver writes them.
constexpr size_t kStart = 4, kSize = 8, kIsDir = 24, kNameLength = 25, kName = 26, kHeadSize = 26;
constexpr uint64_t kMinSectorSize = 512;
constexpr uint32_t kFirstDataCluster = 2;
}  // namespace fatrec

uint32_t le32At(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void putLe32At(std::vector<uint8_t>& b, size_t at, uint64_t value)
{
    for (size_t i = 0; i < sizeof(uint32_t); ++i)
        b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Where the file record of `size` bytes whose name ends in `tail` (any
// letter case) starts in a saved FAT scan; 0 when there is none.
size_t findFatRecord(const std::vector<uint8_t>& b, uint32_t size, const std::string& tail)
{
    for (size_t at = 0; at + fatrec::kHeadSize < b.size(); ++at) {
        const size_t n = b[at + fatrec::kNameLength];
        if (le32At(b, at + fatrec::kSize) != size || b[at + fatrec::kIsDir] != 0 || n < 2 * tail.size() || n % 2
            || at + fatrec::kName + n > b.size())
            continue;
        std::string name;
        for (size_t i = 0; i < n; i += 2)
            name += static_cast<char>(std::tolower(b[at + fatrec::kName + i]));
        if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            return at;
    }
    return 0;
}

struct FatPlant {
    const char* name;
    bool leftOut;
    // Changes the record at `at` of a scan saved from a volume of `volume` bytes.
    std::function<void(std::vector<uint8_t>&, size_t at, uint64_t volume)> plant;
};

TEST(SavedFatScanBounds, PlantedRecordsPastABoundAreLeftOutAndCounted)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    Fixture& f = fixture();
    const std::string saved = f.dir.file("planted-fat.res");
    ASSERT_EQ(saveFirstPartition(f.fat, SCAN_FAT, saved), 0);
    const std::vector<uint8_t> good = kx::test::readFile(saved);
    // The deleted PICS/NOTE.TXT held 3100 bytes (see the fixture).
    const size_t at = findFatRecord(good, 3100, "ote.txt");
    ASSERT_NE(at, 0u) << "the deleted PICS/NOTE.TXT is not in the saved scan";
    auto lastCluster = [](uint64_t volume) { return volume / fatrec::kMinSectorSize + fatrec::kFirstDataCluster; };
    const FatPlant plants[] = {
        {"size at the volume", false, [](auto& b, size_t a, uint64_t v) { putLe32At(b, a + fatrec::kSize, v); }},
        {"size past the volume", true, [](auto& b, size_t a, uint64_t v) { putLe32At(b, a + fatrec::kSize, v + 1); }},
        {"start at the last cluster", false,
         [&](auto& b, size_t a, uint64_t v) { putLe32At(b, a + fatrec::kStart, lastCluster(v)); }},
        {"start past the last cluster", true,
         [&](auto& b, size_t a, uint64_t v) { putLe32At(b, a + fatrec::kStart, lastCluster(v) + 1); }},
        {"one-unit name", false,
         [](auto& b, size_t a, uint64_t) {
             const size_t n = b[a + fatrec::kNameLength];
             b[a + fatrec::kNameLength] = 2;
             b.erase(b.begin() + long(a + fatrec::kName + 2), b.begin() + long(a + fatrec::kName + n));
         }},
        {"empty name", true,
         [](auto& b, size_t a, uint64_t) {
             const size_t n = b[a + fatrec::kNameLength];
             b[a + fatrec::kNameLength] = 0;
             b.erase(b.begin() + long(a + fatrec::kName), b.begin() + long(a + fatrec::kName + n));
         }},
    };
    kx::test::scanDisks({f.fat});
    const std::string path = f.dir.file("planted.res");
    auto reopen = [&](const std::vector<uint8_t>& bytes, uint64_t& volume, uint32_t& refused) {
        EXPECT_TRUE(kx::test::writeFile(path, bytes));
        kx::found::Reopened r;
        if (kx::found::reopenSaved(path, GlobPointerPartiton, r) != kx::found::ReopenResult::Reopened)
            return -1;
        int finds = 0;
        kx::found::eachFatFind(r.part, r.fat, [&](const kx::found::Find&) { ++finds; });
        volume = r.part->size;
        refused = r.refused;
        kx::found::releaseReopened(r);
        return finds;
    };
    uint64_t volume = 0;
    uint32_t refused = 0;
    const int all = reopen(good, volume, refused);
    ASSERT_GT(all, 0) << "the undamaged scan does not reopen";
    ASSERT_EQ(refused, 0u);
    for (const FatPlant& p : plants) {
        std::vector<uint8_t> bytes = good;
        p.plant(bytes, at, volume);
        uint64_t unused = 0;
        const int finds = reopen(bytes, unused, refused);
        EXPECT_EQ(finds, all - (p.leftOut ? 1 : 0)) << p.name;
        EXPECT_EQ(refused, p.leftOut ? 1u : 0u) << p.name;
    }
    kx::test::releaseDisks();
}

}  // namespace
