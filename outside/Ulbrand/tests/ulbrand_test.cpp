// The folder reader against The Sleuth Kit on our images and on real volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "Ulbrand/Ulbrand.h"
#include "kx/hfs_image_writer.h"
#include "kx/test_support.h"
#include "tsk_listing.h"

namespace kx::test {
namespace {

// The volume starts base bytes into bytes, so a partition inside a whole disk can be opened
// without copying it out. open() stores a pointer to this object, so it has to outlive the volume.
struct Image {
    std::vector<uint8_t> bytes;
    uint64_t base = 0;
    int reads = 0;
};

// Serves a read from memory. The buffer is zeroed first, so a read that runs over the end leaves a
// zero tail instead of stale bytes. With a 100-byte image, 512 bytes at offset 0 return 100 and
// leave 412 zeros, while offset 1024 returns -1.
int32_t readImage(UlbrandIO* io, uint64_t offset, uint32_t length, void* buffer)
{
    auto* img = static_cast<Image*>(io->disk->device);
    ++img->reads;
    std::memset(buffer, 0, length);
    const uint64_t at = img->base + offset;
    if (at >= img->bytes.size())
        return -1;
    const uint64_t n = std::min<uint64_t>(length, img->bytes.size() - at);
    std::memcpy(buffer, img->bytes.data() + at, n);
    return static_cast<int32_t>(n);
}

// The device pointer, sector size and read callback must be in place before openVolume, which
// reads through them. The result is null when the reader refuses the image, and the refusal tests
// depend on that.
UlbrandVolume* open(Image& img)
{
    UlbrandIO* io = openDiskFileRO(nullptr, ULBRAND_OPEN_READ_ONLY);
    io->disk->device = &img;
    io->disk->sector_size = 512;
    io->read = readImage;
    return openVolume(io);
}

// Encodes each name unit by itself as one to three UTF-8 bytes, the form in which fls prints
// names. For example, 0x301 gives 0xC0 | 0x0C = 0xCC, then 0x80 | 0x01 = 0x81.
std::string utf8(const CatalogRecordList* e)
{
    std::string s;
    for (size_t i = 0; i < e->name_length; ++i) {
        const uint32_t c = e->name[i];
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

using Listing = std::set<std::tuple<std::string, uint32_t, bool>>;

// Being a set, the result compares equal whatever order the two readers list a folder in. A null
// list from the reader becomes an empty set.
Listing ulbrandListing(UlbrandVolume* v, uint32_t folder)
{
    Listing out;
    CatalogRecordList* list = getFolderContents(folder, v);
    for (const CatalogRecordList* e = list; e; e = e->next)
        out.insert({utf8(e), e->record->id, e->record->record_type == 1});
    // The names and ids have been copied into the set by now, so nothing in it refers to the list
    // being released.
    releaseCatalogRecordList(list);
    return out;
}

// Uses the same tuple order as ulbrandListing (name, id, folder flag), so the two sets can be
// compared directly.
Listing tskAsListing(const std::vector<TskEntry>& v)
{
    Listing out;
    for (const auto& e : v)
        out.insert({e.name, e.id, e.folder});
    return out;
}

// fls prints control characters (the private-data folders' names hold some) as '^'.
std::string tskName(std::string s)
{
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, count as
    // below 0x20 and turn into '^'.
    std::replace_if(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '^');
    return s;
}

// Only our names go through tskName, since fls has already replaced its own. sectorOffset reaches
// fls alone; the reader gets the same start through Image::base. A mismatch does not stop the
// caller, so its remaining folders are still compared.
void expectSameAsFls(UlbrandVolume* v, const std::string& path, uint32_t folder, uint64_t sectorOffset = 0)
{
    Listing ours;
    for (const auto& [name, id, isFolder] : ulbrandListing(v, folder))
        ours.insert({tskName(name), id, isFolder});
    EXPECT_EQ(ours, tskAsListing(tskListing(path, folder, sectorOffset))) << "folder " << folder;
}

// Builds the tree the synthetic tests share and fills folders in the order root, docs, deep. Tests
// index that vector by position, so the order must stay.
HfsImageWriter sampleVolume(bool hfsx, uint32_t catalogFragments, std::vector<uint32_t>& folders)
{
    HfsWriterOptions o;
    o.hfsx = hfsx;
    o.journaled = true;
    o.catalogFragments = catalogFragments;
    o.catalogNodes = 96;
    HfsImageWriter w(o);
    const uint32_t docs = w.addFolder(HfsImageWriter::kRootId, "docs");
    const uint32_t deep = w.addFolder(docs, "deep");
    w.addFile(HfsImageWriter::kRootId, "readme.txt", patternBytes(3000, 1));
    w.addFile(HfsImageWriter::kRootId, "caf\xC3\xA9.txt", patternBytes(10, 2));
    // HFS+ compares names without regard to case, so README.txt beside readme.txt is added only on
    // the HFSX volume.
    if (hfsx)
        w.addFile(HfsImageWriter::kRootId, "README.txt", patternBytes(10, 3));
    // An HFS+ file record takes 248 bytes, so 200 of them need 49600 bytes, more than the largest
    // 32 KiB node. Listing docs therefore has to cross from one leaf node to the next.
    for (int i = 0; i < 200; ++i)
        w.addFile(docs, "file-number-" + std::to_string(i) + ".dat", patternBytes(64, 100 + i));
    w.addFile(deep, "inner.bin", patternBytes(9000, 4), 3);
    const uint32_t gone = w.addFile(deep, "gone.bin", patternBytes(9000, 5));
    // The removed file must be missing from the reader's listing of deep, as tskListing also drops
    // deleted names.
    w.remove(gone);
    folders = {HfsImageWriter::kRootId, docs, deep};
    return w;
}

struct ListCase {
    const char* name;
    bool hfsx;
    uint32_t catalogFragments;
};

class UlbrandList : public ::testing::TestWithParam<ListCase> {};

TEST_P(UlbrandList, EqualsFlsOnEveryFolder)
{
    KX_REQUIRE_TOOL("fls");
    std::vector<uint32_t> folders;
    HfsImageWriter w = sampleVolume(GetParam().hfsx, GetParam().catalogFragments, folders);
    Image img{w.build()};
    // fls needs a path while the reader works from memory, so the same bytes are also written to a
    // file.
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("v.img"), img.bytes));
    UlbrandVolume* v = open(img);
    ASSERT_NE(v, nullptr);
    for (uint32_t f : folders)
        expectSameAsFls(v, dir.file("v.img"), f);
    // A fixed count guards against both listings being equal only because both came back short or
    // empty.
    EXPECT_EQ(ulbrandListing(v, folders[1]).size(), 201u);  // 200 files and one folder
    closeVolume(v);
}

// An HFS+ fork record holds eight extents. One or three catalog fragments fit there; with twelve,
// the last four have to be found through the extents overflow file.
INSTANTIATE_TEST_SUITE_P(Images, UlbrandList,
                         ::testing::Values(ListCase{"hfsplus", false, 1}, ListCase{"hfsx", true, 1},
                                           ListCase{"catalog_in_3_extents", false, 3},
                                           ListCase{"catalog_past_8_extents", false, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

// Fields are big-endian on disk. A block count of 3 left unswapped would read as 50331648 on a
// little-endian machine, so plain comparisons with the writer's values expose a missed conversion.
TEST(UlbrandRecords, FileRecordCarriesForksInHostOrder)
{
    std::vector<uint32_t> folders;
    HfsImageWriter w = sampleVolume(false, 1, folders);
    Image img{w.build()};
    UlbrandVolume* v = open(img);
    ASSERT_NE(v, nullptr);
    CatalogRecordList* list = getFolderContents(folders[2], v);
    ASSERT_NE(list, nullptr);
    // inner points into list, so the list is released only after the last check on it.
    const CatalogRecordList* inner = nullptr;
    for (const CatalogRecordList* e = list; e; e = e->next)
        if (utf8(e) == "inner.bin")
            inner = e;
    ASSERT_NE(inner, nullptr);
    const HfsEntry& ref = w.entry(inner->record->id);
    EXPECT_EQ(inner->record->record_type, 2);
    EXPECT_EQ(inner->record->data_fork.logical_size, 9000u);
    // 9000 bytes in 4096-byte blocks are two full blocks and 808 bytes, hence three.
    EXPECT_EQ(inner->record->data_fork.total_blocks, 3u);
    for (size_t i = 0; i < ref.dataExtents.size(); ++i) {
        EXPECT_EQ(inner->record->data_fork.extents[i].start_block, ref.dataExtents[i].start);
        EXPECT_EQ(inner->record->data_fork.extents[i].block_count, ref.dataExtents[i].count);
    }
    EXPECT_EQ(inner->record->create_date, ref.createDate);
    EXPECT_EQ(inner->record->content_mod_date, ref.modDate);
    releaseCatalogRecordList(list);
    // No folder has this id, and the answer is null rather than an empty list object.
    EXPECT_EQ(getFolderContents(0xFFFFFF, v), nullptr);
    closeVolume(v);
}

// The first image is readable but has no volume signature. The second ends before the volume
// header at byte 1024, so reading there fails. The null calls pin down that each entry point
// tolerates a missing argument.
TEST(UlbrandRefuses, NotHfsPlusOrUnreadable)
{
    Image zeros{std::vector<uint8_t>(1 << 20, 0)};
    EXPECT_EQ(open(zeros), nullptr);
    Image tiny{std::vector<uint8_t>(100, 0)};
    EXPECT_EQ(open(tiny), nullptr);
    EXPECT_EQ(openVolume(nullptr), nullptr);
    EXPECT_EQ(getFolderContents(2, nullptr), nullptr);
    closeVolume(nullptr);
    releaseCatalogRecordList(nullptr);
    EXPECT_EQ(TestByteOrder(), 1);
}

// Damage to one node: the reader refuses or lists less, never crashes or loops.
struct Damage {
    const char* name;
    // A B-tree node keeps its record offsets at its end, growing backwards: 2 addresses the first
    // record's offset and 4 the second's. When this is not 0, descriptorOffset is ignored.
    size_t offsetFromNodeEnd;  // 0: patch the descriptor instead
    size_t descriptorOffset;
    std::vector<uint8_t> bytes;
};

class UlbrandDamaged : public ::testing::TestWithParam<Damage> {};

// Either outcome passes: the volume is refused, or each folder lists no more entries than on the
// intact image.
TEST_P(UlbrandDamaged, LeafNodeDamage)
{
    std::vector<uint32_t> folders;
    HfsImageWriter w = sampleVolume(false, 1, folders);
    Image img{w.build()};
    const auto nodes = w.catalogNodeImages();
    ASSERT_GT(nodes.size(), 3u);
    const uint32_t nodeSize = w.options().nodeSize;
    // Starts at 1 to spare the header node, so the damage is met in the nodes behind it. Index
    // nodes are patched along with leaves.
    for (uint32_t n = 1; n < nodes.size(); ++n) {
        const uint64_t at = w.catalogNodeOffset(n);
        const Damage& d = GetParam();
        const uint64_t where = d.offsetFromNodeEnd ? at + nodeSize - d.offsetFromNodeEnd : at + d.descriptorOffset;
        std::copy(d.bytes.begin(), d.bytes.end(), img.bytes.begin() + where);
    }
    // Counts and releases in one step, so no caller keeps a list. A list that looped back on
    // itself would hang here.
    auto entries = [](CatalogRecordList* list) {
        size_t n = 0;
        for (CatalogRecordList* e = list; e; e = e->next)
            ++n;
        releaseCatalogRecordList(list);
        return n;
    };
    // Built anew from the same writer, because img has already been patched.
    Image intact{w.build()};
    UlbrandVolume* whole = open(intact);
    ASSERT_NE(whole, nullptr);
    std::vector<size_t> before;
    for (uint32_t f : folders)
        before.push_back(entries(getFolderContents(f, whole)));
    closeVolume(whole);
    UlbrandVolume* v = open(img);
    if (v) {
        for (size_t i = 0; i < folders.size(); ++i)
            EXPECT_LE(entries(getFolderContents(folders[i], v)), before[i]) << "folder " << folders[i];
        closeVolume(v);
    }
}

// The descriptor takes 14 bytes: forward link at 0, kind at 8, record count at 10. The first
// record follows, with its key length at 14 and, after a four-byte parent id, its name length at
// 20. An offset of 0xFFF0 is 65520, beyond any node, and 0x0002 lies before the first record.
INSTANTIATE_TEST_SUITE_P(
    Nodes, UlbrandDamaged,
    ::testing::Values(Damage{"record_count_huge", 0, 10, {0xFF, 0xFF}},
                      Damage{"first_offset_past_node", 2, 0, {0xFF, 0xF0}},
                      Damage{"second_offset_backwards", 4, 0, {0x00, 0x02}},
                      Damage{"flink_loops_to_itself", 0, 0, {0x00, 0x00, 0x00, 0x01}},
                      Damage{"kind_header", 0, 8, {0x01}},
                      Damage{"key_length_huge", 0, 14, {0xFF, 0xFF}},
                      Damage{"name_length_huge", 0, 20, {0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UlbrandCheckNode, OffsetsAreCheckedBeforeRecords)
{
    // Same image, every listing still bounded when the header claims more nodes than exist.
    std::vector<uint32_t> folders;
    HfsImageWriter w = sampleVolume(false, 1, folders);
    Image img{w.build()};
    const uint64_t header = w.catalogNodeOffset(0);
    // The count is big-endian, so this sets its top byte and claims at least 2130706432 nodes. The
    // volume is refused at opening, before any folder is listed.
    img.bytes[header + 14 + 22] = 0x7F;  // total nodes far beyond the catalog fork
    EXPECT_EQ(open(img), nullptr);
}

// Real volumes written by Mac OS X / macOS.
std::string unpack(const std::string& zip, const TempDir& dir, const std::string& member)
{
    const RunResult r = run({"unzip", "-o", "-q", zip, member, "-d", dir.path()});
    // An empty string reports failure, which the caller must check before using the path.
    return r.status == 0 ? dir.file(member) : std::string();
}

TEST(UlbrandRealData, DfvfsHfsplusEqualsFls)
{
    KX_REQUIRE_TOOL("fls");
    KX_REQUIRE_REALDATA(path, "dfvfs/test_data/hfsplus.raw");
    Image img{readFile(path)};
    UlbrandVolume* v = open(img);
    ASSERT_NE(v, nullptr);
    expectSameAsFls(v, path, 2);
    // Goes one level below the root, not through the whole tree.
    for (const auto& e : tskListing(path, 2))
        if (e.folder)
            expectSameAsFls(v, path, e.id);
    closeVolume(v);
}

TEST(UlbrandRealData, JournaledNpsImageEqualsFls)
{
    KX_REQUIRE_TOOL("fls");
    KX_REQUIRE_TOOL("unzip");
    KX_REQUIRE_REALDATA(zip, "sleuthkit_test_data/nps-2009-hfsjtest1/image.gen1.zip");
    TempDir dir;
    const std::string path = unpack(zip, dir, "image.gen1.dmg");
    ASSERT_FALSE(path.empty());
    Image img{readFile(path)};
    UlbrandVolume* v = open(img);
    ASSERT_NE(v, nullptr);
    expectSameAsFls(v, path, 2);
    const Listing root = ulbrandListing(v, 2);
    // A known name shows that the root was really listed, which two equal empty sets would not.
    EXPECT_TRUE(std::any_of(root.begin(), root.end(), [](const auto& t) { return std::get<0>(t) == "file1.txt"; }));
    closeVolume(v);
}

TEST(UlbrandRealData, ApplePartitionMapDiskEqualsFls)
{
    KX_REQUIRE_TOOL("fls");
    KX_REQUIRE_REALDATA(gz, "go-apfs-v2/testdata/cli/hfs-apm.img.gz");
    TempDir dir;
    const RunResult r = run({"gzip", "-dc", gz});
    ASSERT_EQ(r.status, 0);
    Image img{std::vector<uint8_t>(r.out.begin(), r.out.end())};
    ASSERT_TRUE(writeFile(dir.file("apm.img"), img.bytes));
    constexpr uint64_t kHfsStartSector = 64;
    // The same start is given twice: 64 sectors to fls and 64 * 512 = 32768 bytes to the reader.
    img.base = kHfsStartSector * 512;
    UlbrandVolume* v = open(img);
    ASSERT_NE(v, nullptr);
    expectSameAsFls(v, dir.file("apm.img"), 2, kHfsStartSector);
    closeVolume(v);
}

// Classic HFS has a different signature from HFS+ and HFSX, so opening it must give null.
TEST(UlbrandRealData, ClassicHfsFloppyIsRefused)
{
    KX_REQUIRE_REALDATA(path, "format-corpus/disk-images/hfs/speltzman/JW_disk9_hfstest_9.img");
    Image img{readFile(path)};
    EXPECT_EQ(open(img), nullptr);
}

}  // namespace
}  // namespace kx::test
