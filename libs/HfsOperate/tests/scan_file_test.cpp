// Saved HFS+ scans: round trip, the head's fields, damaged and foreign files.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <cstring>
#include <tuple>

#include "kx/hfs_image_writer.h"
#include "kx/scan_head.h"
#include "kx/test_support.h"
#include "torbellin_fixture.h"

namespace kx::test {
namespace {

struct Snapshot {
    uint32_t id, parent, create, mod;
    uint16_t type;
    uint64_t size;
    std::string name;
    std::vector<uint8_t> extents;
    bool operator==(const Snapshot& o) const
    {
        return std::tie(id, parent, create, mod, type, size, name, extents) ==
               std::tie(o.id, o.parent, o.create, o.mod, o.type, o.size, o.name, o.extents);
    }
};

std::vector<Snapshot> snapshot(const hfsp_file_list_Journal* head)
{
    std::vector<Snapshot> out;
    for (auto* r = head; r; r = r->next) {
        const size_t n = size_t{r->data_extents} + r->rsrc_extents;
        out.push_back({r->id, r->parent_id, r->create_date, r->mod_date, r->type, r->size, recordName(r),
                       std::vector<uint8_t>(r->extents, r->extents + 8 * n)});
    }
    return out;
}

HfsImageWriter sweptVolume(std::vector<uint32_t>& deleted)
{
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter w(o);
    w.addFolder(HfsImageWriter::kRootId, "sys");
    const uint32_t f = w.addFolder(HfsImageWriter::kRootId, "\xD0\xB4\xD0\xBE\xD0\xBA");  // Cyrillic
    deleted.push_back(w.addFile(f, "a.bin", patternBytes(9000, 1), 3));
    deleted.push_back(w.addFile(HfsImageWriter::kRootId, "b.bin", patternBytes(5000, 2), 1, patternBytes(10, 3)));
    w.journalCatalog();
    for (uint32_t id : deleted)
        w.remove(id);
    return w;
}

size_t filesIn(const std::string& dir)
{
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

TEST(TorbellinSavedScan, RoundTripThroughAUtf8Path)
{
    std::vector<uint32_t> deleted;
    HfsImageWriter w = sweptVolume(deleted);
    const auto image = w.build();
    TempDir dir;
    // Outside Latin-1 on purpose: the path is taken as UTF-8.
    const std::string path = dir.file("\xE6\x89\xAB\xE6\x8F\x8F-velorum.res");
    std::vector<Snapshot> before;
    {
        HfsVolumeFixture v(image);
        ASSERT_EQ(hfsp_init(v.part()), 1);
        auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
        ASSERT_NE(head, nullptr);
        before = snapshot(head);
        ASSERT_EQ(save_scan_result_hfs_x(8, v.part(), path.c_str()), 0);
    }
    EXPECT_EQ(filesIn(dir.path()), 1u);  // no temporary left behind
    // The head carries the magic, the 8-byte extra block and the partition image.
    const auto bytes = readFile(path);
    ASSERT_GT(bytes.size(), 430u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 18), "TYPE_FILE_HFSP_DEL");
    EXPECT_EQ(bytes[18], 8);
    double bs = 0;
    std::memcpy(&bs, bytes.data() + 18 + 20 + 260 + 124, sizeof bs);
    EXPECT_EQ(bs, 4096.0);
    // Pointer words of the first record are 0.
    const size_t rec = 18 + 20 + 260 + 124 + 8;
    for (size_t at : {29, 33, 37, 41, 45})
        EXPECT_EQ(ByteView(bytes.data(), bytes.size()).le32(rec + at).value(), 0u) << at;

    HfsVolumeFixture v(image);
    int kind = 0;
    hfsp_file_list_Journal* list = nullptr;
    disk_sequence_info identity{};
    Partiton_Struct saved{};
    save_info info{};
    info.identity = &identity;
    info.partition = &saved;
    ASSERT_EQ(read_scan_result_hfs_x(0, path.c_str(), &kind, &list, &info), 0);
    EXPECT_EQ(kind, 8);
    EXPECT_EQ(snapshot(list), before);
    EXPECT_EQ(saved.start, v.part()->start);
    EXPECT_EQ(saved.type, FS_HFSPLUS);
    EXPECT_EQ(hfsp_get_blocksize(), 4096);
    // A reopened scan reads its files once the live partition is opened.
    ASSERT_EQ(hfsp_init(v.part()), 1);
    for (uint32_t id : deleted)
        EXPECT_EQ(readAll(findById(list, id), 4096), w.entry(id).data);
}

TEST(TorbellinSavedScan, ExtraBlockZeroKeepsTheBlockSize)
{
    struct Case {
        const char* name;
        double value;
        int expectRc;
        int expectBlockSize;
    };
    const Case cases[] = {{"zero", 0.0, 0, 1024}, {"4096", 4096.0, 0, 4096}, {"not_power_of_two", 3000.0, -2, 1024},
                          {"nan", std::nan(""), -2, 1024}};
    std::vector<uint32_t> deleted;
    HfsImageWriter w = sweptVolume(deleted);
    TempDir dir;
    const std::string path = dir.file("velorum.res");
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    hfsp_searchfile(1);
    ASSERT_EQ(save_scan_result_hfs_x(8, v.part(), path.c_str()), 0);
    hfsp_exit();
    const size_t extraAt = 18 + 20 + 260 + 124;
    for (const Case& c : cases) {
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &c.value, 8);
        ASSERT_TRUE(patchFile(path, extraAt, b));
        // Start from a known block size through a small-block volume's open.
        HfsWriterOptions small;
        small.blockSize = 1024;
        HfsImageWriter sw(small);
        HfsVolumeFixture sv(sw.build());
        ASSERT_EQ(hfsp_init(sv.part()), 1);
        int kind = 0;
        hfsp_file_list_Journal* list = nullptr;
        EXPECT_EQ(read_scan_result_hfs_x(0, path.c_str(), &kind, &list, nullptr), c.expectRc) << c.name;
        EXPECT_EQ(hfsp_get_blocksize(), c.expectBlockSize) << c.name;
        EXPECT_EQ(list != nullptr, c.expectRc == 0) << c.name;
        hfsp_exit();
    }
}

TEST(TorbellinSavedScan, TruncatedForeignEmptyMissingAndUnwritable)
{
    std::vector<uint32_t> deleted;
    HfsImageWriter w = sweptVolume(deleted);
    TempDir dir;
    const std::string path = dir.file("velorum.res");
    {
        HfsVolumeFixture v(w.build());
        ASSERT_EQ(hfsp_init(v.part()), 1);
        hfsp_searchfile(1);
        ASSERT_EQ(save_scan_result_hfs_x(8, v.part(), path.c_str()), 0);
        EXPECT_EQ(save_scan_result_hfs_x(8, v.part(), dir.file("no/such/folder/x.res").c_str()), -2);
        EXPECT_EQ(save_scan_result_hfs_x(8, nullptr, path.c_str()), -2);
    }
    const auto full = readFile(path);
    int kind = 0;
    hfsp_file_list_Journal* list = reinterpret_cast<hfsp_file_list_Journal*>(&kind);
    // A cut inside a record is refused and loads nothing; a cut between records is a shorter scan.
    size_t refused = 0;
    for (size_t cut = 404 + 18 + 8 + 1; cut < full.size(); cut += 7) {
        const std::string p = dir.file("cut.res");
        ASSERT_TRUE(writeFile(p, std::vector<uint8_t>(full.begin(), full.begin() + cut)));
        const int rc = read_scan_result_hfs_x(0, p.c_str(), &kind, &list, nullptr);
        if (rc == -2) {
            ++refused;
            EXPECT_EQ(list, nullptr) << cut;
            EXPECT_EQ(get_info_num(), 0) << cut;
        } else {
            EXPECT_EQ(rc, 0) << cut;
            EXPECT_LT(static_cast<size_t>(get_info_num()) + 1, listLength(list) + 1) << cut;
        }
        hfsp_exit();
    }
    EXPECT_GT(refused, 10u);
    const std::string last = dir.file("last.res");
    ASSERT_TRUE(writeFile(last, std::vector<uint8_t>(full.begin(), full.end() - 1)));
    EXPECT_EQ(read_scan_result_hfs_x(0, last.c_str(), &kind, &list, nullptr), -2);
    const std::string foreign = dir.file("foreign.res");
    std::vector<uint8_t> other = full;
    std::memcpy(other.data(), "NTFS_DELETE", 11);
    ASSERT_TRUE(writeFile(foreign, other));
    EXPECT_EQ(read_scan_result_hfs_x(0, foreign.c_str(), &kind, &list, nullptr), -2);
    const std::string empty = dir.file("empty.res");
    ASSERT_TRUE(writeFile(empty, std::string()));
    EXPECT_EQ(read_scan_result_hfs_x(0, empty.c_str(), &kind, &list, nullptr), -2);
    EXPECT_EQ(read_scan_result_hfs_x(0, dir.file("missing.res").c_str(), &kind, &list, nullptr), -1);
    // A record claiming a huge name or extent count is refused.
    std::vector<uint8_t> bad = full;
    bad[18 + 20 + 260 + 124 + 8 + 3] = 200;
    const std::string badPath = dir.file("bad.res");
    ASSERT_TRUE(writeFile(badPath, bad));
    EXPECT_EQ(read_scan_result_hfs_x(0, badPath.c_str(), &kind, &list, nullptr), -2);
    hfsp_exit();
}

}  // namespace
}  // namespace kx::test
