// The ext3 tree walker over images made by mke2fs -d and changed by debugfs,
// compared with fls -r -d; its guards against cycles and bad folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "Sennova/Sennova.h"
#include "kx/ext_fixture.h"
#include "kx/images.h"

namespace {

using kx::test::ExtPartition;

std::string pathOf(EXT3_DIR_NODE* node, const std::string& name)
{
    std::string p = name;
    for (EXT3_DIR_NODE* n = node; n && !n->is_root; n = n->parent)
        p = std::string(n->name) + "/" + p;
    return p;
}

// Non-folder records by full path, and the folder nodes by full path.
struct Walked {
    std::map<std::string, EXT3_FILE_INFO*> files;
    std::multiset<std::string> folders;
};

Walked collect(EXT3_DIR_NODE* head)
{
    Walked w;
    for (EXT3_DIR_NODE* n = head; n; n = ext3_get_next(n)) {
        if (!n->is_root)
            w.folders.insert(pathOf(n->parent, n->name));
        for (uint32_t i = 0; i < n->count; ++i) {
            EXT3_FILE_INFO* r = ext3_get_file(n, static_cast<int>(i));
            if (!ext3_file_isdir(r))
                w.files[pathOf(n, ext3_get_filename(r))] = r;
        }
        EXPECT_EQ(ext3_get_filelist(n)[n->count], nullptr);
    }
    return w;
}

class SennovaWalk : public testing::TestWithParam<std::pair<int, int>> {
protected:
    void SetUp() override
    {
        KX_REQUIRE_TOOL("mke2fs");
        KX_REQUIRE_TOOL("debugfs");
        const std::string tree = m_dir.file("tree");
        for (const char* d : {"", "/a", "/a/b", "/c"})
            ASSERT_EQ(mkdir((tree + d).c_str(), 0755), 0);
        for (const char* f : {"/one.txt", "/two.txt", "/three.txt", "/a/x.bin", "/a/y.bin", "/a/b/z.txt",
                              "/c/long-name-of-a-file-in-c.txt", "/c/keep.txt"})
            ASSERT_TRUE(kx::test::writeFile(tree + f, kx::test::patternBytes(3000, 1)));
        m_image = m_dir.file("fs.img");
        ASSERT_TRUE(kx::test::mke2fs(m_image, "ext3", 8 * 1024 * 1024, GetParam().first, GetParam().second, tree));
    }
    void TearDown() override { ext3_exit(); }
    kx::test::TempDir m_dir;
    std::string m_image;
};

// Entries removed with debugfs stay in the slack of the entry before them;
// the walker lists every deleted file entry that fls -r -d lists, and no other.
// fls also lists deleted folders, which the walker does not (it lists only
// non-folder entries with a deletion time and descends only into live folders).
TEST_P(SennovaWalk, SlackEntriesMatchFls)
{
    KX_REQUIRE_TOOL("fls");
    for (const char* p : {"/two.txt", "/a/x.bin", "/a/b/z.txt", "/c/long-name-of-a-file-in-c.txt"})
        ASSERT_EQ(kx::test::debugfs(m_image, std::string("rm ") + p, true).status, 0) << p;
    ASSERT_EQ(kx::test::debugfs(m_image, "rmdir /a/b", true).status, 0);

    ExtPartition part(m_image, FS_EXT3);
    ASSERT_EQ(ext3_init(part.part()), 1);
    EXT3_DIR_NODE* head = ext3_searchfile();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(get_ExportsData(), 100);
    EXPECT_EQ(head->is_root, 1);
    const Walked w = collect(head);

    const auto fls = kx::test::parseFlsDeleted(kx::test::run({"fls", "-r", "-d", "-p", m_image}).out);
    std::set<std::string> deletedFolders, expected;
    for (const auto& [path, type] : fls)
        if (type == "d/d")
            deletedFolders.insert(path + "/");
    for (const auto& [path, type] : fls) {
        const bool underDeleted = std::any_of(deletedFolders.begin(), deletedFolders.end(),
                                              [&](const std::string& d) { return path.rfind(d, 0) == 0; });
        if (type != "d/d" && !underDeleted)
            expected.insert(path);
    }
    EXPECT_EQ(deletedFolders.count("a/b/"), 1u);
    std::set<std::string> ours;
    for (const auto& [path, rec] : w.files)
        ours.insert(path);
    // z.txt sat in the removed folder a/b: fls reads on into it, the walker
    // descends only into live folders, so entries below a deleted folder are not expected.
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(ours.count("two.txt"), 1u);
    EXPECT_EQ(w.files.at("two.txt")->size, 3000u);
    EXPECT_EQ(w.folders, (std::multiset<std::string>{"a", "c"}));
}

// The journal inode is read with the volume's inode size; a volume without a journal is refused.
TEST_P(SennovaWalk, JournalReadWithVolumeInodeSize)
{
    ExtPartition part(m_image, FS_EXT3);
    EXPECT_EQ(ext3_init(part.part()), 1);
    ext3_exit();
    const std::string plain = m_dir.file("plain.img");
    ASSERT_TRUE(kx::test::mke2fs(plain, "ext2", 4 * 1024 * 1024, GetParam().first, GetParam().second));
    ExtPartition noJournal(plain, FS_EXT2);
    EXPECT_EQ(ext3_init(noJournal.part()), 0);
    EXPECT_EQ(ext3_searchfile(), nullptr);
}

// A folder linked into its own child, and a folder with a link count of 1:
// the walk ends, visits each live folder once and does not descend into the
// latter. (lost+found, the root's first entry after "..", is passed over.)
TEST_P(SennovaWalk, CyclesAndSingleLinkFolders)
{
    ASSERT_TRUE(kx::test::debugfsScript(m_image, {"link /a /a/b/loop", "sif /c links_count 1"}));
    ExtPartition part(m_image, FS_EXT3);
    ASSERT_EQ(ext3_init(part.part()), 1);
    const Walked w = collect(ext3_searchfile());
    EXPECT_EQ(w.folders, (std::multiset<std::string>{"a", "a/b"}));
}

TEST_P(SennovaWalk, ReadsAndCallerSlots)
{
    ExtPartition part(m_image, FS_EXT3);
    ASSERT_EQ(ext3_init(part.part()), 1);
    EXT3_DIR_NODE* head = ext3_searchfile();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(ext3_user_set_dirnum(head, 42), 1);
    EXPECT_EQ(ext3_user_get_dirnum(head), 42);
    int marker = 0;
    EXPECT_EQ(ext3_user_set_treenode(head, &marker), 1);
    EXPECT_EQ(ext3_user_get_treenode(head), &marker);
    EXPECT_EQ(ext3_user_set_parantnode(head, &marker), 1);
    EXPECT_EQ(ext3_user_get_parantnode(head), &marker);
    EXPECT_EQ(ext3_user_set_parantnode(head, nullptr), 1);
    EXPECT_EQ(ext3_user_set_dirnum(nullptr, 1), 0);
    EXPECT_EQ(ext3_user_get_dirnum(nullptr), -1);
    EXPECT_EQ(ext3_user_get_treenode(nullptr), nullptr);
    EXPECT_EQ(ext3_get_filesize(nullptr), -1);
    EXPECT_EQ(ext3_get_filename(nullptr), nullptr);

    std::vector<uint8_t> buf(static_cast<size_t>(GetParam().first), 0xAA);
    uint64_t out = 9;
    EXT3_FILE_INFO* any = head->count ? ext3_get_file(head, 0) : nullptr;
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(ext3_readfile(any, 77, &out, 0, buf.data()), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(ext3_readfile(any, 77, &out, 0xFFFFFFFF, buf.data()), 0);
    EXPECT_EQ(buf[0], 0xAA);  // refused: the buffer is untouched
    EXPECT_EQ(ext3_readfile(any, 77, &out, 1, buf.data()), 1);
    EXPECT_EQ(out, 77u);
}

INSTANTIATE_TEST_SUITE_P(Sennova, SennovaWalk,
                         testing::Values(std::make_pair(1024, 256), std::make_pair(4096, 128),
                                         std::make_pair(1024, 128)),
                         [](const testing::TestParamInfo<std::pair<int, int>>& i) {
                             return "b" + std::to_string(i.param.first) + "_i" + std::to_string(i.param.second);
                         });

}  // namespace
