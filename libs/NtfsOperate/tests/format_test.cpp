// Format recovery: an NTFS volume filled through libntfs-3g, quick-formatted
// again by mkntfs, gives back its old records with their names, folders and
// exact bytes; the saved scan round-trips; damaged saved files are refused.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Orvelle/Orvelle.h"
#include "kx/images.h"
#include "kx/mem_device.h"
#include "kx/test_support.h"
#include "ntfs_test_util.h"

namespace {

// The path carries no leading slash: makeFormatted adds one for the fixture tool, so this form
// compares directly with what pathOf builds.
struct Planted {
    std::string path;
    std::vector<uint8_t> bytes;
};

// Works one 16-bit unit at a time: ASCII passes through and any other unit becomes '?'. That is
// enough for the planted names, but two different non-ASCII names of equal length would give the
// same text.
std::string utf8Name(const NTFS_FORMAT_INFO_t* r)
{
    std::string s;
    for (size_t i = 0; i < r->name_length; ++i)
        s.push_back(r->name[i] < 0x80 ? static_cast<char>(r->name[i]) : '?');
    return s;
}

std::string utf8(const NTFS_MFT_ParentID_Name& p)
{
    std::string s;
    // A parent step holds its name as raw bytes, two per character, while name_length counts
    // characters. Only the low byte of each pair is taken, so "docs" (length 4) comes from bytes
    // 0, 2, 4 and 6; this holds for ASCII names alone.
    for (size_t i = 0; i < p.name_length; ++i)
        s.push_back(static_cast<char>(p.name[2 * i]));
    return s;
}

// The path of a find through its parent steps, bounded.
std::string pathOf(NTFS_FORMAT_INFO_t* r)
{
    std::string path = utf8Name(r);
    NTFS_MFT_ParentID_Name step{};
    NTFS_FORMAT_INFO_t* at = r;
    // The cap ends the walk even when damaged records name each other as parents. No planted path
    // comes near 64 levels.
    for (int depth = 0; depth < 64; ++depth) {
        at = Nfst_GetFormat_NameParentID(nullptr, at, &step);
        if (!at)
            break;
        // Steps arrive innermost first, so each goes in front: "large.bin", then "deep/large.bin",
        // then "docs/deep/large.bin".
        path = utf8(step) + "/" + path;
    }
    return path;
}

// No offset is passed: each call to Ntfs_Read_ForMat_Data is expected to go on where the last one
// stopped, so a record is read from its start to its end in one go. A nonzero code ends the loop
// early and leaves a short result, which the callers' comparison with the expected bytes then
// exposes.
std::vector<uint8_t> readAll(NTFS_FORMAT_INFO_t* r)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> block(4096);
    for (int guard = 0; guard < 100000; ++guard) {
        const int rc = Ntfs_Read_ForMat_Data(r, block.data(), static_cast<int>(block.size()));
        if (rc != 0)
            break;
        // The last block is cut to what the record still owes: 300000 bytes are 73 blocks of 4096
        // and a final 992. The subtraction cannot wrap, because the loop stops as soon as out
        // reaches the size.
        const size_t n = std::min<size_t>(block.size(), r->size - out.size());
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(n));
        if (out.size() >= r->size)
            break;
    }
    return out;
}

// The part pointer is obtained from image, so it is used only while image lives. The folder is
// declared first and therefore removed last.
struct Volume {
    kx::test::TempDir dir;
    std::string img;
    std::vector<Planted> planted;
    std::unique_ptr<orvelle_test::ImagePartition> image;
    Partiton_Struct* part = nullptr;
};

// Fills a caller's Volume rather than returning one, because the ASSERT macros need a function
// returning void.
void makeFormatted(Volume& v)
{
    v.img = v.dir.file("ntfs.img");
    ASSERT_TRUE(kx::test::mkntfs(v.img, 64u << 20, 4096));
    v.planted = {{"docs/report.txt", kx::test::patternBytes(700, 1)},
                 {"docs/deep/large.bin", kx::test::patternBytes(300000, 2)},
                 {"pics/photo.jpg", kx::test::patternBytes(50000, 3)}};
    // Folders come before the files put in them, and /docs before /docs/deep, since the operations
    // are handed over as one ordered list.
    std::vector<std::string> ops = {"mkdir", "/docs", "mkdir", "/docs/deep", "mkdir", "/pics"};
    for (size_t i = 0; i < v.planted.size(); ++i) {
        const std::string src = v.dir.file("src" + std::to_string(i));
        ASSERT_TRUE(kx::test::writeFile(src, v.planted[i].bytes));
        ops.insert(ops.end(), {"add", "/" + v.planted[i].path, src});
    }
    ASSERT_EQ(kx::test::ntfsFixture(v.img, ops).status, 0);
    // The quick format (-Q) does not zero the volume, which is why old records and file data can
    // still be found. -F makes mkntfs accept a regular file in place of a block device.
    ASSERT_EQ(kx::test::run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", v.img}).status, 0);
    // The bytes are loaded only now, so the scan sees the volume as the second format left it.
    v.image = std::make_unique<orvelle_test::ImagePartition>(kx::test::readFile(v.img));
    v.part = v.image->part();
}

}  // namespace

