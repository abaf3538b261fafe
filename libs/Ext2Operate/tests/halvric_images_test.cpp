// Sweep, listing and reads over images made by mke2fs -d and changed by
// debugfs, compared with debugfs's own view (lsdel, ls -l, dump).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Halvric/Halvric.h"
#include "ext2_test_tree.h"
#include "kx/ext_fixture.h"
#include "kx/images.h"

namespace {

using namespace halvric_test;
using kx::test::ExtPartition;

// Runs both tests once for each ext2, ext3 and ext4 configuration, on a fresh 16 MiB image that
// SetUp fills from a host folder tree. The sweep test deletes files with debugfs before it opens
// the image, then matches the records found by inode number. The listing test leaves the image as
// made and compares two folders by name, attributes and content, with the host tree as the source
// of the expected bytes.
struct Config {
    const char* type;
    int blockSize;
    int inodeSize;
    int32_t code;
};

// Gives names such as ext4_b4096_i256. Test names must be unique within the suite, so two
// configurations that differ only in code would clash.
std::string configName(const testing::TestParamInfo<Config>& info)
{
    return std::string(info.param.type) + "_b" + std::to_string(info.param.blockSize) + "_i" +
           std::to_string(info.param.inodeSize);
}

// Each path must lie in the root or in /docs/deep, because the sweep test looks inode numbers up
// in those two folders only.
const std::vector<std::string> kDeleted = {"/small.txt", "/medium.bin", "/big.bin",  "/empty.txt",
                                           "/sparse.bin", "/fast.lnk",  "/slow.lnk", "/docs/deep/b.bin"};

// The context is the address of an int counter; events of another kind or without a record leave
// it unchanged.
void countKind5(void* record, int kind, void* context)
{
    if (kind == SCAN_EXT2 && record)
        ++*static_cast<int*>(context);
}

class HalvricImages : public testing::TestWithParam<Config> {
protected:
    void SetUp() override
    {
        KX_REQUIRE_TOOL("mke2fs");
        KX_REQUIRE_TOOL("debugfs");
        // The tree stays on disk beside the image for the whole test, since the listing test reads
        // the original files back from it.
        const std::string tree = m_dir.file("tree");
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        ASSERT_TRUE(buildTree(tree));
        m_image = m_dir.file("fs.img");
        const Config c = GetParam();
        ASSERT_TRUE(kx::test::mke2fs(m_image, c.type, 16 * 1024 * 1024, c.blockSize, c.inodeSize, tree));
    }
    // Sits here and not at the end of the tests because a failed ASSERT leaves the test body
    // early, while TearDown still runs.
    void TearDown() override { ext2_exit(); }

    // name -> inode number of the live entries of a folder, as debugfs sees them.
    std::map<std::string, uint32_t> inodesOf(const std::string& folder)
    {
        std::map<std::string, uint32_t> out;
        for (const auto& e : kx::test::parseLsLong(kx::test::debugfs(m_image, "ls -l " + folder).out))
            out[e.name] = e.inode;
        return out;
    }

    kx::test::TempDir m_dir;
    std::string m_image;
};

// Every deleted regular file whose blocks survive is found and reads back
// byte-identical to debugfs dump; the found set is checked against lsdel.
TEST_P(HalvricImages, SweepMatchesLsdelAndDump)
{
    // Inode numbers are taken before the removals, as the names vanish from the folder listing
    // afterwards.
    auto root = inodesOf("/");
    const auto deep = inodesOf("/docs/deep");
    std::map<uint32_t, std::string> deletedByInode;
    for (const auto& path : kDeleted) {
        const std::string name = path.substr(path.rfind('/') + 1);
        // The rfind with start 0 is a prefix test: /docs/deep/b.bin gives the name b.bin and is
        // looked up in deep, while /small.txt is looked up in root. A name missing from the image
        // makes at() throw, which fails the test.
        deletedByInode[path.rfind("/docs/deep/", 0) == 0 ? deep.at(name) : root.at(name)] = path;
        ASSERT_EQ(kx::test::debugfs(m_image, "rm " + path, true).status, 0) << path;
    }

    ExtPartition part(m_image, GetParam().code);
    ASSERT_EQ(ext2_init(part.part()), 1);
    int reported = 0;
    AddFoundFileCallBack(countKind5, &reported);
    tagStDirLinkNode* head = ext2_searchfile();
    // Removal uses the same context pointer as the registration, while the counter is still in
    // scope.
    RemoveFoundFileCallback(&reported);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(get_ExportsData(), 100);

    std::map<uint32_t, EXT2_FILE_INFO*> found;
    int group = 0, total = 0;
    for (tagStDirLinkNode* n = head; n; n = ext2_get_next(n), ++group) {
        // Nodes are numbered from 0 along the chain, and the record numbers start again in each
        // node, so the first record of Group(1) is LostFile(0) too.
        EXPECT_STREQ(ext2_get_filename(n, EXT2_NAME_NODE), ("Group(" + std::to_string(group) + ")").c_str());
        for (uint32_t i = 0; i < n->count; ++i) {
            EXT2_FILE_INFO* r = n->entries[i];
            EXPECT_STREQ(ext2_get_filename(r, EXT2_NAME_RECORD), ("LostFile(" + std::to_string(i) + ")").c_str());
            found[r->inode_number] = r;
            ++total;
        }
        // The list ends with a null pointer that count leaves out.
        EXPECT_EQ(n->entries[n->count], nullptr);
    }
    EXPECT_EQ(reported, total);
    EXPECT_EQ(found.size(), deletedByInode.size());

    // lsdel lists deleted inodes that still own at least one block, of any
    // type. Each regular file or link among them must be ours. Ours that lsdel
    // leaves out are the ones without blocks: the empty file and the fast link
    // (its target lives in the inode).
    const auto lsdel = kx::test::parseLsdel(kx::test::debugfs(m_image, "lsdel").out);
    std::set<uint32_t> lsdelSet;
    for (const auto& e : lsdel) {
        lsdelSet.insert(e.inode);
        // The mask keeps the file type bits of the mode: 0100644 gives 0100000, a regular file,
        // and 0120777 gives 0120000, a symbolic link.
        const uint32_t type = e.mode & 0170000;
        if (type == 0100000 || type == 0120000) {
            EXPECT_TRUE(found.count(e.inode)) << "lsdel inode " << e.inode << " not found";
        }
    }
    for (const auto& [ino, rec] : found) {
        // Guards the lookup below, since operator[] would add an empty path for an unknown inode.
        ASSERT_TRUE(deletedByInode.count(ino)) << "unexpected inode " << ino;
        const std::string& path = deletedByInode[ino];
        if (!lsdelSet.count(ino)) {
            EXPECT_TRUE(path == "/empty.txt" || path == "/fast.lnk") << path << " missing from lsdel";
        }
        const std::vector<uint8_t> bytes = readRecord(rec);
        if (path == "/fast.lnk" || path == "/slow.lnk") {
            const std::string& target = path == "/fast.lnk" ? kFastTarget : kSlowTarget;
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), target) << path;
            // Compares two truth values: the fast link must have no block list and the slow link
            // must have one.
            EXPECT_EQ(rec->block_list == nullptr, path == "/fast.lnk");
            continue;
        }
        // The dump goes by inode number because the deleted file no longer has a path.
        EXPECT_EQ(bytes, kx::test::debugfsDump(m_image, ino, m_dir.path())) << path;
        if (path == "/empty.txt") {
            EXPECT_EQ(rec->size, 0u);
            EXPECT_EQ(rec->block_list, nullptr);
        }
        if (path == "/sparse.bin") {
            EXPECT_EQ(rec->size, kSparseSize);
        }
    }
}

