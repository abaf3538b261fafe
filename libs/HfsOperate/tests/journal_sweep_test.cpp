// Journal sweep: deleted files come back from the journal's node copies.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kx/hfs_image_writer.h"
#include "kx/test_support.h"
#include "torbellin_fixture.h"

namespace kx::test {
namespace {

struct Seen {
    std::vector<hfsp_file_list_Journal*> records;
    std::vector<int> kinds;
    bool stopOnFirst = false;
};

void onFound(void* record, int kind, void* context)
{
    auto* s = static_cast<Seen*>(context);
    s->records.push_back(static_cast<hfsp_file_list_Journal*>(record));
    s->kinds.push_back(kind);
    if (s->stopOnFirst && s->records.size() == 1)
        set_ExportsData(false);
}

class CallbackGuard {
public:
    explicit CallbackGuard(Seen& s) : m_s(s) { AddFoundFileCallBack(onFound, &m_s); }
    ~CallbackGuard() { RemoveFoundFileCallback(&m_s); }

private:
    Seen& m_s;
};

struct Deleted {
    uint32_t folder = 0;
    std::vector<uint32_t> files;  // one extent, three extents, twelve extents, resource fork
    uint32_t kept = 0;
    uint32_t systemId = 0;
};

HfsImageWriter journaledVolume(Deleted& d, bool hfsx = false)
{
    HfsWriterOptions o;
    o.journaled = true;
    o.hfsx = hfsx;
    HfsImageWriter w(o);
    d.systemId = w.addFolder(HfsImageWriter::kRootId, "first-id-is-16");
    d.folder = w.addFolder(HfsImageWriter::kRootId, "photos");
    d.files.push_back(w.addFile(d.folder, "one.jpg", patternBytes(7000, 1)));
    d.files.push_back(w.addFile(d.folder, "three.mov", patternBytes(30000, 2), 3));
    d.files.push_back(w.addFile(HfsImageWriter::kRootId, "twelve.bin", patternBytes(12 * 4096 - 100, 3), 12));
    d.files.push_back(w.addFile(HfsImageWriter::kRootId, "r\xC3\xA9sum\xC3\xA9.doc", patternBytes(5000, 4), 2,
                                patternBytes(600, 5)));
    d.kept = w.addFile(HfsImageWriter::kRootId, "kept.txt", patternBytes(100, 6));
    w.journalCatalog();
    w.journalExtentsOverflow();
    for (uint32_t id : d.files)
        w.remove(id);
    return w;
}

TEST(TorbellinJournal, DeletedFilesComeBackWithNamesSizesExtentsAndContent)
{
    Deleted d;
    HfsImageWriter w = journaledVolume(d);
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    Seen seen;
    CallbackGuard guard(seen);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    EXPECT_EQ(get_ExportsData(), 100);
    ASSERT_NE(head, nullptr);
    for (uint32_t id : d.files) {
        const HfsEntry& e = w.entry(id);
        hfsp_file_list_Journal* r = findById(head, id);
        ASSERT_NE(r, nullptr) << e.name;
        EXPECT_EQ(recordName(r), e.name);
        EXPECT_EQ(r->type, HFSP_RECORD_FILE);
        EXPECT_EQ(r->size, e.data.size());
        EXPECT_EQ(r->parent_id, e.parent);
        EXPECT_EQ(r->create_date, e.createDate);
        EXPECT_EQ(r->mod_date, e.modDate);
        EXPECT_EQ(r->name[r->name_length], 0);
        const size_t expectData = std::min<size_t>(e.dataExtents.size(), 8);
        EXPECT_EQ(r->data_extents, expectData) << e.name;
        EXPECT_EQ(r->rsrc_extents, e.rsrcExtents.size()) << e.name;
        for (size_t i = 0; i < expectData; ++i) {
            EXPECT_EQ(be32At(r->extents + 8 * i), e.dataExtents[i].start);
            EXPECT_EQ(be32At(r->extents + 8 * i + 4), e.dataExtents[i].count);
        }
        // Past the eighth extent, the journal's copy of the overflow records maps the rest.
        EXPECT_EQ(readAll(r, w.options().blockSize), e.data) << e.name;
    }
    // The folder is listed but not reported; files are reported once, with kind 8.
    ASSERT_NE(findById(head, d.folder), nullptr);
    EXPECT_EQ(findById(head, d.folder)->type, HFSP_RECORD_FOLDER);
    EXPECT_EQ(findById(head, d.systemId), nullptr);
    for (int k : seen.kinds)
        EXPECT_EQ(k, SCAN_HFSP);
    for (auto* r : seen.records)
        EXPECT_EQ(r->type, HFSP_RECORD_FILE);
    EXPECT_EQ(seen.records.size(), d.files.size() + 1);  // the deleted files and kept.txt
    EXPECT_EQ(get_info_num(), static_cast<int>(listLength(head)) - 1);
}

TEST(TorbellinJournal, HfsxVolumeWithCaseDistinctNames)
{
    HfsWriterOptions o;
    o.journaled = true;
    o.hfsx = true;
    HfsImageWriter w(o);
    w.addFolder(HfsImageWriter::kRootId, "sys");
    const uint32_t lower = w.addFile(HfsImageWriter::kRootId, "notes.txt", patternBytes(4000, 7));
    const uint32_t upper = w.addFile(HfsImageWriter::kRootId, "NOTES.txt", patternBytes(4500, 8));
    w.journalCatalog();
    w.remove(lower);
    w.remove(upper);
    HfsVolumeFixture v(w.build(), 0, FS_HFSX);
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    for (uint32_t id : {lower, upper}) {
        hfsp_file_list_Journal* r = findById(head, id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(recordName(r), w.entry(id).name);
        EXPECT_EQ(readAll(r, o.blockSize), w.entry(id).data);
    }
}

TEST(TorbellinJournal, LaterCopyOfANodeWinsAndTheEarlierRecordStaysValid)
{
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter w(o);
    w.addFolder(HfsImageWriter::kRootId, "sys");
    const uint32_t id = w.addFile(HfsImageWriter::kRootId, "draft.txt", patternBytes(3000, 9));
    w.journalCatalog();
    w.setDates(id, 0xD1000000, 0xD2000000);
    w.journalCatalog();
    w.remove(id);
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    Seen seen;
    CallbackGuard guard(seen);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    size_t copies = 0;
    for (auto* r = head; r; r = r->next)
        copies += r->id == id ? 1 : 0;
    EXPECT_EQ(copies, 1u);
    hfsp_file_list_Journal* r = findById(head, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mod_date, 0xD2000000u);
    // The record first handed to the callbacks is no longer listed, yet still readable.
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_NE(seen.records[0], r);
    EXPECT_EQ(seen.records[0]->id, id);
    EXPECT_EQ(recordName(seen.records[0]), "draft.txt");
    EXPECT_EQ(readAll(seen.records[0], o.blockSize), w.entry(id).data);
}

// Journals of three catalog transactions' room (a header node and one leaf
// each, 12288 bytes with the block list), so the fourth wraps to the buffer's
// start, and of a room that ends inside the second one's leaf copy.
constexpr uint32_t kHeaderBytes = 512, kTransactionBytes = 3 * 4096;

// Once the journal has wrapped, the newest copy lies earlier in the buffer
// than older ones: the journal's order from its oldest byte decides.
TEST(TorbellinJournal, NewestCopyEarlierInAWrappedJournalWins)
{
    HfsWriterOptions o;
    o.journaled = true;
    o.journalBytes = kHeaderBytes + 3 * kTransactionBytes;
    HfsImageWriter w(o);
    w.addFolder(HfsImageWriter::kRootId, "sys");
    const uint32_t id = w.addFile(HfsImageWriter::kRootId, "grown.txt", patternBytes(3000, 41));
    for (int i = 0; i < 3; ++i)
        w.journalCatalog();
    const auto newer = patternBytes(9000, 42);
    w.rewrite(id, newer, 2);
    w.journalCatalog();
    // The fourth copy went to the buffer's start; the next one would go after it.
    ASSERT_EQ(w.lastJournalCopies().front(), kHeaderBytes + 4096);
    ASSERT_EQ(w.journalEnd(), kHeaderBytes + kTransactionBytes);
    w.remove(id);
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    hfsp_file_list_Journal* r = findById(head, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, newer.size());
    EXPECT_EQ(r->data_extents, 2);
    EXPECT_EQ(readAll(r, o.blockSize), newer);
}

// A leaf copy that runs across the journal's last byte goes on after the
// header: it is read across that end, and the file only it holds is found.
TEST(TorbellinJournal, NodeCopyAcrossTheJournalsEndIsRead)
{
    HfsWriterOptions o;
    o.journaled = true;
    o.journalBytes = kHeaderBytes + kTransactionBytes + 2 * 4096 + 2048;
    HfsImageWriter w(o);
    w.addFolder(HfsImageWriter::kRootId, "sys");
    w.addFile(HfsImageWriter::kRootId, "first.txt", patternBytes(2000, 43));
    w.journalCatalog();
    const uint32_t id = w.addFile(HfsImageWriter::kRootId, "across.bin", patternBytes(6000, 44));
    w.journalCatalog();
    const uint64_t leaf = w.lastJournalCopies().back();
    ASSERT_GT(leaf + o.nodeSize, o.journalBytes);  // the fixture's point: this copy wraps
    w.remove(id);
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    hfsp_file_list_Journal* r = findById(head, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(recordName(r), "across.bin");
    EXPECT_EQ(readAll(r, o.blockSize), w.entry(id).data);
}

// A journal header that fails its checks leaves the journal walked as it
// lies: a journal that never wrapped gives the same files.
// A volume unplugged before its journal was written home: the transactions
// from the header's start offset to its end offset are the newest. The walk
// begins at the end offset (the oldest bytes), so they come last and win; a
// walk begun at the start offset would take them first and let the older
// copy win.
TEST(TorbellinJournal, TransactionsNotWrittenHomeAreTheNewestCopies)
{
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter w(o);
    w.addFolder(HfsImageWriter::kRootId, "first-id-is-16");
    const std::vector<uint8_t> draft = patternBytes(3000, 40), final = patternBytes(9000, 41);
    const uint32_t id = w.addFile(HfsImageWriter::kRootId, "report.txt", draft);
    w.journalCatalog();
    w.holdHome();
    w.rewrite(id, final, 2);
    w.journalCatalog();
    ASSERT_LT(w.journalStart(), w.journalEnd());
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    hfsp_file_list_Journal* r = findById(head, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, final.size());
    EXPECT_EQ(r->data_extents, 2);
    EXPECT_EQ(readAll(r, o.blockSize), final);
}

TEST(TorbellinJournal, DamagedJournalHeaderWalksTheJournalAsItLies)
{
    struct Damage {
        const char* name;
        size_t at;
        uint8_t value;
    };
    const Damage cases[] = {{"magic", 0, 0}, {"checksum", 36, 0x5A}, {"end past the journal", 23, 0x40},
                            {"header size", 41, 0x7F}};
    for (const Damage& c : cases) {
        Deleted d;
        HfsImageWriter w = journaledVolume(d);
        std::vector<uint8_t> img = w.build();
        img[w.journalOffset() + c.at] = c.value;
        HfsVolumeFixture v(img);
        ASSERT_EQ(hfsp_init(v.part()), 1) << c.name;
        auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
        for (uint32_t id : d.files) {
            hfsp_file_list_Journal* r = findById(head, id);
            ASSERT_NE(r, nullptr) << c.name << " " << w.entry(id).name;
            EXPECT_EQ(readAll(r, w.options().blockSize), w.entry(id).data) << c.name;
        }
        hfsp_exit();
    }
}

TEST(TorbellinJournal, NotJournaledGivesNothingAndFullProgress)
{
    HfsImageWriter w;
    w.addFile(HfsImageWriter::kRootId, "a.txt", patternBytes(100, 1));
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    EXPECT_EQ(hfsp_searchfile(1), nullptr);
    EXPECT_EQ(get_ExportsData(), 100);
    EXPECT_EQ(hfsp_searchfile(7), nullptr);
    EXPECT_EQ(hfsp_init(nullptr), 0);
}

TEST(TorbellinJournal, StopRequestEndsTheSweepEarly)
{
    HfsWriterOptions o;
    o.journaled = true;
    o.journalBytes = 4u << 20;
    HfsImageWriter w(o);
    w.addFolder(HfsImageWriter::kRootId, "sys");
    std::vector<uint32_t> ids;
    for (int round = 0; round < 20; ++round) {
        ids.push_back(w.addFile(HfsImageWriter::kRootId, "f" + std::to_string(round), patternBytes(100, round)));
        w.journalCatalog();
    }
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    Seen seen;
    seen.stopOnFirst = true;
    CallbackGuard guard(seen);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    EXPECT_EQ(get_ExportsData(), EXPORTS_STOP_REQUEST);  // the stop stays visible
    EXPECT_LT(listLength(head), ids.size() + 1);
    set_ExportsData(true);
}

TEST(TorbellinJournal, DamagedNodeCopiesAreSkippedNotTrusted)
{
    struct Patch {
        const char* name;
        size_t fromEnd;
        std::vector<uint8_t> bytes;
    };
    const Patch patches[] = {{"count_huge", 0, {0xFF, 0xFF}},
                             {"second_offset_before_first", 4, {0x00, 0x0D}},
                             {"offset_into_table", 4, {0x0F, 0xFE}},
                             {"name_length_huge", 1, {0xFF}}};
    for (const Patch& p : patches) {
        Deleted d;
        HfsImageWriter w = journaledVolume(d);
        std::vector<uint8_t> img = w.build();
        // Patch every node copy inside the journal.
        const uint32_t ns = w.options().nodeSize;
        const uint64_t j = w.journalOffset();
        for (uint64_t at = j + 512 + 4096; at + ns <= j + w.options().journalBytes; at += ns) {
            if (p.fromEnd == 0)
                std::copy(p.bytes.begin(), p.bytes.end(), img.begin() + at + 10);
            else if (p.fromEnd == 1)
                std::copy(p.bytes.begin(), p.bytes.end(), img.begin() + at + 20);
            else
                std::copy(p.bytes.begin(), p.bytes.end(), img.begin() + at + ns - p.fromEnd);
        }
        HfsVolumeFixture v(img);
        ASSERT_EQ(hfsp_init(v.part()), 1);
        auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
        for (auto* r = head; r; r = r->next) {
            EXPECT_GE(r->name_length, 1) << p.name;
            EXPECT_GE(r->id, 17u) << p.name;
        }
        EXPECT_EQ(get_ExportsData(), 100) << p.name;
    }
}

TEST(TorbellinRead, OneBlockFileReadTwiceStartsAtZeroEachTime)
{
    Deleted d;
    HfsImageWriter w = journaledVolume(d);
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    hfsp_file_list_Journal* kept = findById(head, d.kept);
    ASSERT_NE(kept, nullptr);
    std::vector<uint8_t> a(4096), b(4096);
    EXPECT_EQ(hfsxx_readwirtelogfile(kept, a.data(), 4096), 4096);
    EXPECT_EQ(hfsxx_readwirtelogfile(kept, b.data(), 4096), 4096);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(std::equal(w.entry(d.kept).data.begin(), w.entry(d.kept).data.end(), a.begin()));
    EXPECT_EQ(hfsxx_readwirtelogfile(nullptr, a.data(), 4096), -1);
    EXPECT_EQ(hfsxx_readwirtelogfile(kept, nullptr, 4096), -1);
}

TEST(TorbellinRead, BeyondTheExtentsIsZerosAFailedReadAndThePositionAdvances)
{
    Deleted d;
    HfsImageWriter w = journaledVolume(d);
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    hfsp_file_list_Journal* one = findById(head, d.files[0]);  // 7000 bytes in 2 blocks
    ASSERT_NE(one, nullptr);
    one->size = 5 * 4096;  // claims more than its extents hold
    std::vector<uint8_t> buf(4096, 0xEE);
    hfsxx_readwirtelogfile(one, buf.data(), 4096);
    hfsxx_readwirtelogfile(one, buf.data(), 4096);
    // Bytes of the file that no extent maps are lost: zeros, and the read says so.
    EXPECT_EQ(hfsxx_readwirtelogfile(one, buf.data(), 4096), -1);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
    hfsxx_readwirtelogfile(one, buf.data(), 4096);
    hfsxx_readwirtelogfile(one, buf.data(), 4096);
    // The fifth block ended the file: the next read starts again at the first block.
    hfsxx_readwirtelogfile(one, buf.data(), 4096);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), w.entry(d.files[0]).data.begin()));
}

TEST(TorbellinAccessors, ForkCountRuleAndByteSwap)
{
    struct Case {
        const char* name;
        uint32_t total;
        std::vector<uint32_t> counts;
        int expect;
    };
    const Case cases[] = {{"empty", 0, {5}, 0},
                          {"one", 5, {5}, 1},
                          {"three", 6, {1, 2, 3}, 3},
                          {"eight_exact", 8, {1, 1, 1, 1, 1, 1, 1, 1}, 8},
                          {"never_adds_up", 100, {1, 2, 3}, 8},
                          {"more_than_eight", 20, {2, 2, 2, 2, 2, 2, 2, 2}, 8}};
    for (const Case& c : cases) {
        uint8_t ext[64] = {};
        for (size_t i = 0; i < c.counts.size(); ++i)
            ext[8 * i + 7] = static_cast<uint8_t>(c.counts[i]);
        EXPECT_EQ(__hfsp_GetFork(c.total, ext), c.expect) << c.name;
    }
    uint16_t units[2] = {0x1234, 0x00FF};
    __hfsxx_ConversionLH(units, 2);
    EXPECT_EQ(units[0], 0x3412);
    EXPECT_EQ(units[1], 0xFF00);
    EXPECT_EQ(hfsp_get_next(nullptr), nullptr);
    EXPECT_EQ(hfsp_get_filesize(nullptr), 0u);
    EXPECT_EQ(hfsp_get_startsec(nullptr), UINT64_MAX);
    EXPECT_EQ(__hfs_GetLogInfo(), 0);
    EXPECT_EQ(get_info_num(), 0);
}

TEST(TorbellinCatalogSweep, LiveCatalogRecordsOncePerId)
{
    Deleted d;
    HfsImageWriter w = journaledVolume(d);
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    hfsp_file_list_Journal* head = hfsp_searchCatalogFile();
    EXPECT_EQ(get_ExportsData(), 100);
    EXPECT_NE(findById(head, d.kept), nullptr);
    EXPECT_EQ(findById(head, d.files[0]), nullptr);  // deleted: gone from the live catalog
}

// A fragmented catalog: the records in its later extents are found too.
TEST(TorbellinCatalogSweep, EveryExtentOfAFragmentedCatalog)
{
    HfsWriterOptions o;
    o.catalogNodes = 64;
    o.catalogFragments = 4;
    HfsImageWriter w(o);
    std::vector<uint32_t> ids;
    w.addFolder(HfsImageWriter::kRootId, "first-id-is-16");
    // Enough records for leaf nodes in every fragment.
    for (int i = 0; i < 400; ++i)
        ids.push_back(w.addFile(HfsImageWriter::kRootId, "file-with-a-long-name-" + std::to_string(i) + ".bin",
                                patternBytes(10, static_cast<uint32_t>(i))));
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    hfsp_file_list_Journal* head = hfsp_searchCatalogFile();
    size_t found = 0;
    for (uint32_t id : ids)
        found += findById(head, id) != nullptr;
    EXPECT_EQ(found, ids.size());
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

TEST(TorbellinSignatureMode, FindsLieOnBlocksOutsideSpecialFiles)
{
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter w(o);
    // A small baseline JPEG with its tables, scan and end marker.
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    jpeg.insert(jpeg.end(), {0xFF, 0xDB, 0x00, 67, 0x00});
    jpeg.insert(jpeg.end(), 64, 1);
    jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0x00, 11, 8, 0x00, 32, 0x00, 32, 1, 1, 0x11, 0});
    jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0x00, 20, 0x00, 1});
    jpeg.insert(jpeg.end(), 15, 0);
    jpeg.push_back(0);
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 8, 1, 1, 0, 0, 63, 0});
    const auto noise = patternBytes(6000, 77);
    for (uint8_t b : noise)
        jpeg.push_back(b == 0xFF ? 0x7F : b);
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    w.addFile(HfsImageWriter::kRootId, "pic.jpg", jpeg);
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_signature_file*>(hfsp_searchfile(0));
    int n = 0;
    for (auto* f = head; f; f = static_cast<hfsp_signature_file*>(hfsp_get_next(f)), ++n) {
        EXPECT_EQ(std::string(hfsp_get_filename(f)).rfind("LostFile(", 0), 0u);
        EXPECT_NE(hfsp_get_startsec(f), UINT64_MAX);
        std::vector<uint8_t> block(o.blockSize);
        uint32_t count = 0;
        uint64_t pos = 0;
        EXPECT_EQ(hfsp_readfile(f, &count, &pos, block.data()), static_cast<int>(o.blockSize));
        EXPECT_EQ(pos, 1u);
    }
    hfsp_exit();
    // The picture lies in the volume's data area: it must be found there.
    EXPECT_GE(n, 1) << "nothing was found";
}

}  // namespace
}  // namespace kx::test

