// Found files of more than eight extents: the rest comes from the
// extents-overflow records the volume or the journal holds; where none is
// found, or an extent lies outside the volume, those reads fail (zeros).
#include <gtest/gtest.h>

#include "kx/hfs_image_writer.h"
#include "kx/test_support.h"
#include "torbellin_fixture.h"

namespace kx::test {
namespace {

constexpr uint32_t kBlock = 4096;

struct ManyExtents {
    uint32_t e21 = 0, e12 = 0, e9 = 0;  // deleted, one block per extent
    uint32_t live = 0;                  // 21 extents, still in the catalog
};

struct Damage {
    uint32_t ManyExtents::*file = nullptr;
    size_t index = 0;  // the data extent moved past the volume's end
};

// Deleted files whose ninth and later extents live in overflow records; the
// journal holds the catalog's nodes and, when asked, the overflow tree's.
HfsImageWriter manyExtentVolume(ManyExtents& m, bool journalExtents, Damage damage = {})
{
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter w(o);
    w.addFolder(HfsImageWriter::kRootId, "sys");
    m.e21 = w.addFile(HfsImageWriter::kRootId, "twenty-one.bin", patternBytes(21 * kBlock - 300, 71), 21);
    m.e12 = w.addFile(HfsImageWriter::kRootId, "twelve.bin", patternBytes(12 * kBlock, 72), 12);
    m.e9 = w.addFile(HfsImageWriter::kRootId, "nine.bin", patternBytes(9 * kBlock - 1, 73), 9);
    m.live = w.addFile(HfsImageWriter::kRootId, "live.bin", patternBytes(21 * kBlock - 5, 74), 21);
    if (damage.file)
        w.setDataExtent(m.*damage.file, damage.index, {w.totalBlocks() + 5, 1});
    w.journalCatalog();
    if (journalExtents)
        w.journalExtentsOverflow();
    for (uint32_t id : {m.e21, m.e12, m.e9})
        w.remove(id);
    return w;
}

struct Read {
    std::vector<uint8_t> bytes;
    std::vector<size_t> failedBlocks;  // indexes of the reads that gave -1
};

Read readBlocks(hfsp_file_list_Journal* r)
{
    Read out;
    std::vector<uint8_t> buf(kBlock);
    for (uint64_t off = 0, i = 0; off < r->size; off += kBlock, ++i) {
        if (hfsxx_readwirtelogfile(r, buf.data(), static_cast<int>(kBlock)) != static_cast<int>(kBlock))
            out.failedBlocks.push_back(i);
        out.bytes.insert(out.bytes.end(), buf.begin(), buf.begin() + std::min<uint64_t>(kBlock, r->size - off));
    }
    return out;
}

// The expected bytes: the file's own, with the failed blocks zero.
std::vector<uint8_t> withZeroBlocks(std::vector<uint8_t> data, const std::vector<size_t>& blocks)
{
    for (size_t b : blocks)
        std::fill(data.begin() + b * kBlock, data.begin() + std::min<size_t>(data.size(), (b + 1) * kBlock), 0);
    return data;
}

std::vector<size_t> range(size_t from, size_t to)
{
    std::vector<size_t> out;
    for (size_t i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

struct Case {
    const char* name;
    bool journalExtents;
    Damage damage;
    uint32_t ManyExtents::*file;
    std::vector<size_t> failed;
};

TEST(TorbellinOverflow, ExtentsPastTheEighthFromTheVolumeOrTheJournalElseFailedReads)
{
    const Case cases[] = {
        {"deleted_21_journal_copy", true, {}, &ManyExtents::e21, {}},
        {"deleted_12_journal_copy", true, {}, &ManyExtents::e12, {}},
        {"deleted_9_journal_copy", true, {}, &ManyExtents::e9, {}},
        {"live_21_live_tree", false, {}, &ManyExtents::live, {}},
        {"live_21_both", true, {}, &ManyExtents::live, {}},
        {"deleted_21_no_copy", false, {}, &ManyExtents::e21, range(8, 21)},
        {"deleted_12_no_copy", false, {}, &ManyExtents::e12, range(8, 12)},
        {"deleted_9_no_copy", false, {}, &ManyExtents::e9, range(8, 9)},
        {"first_extent_past_volume", true, {&ManyExtents::e9, 0}, &ManyExtents::e9, {0}},
        {"catalog_extent_past_volume", true, {&ManyExtents::e12, 5}, &ManyExtents::e12, {5}},
        {"overflow_extent_past_volume", true, {&ManyExtents::e21, 17}, &ManyExtents::e21, {17}},
        {"live_overflow_extent_past_volume", false, {&ManyExtents::live, 9}, &ManyExtents::live, {9}},
    };
    for (const Case& c : cases) {
        ManyExtents m;
        HfsImageWriter w = manyExtentVolume(m, c.journalExtents, c.damage);
        HfsVolumeFixture v(w.build());
        ASSERT_EQ(hfsp_init(v.part()), 1) << c.name;
        auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
        hfsp_file_list_Journal* r = findById(head, m.*c.file);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->data_extents, 8) << c.name;
        const Read got = readBlocks(r);
        EXPECT_EQ(got.failedBlocks, c.failed) << c.name;
        EXPECT_EQ(got.bytes, withZeroBlocks(w.entry(m.*c.file).data, c.failed)) << c.name;
        hfsp_exit();
    }
}

// The overflow records are looked up again from the volume a saved scan is
// reopened on: exact where they are still there, failed reads where not.
TEST(TorbellinOverflow, ReopenedSavedScanReadsThePastEighthExtentsOrFails)
{
    struct Reopen {
        const char* name;
        bool journalExtents;  // of the volume the scan is reopened on
        std::vector<size_t> failed;
    };
    const Reopen cases[] = {{"same_volume", true, {}}, {"copies_gone", false, range(8, 21)}};
    ManyExtents m;
    const auto swept = manyExtentVolume(m, true).build();
    TempDir dir;
    const std::string path = dir.file("velorum.res");
    {
        HfsVolumeFixture v(swept);
        ASSERT_EQ(hfsp_init(v.part()), 1);
        ASSERT_NE(hfsp_searchfile(1), nullptr);
        ASSERT_EQ(save_scan_result_hfs_x(SCAN_HFSP, v.part(), path.c_str()), 0);
    }
    for (const Reopen& c : cases) {
        ManyExtents again;
        HfsImageWriter w = manyExtentVolume(again, c.journalExtents);
        HfsVolumeFixture v(w.build());
        disk_sequence_info identity{};
        Partiton_Struct saved{};
        save_info info{};
        info.identity = &identity;
        info.partition = &saved;
        int kind = 0;
        hfsp_file_list_Journal* list = nullptr;
        ASSERT_EQ(read_scan_result_hfs_x(SCAN_HFSP, path.c_str(), &kind, &list, &info), 0) << c.name;
        ASSERT_EQ(hfsp_init(v.part()), 1) << c.name;
        hfsp_file_list_Journal* r = findById(list, again.e21);
        ASSERT_NE(r, nullptr) << c.name;
        const Read got = readBlocks(r);
        EXPECT_EQ(got.failedBlocks, c.failed) << c.name;
        EXPECT_EQ(got.bytes, withZeroBlocks(w.entry(again.e21).data, c.failed)) << c.name;
        hfsp_exit();
    }
}

// A fork of 32 one-block extents has overflow records at fork blocks 8, 16
// and 24; the one at 16 is missing. The chain ends there: the record at 8 is
// never taken a second time, so the file maps its first 16 blocks, reads them
// exactly, fails past them, and its mapped size says it is not whole.
TEST(TorbellinOverflow, AChainMissingAMiddleRecordEndsWhereItBreaks)
{
    struct Case {
        const char* name;
        bool deleted;  // read from the journal's copy of the overflow tree, else from the live tree
    };
    const Case cases[] = {{"deleted_journal_copy", true}, {"live_tree", false}};
    constexpr uint32_t kExtents = 32, kReached = 16;
    for (const Case& c : cases) {
        HfsWriterOptions o;
        o.journaled = true;
        HfsImageWriter w(o);
        w.addFolder(HfsImageWriter::kRootId, "sys");
        const auto data = patternBytes(kExtents * kBlock - 10, 75);
        const uint32_t id = w.addFile(HfsImageWriter::kRootId, "broken.bin", data, kExtents);
        w.dropOverflowRecord(id, kReached);
        w.journalCatalog();
        w.journalExtentsOverflow();
        if (c.deleted)
            w.remove(id);
        HfsVolumeFixture v(w.build());
        ASSERT_EQ(hfsp_init(v.part()), 1) << c.name;
        auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
        hfsp_file_list_Journal* r = findById(head, id);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(hfsp_record_mapped_size(r), uint64_t{kReached} * kBlock) << c.name;
        const Read got = readBlocks(r);
        EXPECT_EQ(got.failedBlocks, range(kReached, kExtents)) << c.name;
        EXPECT_EQ(got.bytes, withZeroBlocks(data, range(kReached, kExtents))) << c.name;
        hfsp_exit();
    }
}

// A live leaf chain that loops back on itself ends at the second visit.
TEST(TorbellinOverflow, LoopingLeafChainEnds)
{
    ManyExtents m;
    HfsImageWriter w = manyExtentVolume(m, false);
    std::vector<uint8_t> img = w.build();
    constexpr size_t kExtentsFirstBlock = 1024 + 192 + 16;  // volume header: extents file, first extent
    const uint64_t leaf = uint64_t{be32At(img.data() + kExtentsFirstBlock)} * kBlock + w.options().nodeSize;
    ASSERT_EQ(img[leaf + 8], 0xFF);  // node 1 is the leaf
    img[leaf + 3] = 1;               // its forward link names itself
    HfsVolumeFixture v(img);
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    hfsp_file_list_Journal* r = findById(head, m.live);
    ASSERT_NE(r, nullptr);
    const Read got = readBlocks(r);
    EXPECT_TRUE(got.failedBlocks.empty());
    EXPECT_EQ(got.bytes, w.entry(m.live).data);
}

}  // namespace
}  // namespace kx::test
