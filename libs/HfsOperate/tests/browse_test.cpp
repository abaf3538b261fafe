// Live folders through the folder reader, and real volumes.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "kx/hfs_image_writer.h"
#include "kx/test_support.h"
#include "torbellin_fixture.h"

namespace kx::test {
namespace {

std::set<std::pair<std::string, uint32_t>> flsFolder(const std::string& image, uint32_t folder, uint64_t sectors = 0)
{
    std::vector<std::string> argv = {"fls", "-f", "hfs"};
    if (sectors)
        argv.insert(argv.end(), {"-o", std::to_string(sectors)});
    argv.insert(argv.end(), {image, std::to_string(folder)});
    std::set<std::pair<std::string, uint32_t>> out;
    std::istringstream in(run(argv).out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(":\t"), space = line.find(' ');
        if (colon == std::string::npos || space == std::string::npos || line[space + 1] == '*')
            continue;
        const std::string name = line.substr(colon + 2);
        const uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(space + 1, colon - space - 1)));
        if (!name.empty() && name[0] != '$')
            out.insert({name, id});
    }
    return out;
}

std::set<std::pair<std::string, uint32_t>> shown(hfsp_file_list_Journal* first)
{
    std::set<std::pair<std::string, uint32_t>> out;
    for (auto* r = first; r; r = r->next) {
        std::string n = recordName(r);
        for (char& c : n)
            if (static_cast<unsigned char>(c) < 0x20)
                c = '^';
        out.insert({n, r->id});
    }
    return out;
}

hfsp_file_list_Journal rootRequest()
{
    hfsp_file_list_Journal req{};
    req.type = HFSP_RECORD_FOLDER;
    req.id = 2;
    return req;
}

TEST(TorbellinShow, ListsLiveFoldersLikeFls)
{
    KX_REQUIRE_TOOL("fls");
    HfsWriterOptions o;
    o.catalogFragments = 10;  // the catalog continues in the extents-overflow file
    o.catalogNodes = 80;
    HfsImageWriter w(o);
    const uint32_t docs = w.addFolder(HfsImageWriter::kRootId, "docs");
    const uint32_t file = w.addFile(HfsImageWriter::kRootId, "top.txt", patternBytes(6000, 1), 2);
    for (int i = 0; i < 120; ++i)
        w.addFile(docs, "doc-" + std::to_string(i) + ".txt", patternBytes(50, i));
    TempDir dir;
    const auto image = w.build();
    ASSERT_TRUE(writeFile(dir.file("v.img"), image));
    HfsVolumeFixture v(image);
    ASSERT_EQ(hfsp_init(v.part()), 1);
    hfsp_file_list_Journal req = rootRequest();
    hfsp_file_list_Journal* root = hfsp_show(&req);
    EXPECT_EQ(shown(root), flsFolder(dir.file("v.img"), 2));
    ASSERT_NE(volume, nullptr);
    hfsp_file_list_Journal* docsRec = findById(root, docs);
    ASSERT_NE(docsRec, nullptr);
    EXPECT_EQ(docsRec->type, HFSP_RECORD_FOLDER);
    hfsp_file_list_Journal* inner = hfsp_show(docsRec);
    EXPECT_EQ(shown(inner), flsFolder(dir.file("v.img"), docs));
    hfsp_file_list_Journal* top = findById(root, file);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->parent_id, 2u);
    EXPECT_EQ(top->data_extents, 2);
    EXPECT_EQ(be32At(top->extents), w.entry(file).dataExtents[0].start);
    EXPECT_EQ(readAll(top, 4096), w.entry(file).data);
    // Listing the same folder again replaces the records; the earlier ones stay valid.
    hfsp_file_list_Journal* again = hfsp_show(&req);
    EXPECT_EQ(shown(again), shown(root));
    EXPECT_EQ(recordName(top), "top.txt");
    hfsp_file_list_Journal zero{};
    EXPECT_EQ(hfsp_show(&zero), nullptr);
    EXPECT_EQ(hfsp_show(nullptr), nullptr);
    hfsp_exit();
    EXPECT_EQ(volume, nullptr);
}

TEST(TorbellinShow, UnreadableVolumeGivesNull)
{
    HfsVolumeFixture v(std::vector<uint8_t>(1 << 20, 0));
    EXPECT_EQ(hfsp_init(v.part()), 1);
    hfsp_file_list_Journal req = rootRequest();
    EXPECT_EQ(hfsp_show(&req), nullptr);
    EXPECT_EQ(hfsp_searchfile(1), nullptr);
}

std::vector<uint8_t> icat(const std::string& image, uint32_t id, uint64_t sectors = 0)
{
    std::vector<std::string> argv = {"icat"};
    if (sectors)
        argv.insert(argv.end(), {"-o", std::to_string(sectors)});
    argv.insert(argv.end(), {image, std::to_string(id)});
    const std::string out = run(argv).out;
    return std::vector<uint8_t>(out.begin(), out.end());
}