namespace kx::test {
namespace {

// The command-line driver on a journaled image whose files were deleted after
// the journal recorded them: one line per deleted file, copied out exactly.
TEST(TorbellinDriver, SweepListsDeletedFilesWithExactContent)
{
    const std::string tool = builtTool("kestrix-scan");
    ASSERT_FALSE(tool.empty() || readFile(tool).empty()) << "kestrix-scan is not built";
    Deleted d;
    HfsImageWriter w = journaledVolume(d);
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("hfs.img"), w.build()));
    const std::string out = dir.file("out");
    const RunResult r = run({tool, "--disks", dir.file("hfs.img"), "sweep", "0", "--out", out});
    // A partition list without the image is a failure, not a reason to skip.
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < 2; ++i) {  // one.jpg and three.mov, in the folder photos
        const HfsEntry& e = w.entry(d.files[i]);
        EXPECT_NE(r.out.find(std::to_string(e.data.size()) + "\tphotos/" + e.name), std::string::npos) << r.out;
        EXPECT_EQ(readFile(out + "/photos/" + e.name), e.data) << e.name;
    }
    const HfsEntry& doc = w.entry(d.files[3]);
    EXPECT_EQ(readFile(out + "/" + doc.name), doc.data);
}

// A file past eight extents is written exactly where its overflow records are
// found; where they are not, or an extent lies past the volume, it is told by
// name as not written whole and the driver ends with status 1.
TEST(TorbellinDriver, FilesPastEightExtentsAreExactOrToldByName)
{
    const std::string tool = builtTool("kestrix-scan");
    ASSERT_FALSE(tool.empty() || readFile(tool).empty()) << "kestrix-scan is not built";
    struct Case {
        const char* name;
        bool journalExtents;
        bool pastVolume;  // one.bin's only extent starts past the volume's end
        int status;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"overflow_copy_in_journal", true, false, 0, {}},
        // No more is written than the extents found map: the first eight blocks.
        {"overflow_copy_missing", false, false, 1,
         {"not written whole: many.bin: its extents map only 32768 of its 85716 bytes; no more was written"}},
        {"extent_past_volume", true, true, 1, {"not written whole: one.bin: read failed in 2 of 2 blocks"}},
    };
    for (const Case& c : cases) {
        HfsWriterOptions o;
        o.journaled = true;
        HfsImageWriter w(o);
        w.addFolder(HfsImageWriter::kRootId, "sys");
        const uint32_t many = w.addFile(HfsImageWriter::kRootId, "many.bin", patternBytes(21 * 4096 - 300, 81), 21);
        const uint32_t one = w.addFile(HfsImageWriter::kRootId, "one.bin", patternBytes(7000, 82));
        if (c.pastVolume)
            w.setDataExtent(one, 0, {w.totalBlocks() + 5, 2});
        w.journalCatalog();
        if (c.journalExtents)
            w.journalExtentsOverflow();
        w.remove(many);
        w.remove(one);
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("hfs.img"), w.build()));
        const std::string out = dir.file("out");
        const RunResult r = run({tool, "--disks", dir.file("hfs.img"), "sweep", "0", "--out", out});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        for (const std::string& line : c.told)
            EXPECT_NE(r.err.find(line), std::string::npos) << c.name << "\n" << r.err;
        if (c.told.empty()) {
            EXPECT_EQ(r.err.find("not written"), std::string::npos) << c.name << "\n" << r.err;
        }
        if (c.journalExtents) {
            EXPECT_EQ(readFile(out + "/many.bin"), w.entry(many).data) << c.name;
        } else {
            const auto& data = w.entry(many).data;
            EXPECT_EQ(readFile(out + "/many.bin"), std::vector<uint8_t>(data.begin(), data.begin() + 8 * 4096)) << c.name;
        }
        if (!c.pastVolume) {
            EXPECT_EQ(readFile(out + "/one.bin"), w.entry(one).data) << c.name;
        }
    }
}