// ext2_shwo lists what debugfs ls -l shows, less ".", ".." and the FIFO, and
// live files read back through the block list (extent trees on ext4) intact.
TEST_P(HalvricImages, ListingMatchesDebugfsLs)
{
    ExtPartition part(m_image, GetParam().code);
    ASSERT_EQ(ext2_init(part.part()), 1);
    // A hand-made request stands for the root folder, inode 2, with its other fields zero. The
    // name given here must come back on the node.
    EXT2_FILE_INFO request{};
    request.is_dir = 1;
    request.inode_number = 2;
    std::snprintf(request.name, sizeof request.name, "%s", "Volume");
    tagStDirLinkNode* rootNode = ext2_shwo(&request);
    ASSERT_NE(rootNode, nullptr);
    EXPECT_STREQ(rootNode->name, "Volume");

    const std::string tree = m_dir.file("tree");
    // The root comes first because /docs is opened through its record in the root's node.
    for (const std::string folder : {"/", "/docs"}) {
        tagStDirLinkNode* node = rootNode;
        if (folder == "/docs") {
            EXT2_FILE_INFO* docs = nullptr;
            for (uint32_t i = 0; i < rootNode->count; ++i)
                if (std::string(rootNode->entries[i]->name) == "docs")
                    docs = rootNode->entries[i];
            ASSERT_NE(docs, nullptr);
            node = ext2_shwo(docs);
            ASSERT_NE(node, nullptr);
            // The second listing must be chained after the first.
            EXPECT_EQ(ext2_get_next(rootNode), node);
        }
        std::map<std::string, EXT2_FILE_INFO*> ours;
        for (uint32_t i = 0; i < node->count; ++i)
            ours[node->entries[i]->name] = node->entries[i];
        // Counts the names that should be listed, so the size check after the loop also catches
        // extra entries that debugfs does not show.
        size_t expected = 0;
        bool sawFifo = false;
        for (const auto& e : kx::test::parseLsLong(kx::test::debugfs(m_image, "ls -l " + folder).out)) {
            const uint32_t type = e.mode & 0170000;
            if (e.name == "." || e.name == "..")
                continue;
            if (type == 0010000) {
                sawFifo = true;
                EXPECT_FALSE(ours.count(e.name)) << "FIFO listed";
                continue;
            }
            ++expected;
            ASSERT_TRUE(ours.count(e.name)) << folder << e.name;
            EXT2_FILE_INFO* r = ours[e.name];
            EXPECT_EQ(r->is_dir, type == 0040000 ? 1 : 0) << e.name;
            EXPECT_EQ(r->inode_number, e.inode) << e.name;
            if (type == 0100000) {
                EXPECT_EQ(r->size, e.size) << e.name;
                // The separator avoids a double slash: the root gives tree/name and /docs gives
                // tree/docs/name.
                const std::string host = tree + folder + (folder == "/" ? "" : "/") + e.name;
                EXPECT_EQ(readRecord(r), kx::test::readFile(host)) << e.name;
            }
        }
        EXPECT_EQ(ours.size(), expected) << folder;
        // The FIFO must turn up in /docs and nowhere else, which proves that the check for leaving
        // it out really ran.
        EXPECT_EQ(sawFifo, folder == "/docs");
    }
}

// With 1024-byte blocks the superblock fills block 1, with 4096-byte blocks it lies inside block
// 0, so both placements are covered.
INSTANTIATE_TEST_SUITE_P(Halvric, HalvricImages,
                         testing::Values(Config{"ext2", 1024, 128, FS_EXT2}, Config{"ext2", 4096, 256, FS_EXT2},
                                         Config{"ext3", 1024, 256, FS_EXT3}, Config{"ext4", 1024, 128, FS_EXT4},
                                         Config{"ext4", 4096, 256, FS_EXT4}),
                         configName);

}  // namespace