TEST(TorbellinRealData, JournaledVolumeFromMacOsX)
{
    KX_REQUIRE_TOOL("icat");
    KX_REQUIRE_TOOL("unzip");
    KX_REQUIRE_REALDATA(zip, "sleuthkit_test_data/nps-2009-hfsjtest1/image.gen1.zip");
    TempDir dir;
    ASSERT_EQ(run({"unzip", "-o", "-q", zip, "image.gen1.dmg", "-d", dir.path()}).status, 0);
    const std::string path = dir.file("image.gen1.dmg");
    const auto image = readFile(path);
    HfsVolumeFixture v(image);
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    EXPECT_EQ(get_ExportsData(), 100);
    // The journal's node copies name the text files; were they deleted now, their
    // journal records would still bring back the bytes the live volume holds.
    size_t found = 0;
    for (auto* r = head; r; r = r->next) {
        EXPECT_GE(r->id, 17u);
        EXPECT_GE(r->name_length, 1);
        if (r->type == HFSP_RECORD_FILE && (recordName(r) == "file1.txt" || recordName(r) == "file2.txt")) {
            ++found;
            EXPECT_EQ(readAll(r, 4096), icat(path, r->id)) << recordName(r);
        }
    }
    EXPECT_GE(found, 1u);
    // Browsing starts from a fresh open, as the partition window does.
    hfsp_exit();
    ASSERT_EQ(hfsp_init(v.part()), 1);
    hfsp_file_list_Journal req = rootRequest();
    EXPECT_EQ(shown(hfsp_show(&req)), flsFolder(path, 2));
}

TEST(TorbellinRealData, PlainVolumeFromMacOs)
{
    KX_REQUIRE_TOOL("fls");
    KX_REQUIRE_REALDATA(path, "dfvfs/test_data/hfsplus.raw");
    HfsVolumeFixture v(readFile(path));
    ASSERT_EQ(hfsp_init(v.part()), 1);
    EXPECT_EQ(hfsp_searchfile(1), nullptr);  // not journaled
    EXPECT_EQ(get_ExportsData(), 100);
    hfsp_file_list_Journal req = rootRequest();
    hfsp_file_list_Journal* root = hfsp_show(&req);
    EXPECT_EQ(shown(root), flsFolder(path, 2));
    for (auto* r = root; r; r = r->next)
        if (r->type == HFSP_RECORD_FILE && recordName(r) == "passwords.txt") {
            EXPECT_EQ(readAll(r, 4096), icat(path, r->id));
        }
}

TEST(TorbellinRealData, ApplePartitionMapDisk)
{
    KX_REQUIRE_TOOL("icat");
    KX_REQUIRE_REALDATA(gz, "go-apfs-v2/testdata/cli/hfs-apm.img.gz");
    const RunResult r = run({"gzip", "-dc", gz});
    ASSERT_EQ(r.status, 0);
    const std::vector<uint8_t> disk(r.out.begin(), r.out.end());
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("apm.img"), disk));
    constexpr uint64_t kStartSector = 64;
    HfsVolumeFixture v(disk, kStartSector * 512);
    ASSERT_EQ(hfsp_init(v.part()), 1);
    hfsp_file_list_Journal req = rootRequest();
    hfsp_file_list_Journal* root = hfsp_show(&req);
    EXPECT_EQ(shown(root), flsFolder(dir.file("apm.img"), 2, kStartSector));
    hfsp_file_list_Journal* f = nullptr;
    for (auto* x = root; x; x = x->next)
        if (recordName(x) == "f.txt")
            f = x;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readAll(f, static_cast<uint32_t>(hfsp_get_blocksize())), icat(dir.file("apm.img"), f->id, kStartSector));
}

TEST(TorbellinRealData, ClassicHfsAndHeaderExcerpts)
{
    KX_REQUIRE_REALDATA(floppy, "format-corpus/disk-images/hfs/speltzman/JW_disk9_hfstest_9.img");
    HfsVolumeFixture v(readFile(floppy), 0, FS_HFS);
    EXPECT_EQ(hfsp_init(v.part()), 1);
    EXPECT_EQ(hfsp_searchfile(1), nullptr);
    hfsp_file_list_Journal req = rootRequest();
    EXPECT_EQ(hfsp_show(&req), nullptr);
    hfsp_exit();
    // A real volume header placed on a blank volume: read, but nothing behind it.
    KX_REQUIRE_REALDATA(header, "libfshfs/tests/data/volume_header.1");
    std::vector<uint8_t> img(1 << 20, 0);
    const auto vh = readFile(header);
    ASSERT_GE(vh.size(), 512u);
    std::copy(vh.begin(), vh.begin() + 512, img.begin() + 1024);
    HfsVolumeFixture hv(img);
    EXPECT_EQ(hfsp_init(hv.part()), 1);
    EXPECT_EQ(hfsp_searchfile(1), nullptr);
    EXPECT_EQ(get_ExportsData(), 100);
}

}  // namespace
}  // namespace kx::test