// A scan saved while the journal still held the overflow records, resumed
// after they were written over: the file is told by name, status 1.
TEST(TorbellinDriver, ResumeAfterTheOverflowCopiesWereWrittenOverTellsTheFile)
{
    const std::string tool = builtTool("kestrix-scan");
    ASSERT_FALSE(tool.empty() || readFile(tool).empty()) << "kestrix-scan is not built";
    auto image = [](bool journalExtents, uint32_t& many) {
        HfsWriterOptions o;
        o.journaled = true;
        HfsImageWriter w(o);
        w.addFolder(HfsImageWriter::kRootId, "sys");
        many = w.addFile(HfsImageWriter::kRootId, "many.bin", patternBytes(21 * 4096 - 300, 83), 21);
        w.journalCatalog();
        if (journalExtents)
            w.journalExtentsOverflow();
        w.remove(many);
        return w;
    };
    uint32_t many = 0;
    const HfsImageWriter before = image(true, many);
    TempDir dir;
    const std::string disk = dir.file("hfs.img"), saved = dir.file("scan.res");
    ASSERT_TRUE(writeFile(disk, before.build()));
    const RunResult s = run({tool, "--disks", disk, "save", "0", saved});
    ASSERT_EQ(s.status, 0) << s.err;
    const RunResult same = run({tool, "--disks", disk, "resume", saved, "--out", dir.file("same")});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(readFile(dir.file("same") + "/many.bin"), before.entry(many).data);
    ASSERT_TRUE(writeFile(disk, image(false, many).build()));
    const RunResult r = run({tool, "--disks", disk, "resume", saved, "--out", dir.file("after")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("not written whole: many.bin: its extents map only 32768 of its 85716 bytes"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace kx::test