TEST(OrvelleFormat, QuickFormattedVolumeGivesBackItsRecordsWithExactBytes)
{
    KX_REQUIRE_TOOL("mkntfs");
    Volume v;
    makeFormatted(v);
    NTFS_FORMAT_INFO_t* head = Search_Ntfs_InFo(v.part);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(get_ExportsData(), 100);
    EXPECT_TRUE(check_ntfs_format_save_data());
    std::map<std::string, NTFS_FORMAT_INFO_t*> byPath;
    for (NTFS_FORMAT_INFO_t* r = head; r; r = r->next)
        byPath[pathOf(r)] = r;
    for (const Planted& p : v.planted) {
        ASSERT_TRUE(byPath.count(p.path)) << p.path;
        NTFS_FORMAT_INFO_t* r = byPath[p.path];
        EXPECT_EQ(r->size, p.bytes.size()) << p.path;
        EXPECT_EQ(readAll(r), p.bytes) << p.path;
        EXPECT_EQ(Nfst_GetFormat_ClusterSize(r), 4096u);
    }
    NTFS_Free_Format_Info(head);
    NTFS_Free_Glod_Exit();
}

TEST(OrvelleFormat, SavedScanRoundTripsAndDamagedFilesAreRefused)
{
    KX_REQUIRE_TOOL("mkntfs");
    Volume v;
    makeFormatted(v);
    NTFS_FORMAT_INFO_t* head = Search_Ntfs_InFo(v.part);
    ASSERT_NE(head, nullptr);
    // Contents are read into memory while the scan's records and state still exist; both are
    // released before the saved file is loaded. Records with flag bit 0 set are left out here and
    // in the reloaded map alike, so the two can be compared whole.
    std::map<std::string, std::vector<uint8_t>> before;
    for (NTFS_FORMAT_INFO_t* r = head; r; r = r->next)
        if (!(r->flags & 1))
            before[pathOf(r)] = readAll(r);
    const std::string saved = v.dir.file("velorum.res");
    ASSERT_EQ(save_scan_result_ntfs(2, v.part, saved.c_str()), 0);
    NTFS_Free_Format_Info(head);
    NTFS_Free_Glod_Exit();

    int kind = 0;
    NTFS_DEL_FILEINFO_t* first = nullptr;
    ASSERT_EQ(read_scan_result_ntfs(nullptr, saved.c_str(), &kind, &first, nullptr), 0);
    EXPECT_EQ(kind, 2);
    // The loader returns either kind of list through one pointer type. Kind 2, the value given
    // when saving, marks format records, so the cast is valid only after that check.
    auto* reloaded = reinterpret_cast<NTFS_FORMAT_INFO_t*>(first);
    // The partition has to be set again before readAll, as the state of the first scan was
    // released above.
    set_ntfs_operate(v.part);
    std::map<std::string, std::vector<uint8_t>> after;
    for (NTFS_FORMAT_INFO_t* r = reloaded; r; r = r->next) {
        EXPECT_EQ(r->flags & 2, 0);
        if (!(r->flags & 1))
            after[pathOf(r)] = readAll(r);
    }
    EXPECT_EQ(after, before);
    NTFS_Free_Format_Info(reloaded);
    NTFS_Free_Glod_Exit();

    // Cut anywhere, or a record head naming more name than the file holds: refused whole.
    const std::vector<uint8_t> whole = kx::test::readFile(saved);
    const std::string cut = v.dir.file("cut.res");
    // The step spreads about 89 cuts over the file: 8900 bytes give a step of 100 and cuts at 11,
    // 111, up to 8811. The lower bound of 1 keeps the loop moving when the file is shorter than 89
    // bytes.
    for (size_t n = 11; n < whole.size(); n += std::max<size_t>(1, whole.size() / 89)) {
        ASSERT_TRUE(kx::test::writeFile(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n))));
        NTFS_DEL_FILEINFO_t* none = nullptr;
        const int rc = read_scan_result_ntfs(nullptr, cut.c_str(), &kind, &none, nullptr);
        // A cut exactly between two records is a shorter list, not a damaged one.
        if (rc == 0)
            NTFS_Free_Format_Info(reinterpret_cast<NTFS_FORMAT_INFO_t*>(none));
        else
            EXPECT_EQ(rc, -2) << n;
    }
    std::vector<uint8_t> bad = whole;
    // Only the tail is changed, so the earlier records are still as saved. The load must
    // nevertheless fail as a whole and leave the list pointer null, not hand back the part before
    // the damage.
    bad[bad.size() - 1] = 0xFF;
    bad.push_back(0x01);
    ASSERT_TRUE(kx::test::writeFile(cut, bad));
    NTFS_DEL_FILEINFO_t* none = nullptr;
    EXPECT_EQ(read_scan_result_ntfs(nullptr, cut.c_str(), &kind, &none, nullptr), -2);
    EXPECT_EQ(none, nullptr);
    ASSERT_TRUE(kx::test::writeFile(cut, std::string("NTFS_FORMAT and nothing else")));
    EXPECT_EQ(read_scan_result_ntfs(nullptr, cut.c_str(), &kind, &none, nullptr), -2);
    NTFS_Free_Glod_Exit();
}

