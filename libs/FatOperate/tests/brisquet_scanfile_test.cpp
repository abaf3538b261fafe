// Saved scans: round trip of the exact record images, refusal of truncated and
// foreign files, failed writes reported; and names cut to fit their length byte.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "brisquet_util.h"

using namespace brisquet_test;
using kx::test::mtools;

namespace {

constexpr size_t kHeadSize = 10 + 20 + 260 + 124;

struct Swept {
    kx::test::TempDir dir;
    std::string img;
    std::unique_ptr<kx::test::FatVolume> vol;
    tagStLinkNode* list = nullptr;
};

std::string longName(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

void sweep(Swept& s)
{
    s.img = s.dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(s.img, 16u << 20, 16));
    kx::test::writeFile(s.dir.file("x"), kx::test::patternBytes(5000, 5));
    for (const auto& st : std::vector<std::vector<std::string>>{
             {"mmd", "::/one"}, {"mmd", "::/two"}, {"mcopy", s.dir.file("x"), "::/one/first file.txt"},
             {"mcopy", s.dir.file("x"), "::/two/SECOND.TXT"}, {"mcopy", s.dir.file("x"), "::/" + longName(200)},
             {"mdel", "::/one/first file.txt"}, {"mdel", "::/two/SECOND.TXT"}, {"mdel", "::/" + longName(200)}})
        ASSERT_EQ(mtools(st[0], s.img, std::vector<std::string>(st.begin() + 1, st.end())).status, 0) << st[0];
    s.vol = std::make_unique<kx::test::FatVolume>(s.img);
    ASSERT_EQ(fat_init(s.vol->part()), 1);
    int files = 0, folders = 0;
    s.list = fat_searchfile(1, &files, &folders);
    ASSERT_NE(s.list, nullptr);
    ASSERT_EQ(files, 3);
}

TEST(BrisquetNames, NamesOf128UnitsOrMoreAreCutTo127)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    Swept s;
    sweep(s);
    const auto finds = flatten(s.list);
    const auto it = std::find_if(finds.begin(), finds.end(), [](const Find& f) { return f.path.size() > 100; });
    ASSERT_NE(it, finds.end());
    EXPECT_EQ(wcslen_l(it->rec->name), 127u);
    EXPECT_EQ(it->rec->name_length, 254);
    EXPECT_EQ(nameOf(it->rec), longName(127));
    fat_exit();
}

TEST(BrisquetReadFile, BlocksAdvanceThePositionBySectors)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    Swept s;
    sweep(s);
    const auto finds = flatten(s.list);
    const auto it = std::find_if(finds.begin(), finds.end(), [](const Find& f) { return f.path.size() > 9 && f.path.substr(f.path.size() - 9) == "ECOND.TXT"; });
    ASSERT_NE(it, finds.end());
    auto* rec = const_cast<tagStFatInfo*>(it->rec);
    std::vector<uint8_t> buf(4096);
    uint64_t pos = 0;
    ASSERT_TRUE(fat_readfile(rec, buf.data(), 4096, &pos));
    EXPECT_EQ(pos, 8u);
    const auto want = kx::test::patternBytes(5000, 5);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin()));
    ASSERT_TRUE(fat_readfile(rec, buf.data(), 904, &pos));
    EXPECT_EQ(pos, 9u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 904, want.begin() + 4096));
    EXPECT_FALSE(fat_readfile(nullptr, buf.data(), 1, &pos));
    EXPECT_FALSE(fat_readfile(rec, nullptr, 1, &pos));
    EXPECT_FALSE(fat_readfile(rec, buf.data(), 0, &pos));
    fat_exit();
}

TEST(BrisquetScanFile, RoundTripKeepsEveryRecord)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    Swept s;
    sweep(s);
    const std::string path = s.dir.file("velorum.res");
    ASSERT_EQ(save_scan_result_fat(3, s.vol->part(), path.c_str()), 0);
    std::vector<std::vector<uint8_t>> saved;
    std::vector<const tagStLinkNode*> nodes;
    for (const tagStLinkNode* n = s.list; n; n = n->next) {
        nodes.push_back(n);
        for (tagStFatInfo** e = n->entries; *e; ++e) {
            const auto* b = reinterpret_cast<const uint8_t*>(*e);
            saved.emplace_back(b, b + 28 + (*e)->name_length);
        }
    }
    const auto bytes = kx::test::readFile(path);
    ASSERT_GT(bytes.size(), kHeadSize);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "FAT_DELETE");
    disk_sequence_info identity{};
    Partiton_Struct part{};
    save_info info{};
    info.identity = &identity;
    info.partition = &part;
    int kind = 0;
    tagStLinkNode* list = nullptr;
    ASSERT_EQ(read_scan_result_fat(nullptr, path.c_str(), &kind, &list, &info), 0);
    EXPECT_EQ(kind, 3);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(part.start, s.vol->part()->start);
    EXPECT_EQ(part.type, FS_FAT16);
    size_t i = 0, k = 0;
    for (const tagStLinkNode* n = list; n; n = n->next, ++k) {
        ASSERT_LT(k, nodes.size());
        // The folder tree comes back: the root is its own parent, a folder
        // hangs from the node holding its folder record.
        if (k == 0) {
            EXPECT_EQ(n->parent, n);
        } else {
            ASSERT_NE(n->parent, nullptr);
            bool holds = false;
            for (tagStFatInfo** e = n->parent->entries; *e; ++e)
                holds = holds || ((*e)->is_dir && (*e)->start_cluster == n->start_cluster);
            EXPECT_TRUE(holds) << k;
        }
        EXPECT_EQ(n->start_cluster, nodes[k]->start_cluster);
        EXPECT_EQ(n->found, nodes[k]->found);
        if (k) {
            EXPECT_EQ(n->prev->next, n);
        }
        for (tagStFatInfo** e = n->entries; *e; ++e, ++i) {
            ASSERT_LT(i, saved.size());
            const auto* b = reinterpret_cast<const uint8_t*>(*e);
            EXPECT_TRUE(std::equal(saved[i].begin(), saved[i].end(), b)) << "record " << i;
        }
    }
    EXPECT_EQ(k, nodes.size());
    EXPECT_EQ(i, saved.size());
    fat_exit();
}