TEST(OrvelleFormat, ALiveVolumeIsOneSlotAndListsNoneOfItsLiveRecords)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string img = dir.file("live.img");
    ASSERT_TRUE(kx::test::mkntfs(img, 32u << 20, 4096));
    const std::vector<uint8_t> bytes = kx::test::patternBytes(12345, 7);
    ASSERT_TRUE(kx::test::writeFile(dir.file("src"), bytes));
    ASSERT_EQ(kx::test::ntfsFixture(img, {"mkdir", "/a", "add", "/a/file.bin", dir.file("src")}).status, 0);
    orvelle_test::ImagePartition image(kx::test::readFile(img));
    NTFS_FORMAT_INFO_t* head = Search_Ntfs_InFo(image.part());
    int slots = 0;
    // Counted before NTFS_Free_Glod_Exit, while the slots still describe this scan.
    for (int i = 0; i < NTFS_FORMAT_SLOTS; ++i)
        slots += MTFinfo[i].record != nullptr;
    // The mirror's copy of record 0 is recognised, not taken for a second volume.
    EXPECT_EQ(slots, 1);
    // The live MFT's records ($AttrDef, $Bitmap, the live files) are no lost ones.
    std::vector<std::string> listed;
    for (NTFS_FORMAT_INFO_t* r = head; r; r = r->next)
        listed.push_back(pathOf(r));
    // The message is evaluated only when the check fails, and then the list has a first element,
    // so front() is never called on an empty one.
    EXPECT_TRUE(listed.empty()) << listed.front();
    NTFS_Free_Format_Info(head);
    NTFS_Free_Glod_Exit();
}

// Files planted under 1 KiB clusters, the volume formatted again with 4 KiB:
// each record is read with the cluster size its own runs give.
TEST(OrvelleFormat, ARecordKeepsTheClusterSizeOfItsFormerVolume)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const std::string img = dir.file("ntfs.img");
    ASSERT_TRUE(kx::test::mkntfs(img, 64u << 20, 1024));
    const std::vector<uint8_t> bytes = kx::test::patternBytes(20000, 9);
    ASSERT_TRUE(kx::test::writeFile(dir.file("src"), bytes));
    ASSERT_EQ(kx::test::ntfsFixture(img, {"mkdir", "/d", "add", "/d/b.bin", dir.file("src")}).status, 0);
    ASSERT_EQ(kx::test::run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}).status, 0);
    orvelle_test::ImagePartition image(kx::test::readFile(img));
    NTFS_FORMAT_INFO_t* head = Search_Ntfs_InFo(image.part());
    bool found = false;
    for (NTFS_FORMAT_INFO_t* r = head; r; r = r->next)
        if (pathOf(r) == "d/b.bin") {
            found = true;
            // Runs count in clusters, so the size decides where data is looked for: cluster 100
            // starts at byte 102400 with 1 KiB clusters but at 409600 with the new volume's 4 KiB.
            EXPECT_EQ(Nfst_GetFormat_ClusterSize(r), 1024u);
            EXPECT_EQ(readAll(r), bytes);
        }
    // Without this, a scan that missed the file would pass, since the checks above run only on a
    // match.
    EXPECT_TRUE(found);
    NTFS_Free_Format_Info(head);
    NTFS_Free_Glod_Exit();
}