TEST(BrisquetScanFile, TruncatedOrForeignFilesAreRefused)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    Swept s;
    sweep(s);
    const std::string path = s.dir.file("velorum.res");
    ASSERT_EQ(save_scan_result_fat(3, s.vol->part(), path.c_str()), 0);
    const auto bytes = kx::test::readFile(path);
    const std::string cut = s.dir.file("cut.res");
    for (size_t len : {size_t{0}, size_t{5}, kHeadSize - 1, kHeadSize + 3, kHeadSize + 36 + 10, bytes.size() - 1}) {
        ASSERT_TRUE(kx::test::writeFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + len)));
        tagStLinkNode* list = reinterpret_cast<tagStLinkNode*>(0x1);
        int kind = -7;
        EXPECT_EQ(read_scan_result_fat(nullptr, cut.c_str(), &kind, &list, nullptr), -2) << len;
        EXPECT_EQ(list, reinterpret_cast<tagStLinkNode*>(0x1)) << len;
        EXPECT_EQ(kind, -7) << len;
    }
    struct Mutation {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    const Mutation mutations[] = {
        {"extra block announced", 10, {0x08, 0x01, 0, 0}},
        {"count beyond the file", kHeadSize, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"node flag not 0 or 1", kHeadSize + 4 + 22, {7}},
        {"odd name length", kHeadSize + 36 + 25, {3}},
        {"another magic", 0, {'N', 'T', 'F', 'S'}},
    };
    for (const auto& m : mutations) {
        auto copy = bytes;
        std::copy(m.bytes.begin(), m.bytes.end(), copy.begin() + m.offset);
        ASSERT_TRUE(kx::test::writeFile(cut, copy));
        tagStLinkNode* list = nullptr;
        EXPECT_EQ(read_scan_result_fat(nullptr, cut.c_str(), nullptr, &list, nullptr), -2) << m.name;
        EXPECT_EQ(list, nullptr) << m.name;
    }
    // A name whose length byte stops short of its units (the file cut to
    // match) still ends where the byte says: its first two units, no more.
    auto copy = bytes;
    const size_t rec = kHeadSize + 36;
    const size_t had = copy[rec + 25];
    ASSERT_GT(had, 2u);
    copy[rec + 25] = 2;
    copy.erase(copy.begin() + static_cast<long>(rec + 28 + 2), copy.begin() + static_cast<long>(rec + 28 + had));
    ASSERT_TRUE(kx::test::writeFile(cut, copy));
    tagStLinkNode* list = nullptr;
    ASSERT_EQ(read_scan_result_fat(nullptr, cut.c_str(), nullptr, &list, nullptr), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->entries[0], nullptr);
    EXPECT_LE(wcslen_l(list->entries[0]->name), 2u);
    EXPECT_EQ(read_scan_result_fat(nullptr, s.dir.file("absent.res").c_str(), nullptr, &list, nullptr), -1);
    // A format-recovery magic over a body that is not one is refused like any truncated file.
    ASSERT_TRUE(kx::test::writeFile(cut, std::string("FAT_FORMAT and more")));
    int kind = 0;
    EXPECT_EQ(read_scan_result_fat(nullptr, cut.c_str(), &kind, &list, nullptr), -2);
    EXPECT_EQ(kind, 0);
    fat_exit();
}

TEST(BrisquetScanFile, FailedOrEmptySavesReportMinusTwo)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 1474560, 12));
    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    const std::string path = dir.file("velorum.res");
    // Nothing swept: refused before the file is touched, an earlier file stays as it was.
    ASSERT_TRUE(kx::test::writeFile(path, std::string("an earlier saved scan")));
    EXPECT_EQ(save_scan_result_fat(3, vol.part(), path.c_str()), -2) << "nothing swept";
    const auto earlier = kx::test::readFile(path);
    EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "an earlier saved scan");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_NE(fat_searchfile(1, nullptr, nullptr), nullptr);
    EXPECT_EQ(save_scan_result_fat(3, vol.part(), (dir.path() + "/missing/velorum.res").c_str()), -2);
    EXPECT_EQ(save_scan_result_fat(4, vol.part(), path.c_str()), -2);
    EXPECT_EQ(save_scan_result_fat(3, nullptr, path.c_str()), -2);
    // A write that cannot land (file size limit) is a failure, and no file is left under the name.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{100, 100};
        setrlimit(RLIMIT_FSIZE, &small);
        const int rc = save_scan_result_fat(3, vol.part(), path.c_str());
        _exit(rc == -2 && access(path.c_str(), F_OK) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed write reported";
    EXPECT_EQ(save_scan_result_fat(3, vol.part(), path.c_str()), 0);
    fat_exit();
}

}  // namespace
