// Edge cases of the ext2 scanner: superblock gate, synthetic deleted inodes
// placed with debugfs, the progress word, large folders, damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Halvric/Halvric.h"
#include "ext2_test_tree.h"
#include "kx/ext_fixture.h"
#include "kx/images.h"

namespace {

using kx::test::ExtPartition;

constexpr uint64_t kImageBytes = 4 * 1024 * 1024;
constexpr uint32_t kInodesPerGroupSmall = 256;  // 1 KiB blocks, 4 MiB: groups of 8192 blocks

void putLe(std::vector<uint8_t>& img, size_t off, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        img[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

class HalvricEdges : public testing::Test {
protected:
    void SetUp() override
    {
        KX_REQUIRE_TOOL("mke2fs");
        KX_REQUIRE_TOOL("debugfs");
        m_image = m_dir.file("fs.img");
    }
    void TearDown() override
    {
        ext2_exit();
        set_ExportsData(true);
    }
    bool make(uint64_t bytes = kImageBytes, const std::string& type = "ext2", int bs = 1024)
    {
        return kx::test::mke2fs(m_image, type, bytes, bs, 128);
    }
    kx::test::TempDir m_dir;
    std::string m_image;
};

struct Corruption {
    const char* name;
    size_t offset;  // inside the superblock
    uint64_t value;
    int width;
    int expect;  // ext2_init result
    const char* told = "";  // what ext2_init_refusal then says, in part
};

// Single-field corruptions: each is refused (or, at the limit, accepted and swept safely).
TEST_F(HalvricEdges, SuperblockFieldCorruptionsAreRefused)
{
    ASSERT_TRUE(make());
    const std::vector<uint8_t> clean = kx::test::readFile(m_image);
    const Corruption cases[] = {
        {"magic", 56, 0xEF54, 2, 0, "it holds no ext superblock"},
        {"revision 2", 76, 2, 4, 0, "its superblock is damaged: revision neither 0 nor 1"},
        {"meta_bg feature", 96, 0x2 | 0x10, 4, 0, "it uses ext features this library does not read (meta_bg)"},
        {"inline data feature", 96, 0x2 | 0x8000, 4, 0,
         "it uses ext features this library does not read (inline_data)"},
        {"log block size 7", 24, 7, 4, 0},
        {"log block size huge", 24, 0xFFFFFFFF, 4, 0},
        {"fragment size differs", 28, 1, 4, 0},
        {"fragment exponent negative huge", 28, 0x80000000, 4, 0},
        {"inode size 0", 88, 0, 2, 0},
        {"inode size 100", 88, 100, 2, 0},
        {"inode size 129", 88, 129, 2, 0},
        {"inode size 64", 88, 64, 2, 0},
        {"inode size 2048 above block", 88, 2048, 2, 0},
        {"inode size 1024 = block", 88, 1024, 2, 1},
        {"blocks per group 0", 32, 0, 4, 0},
        {"blocks per group 8193", 32, 8193, 4, 0},
        {"blocks per group 8192", 32, 8192, 4, 1},
        {"inodes per group 0", 40, 0, 4, 0},
        {"inodes per group 8193", 40, 8193, 4, 0},
        {"inodes per group 8192", 40, 8192, 4, 1},
        {"block count 0", 4, 0, 4, 0},
        {"block count 1", 4, 1, 4, 0},
        {"first data block 7", 20, 7, 4, 0},
        {"inode count 0", 0, 0, 4, 0},
        {"inode count above groups", 0, 0xFFFFFFFF, 4, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> img = clean;
        putLe(img, 1024 + c.offset, c.value, c.width);
        ExtPartition part(img, FS_EXT2);
        EXPECT_EQ(ext2_init(part.part()), c.expect) << c.name;
        // A refusal says why in words; an open leaves nothing said.
        const std::string told = ext2_init_refusal();
        EXPECT_EQ(told.empty(), c.expect == 1) << c.name << ": " << told;
        EXPECT_NE(told.find(c.told), std::string::npos) << c.name << ": " << told;
        // Whatever was accepted sweeps and lists without harm.
        ext2_searchfile();
        EXT2_FILE_INFO root{};
        root.is_dir = 1;
        root.inode_number = 2;
        ext2_shwo(&root);
        ext2_exit();
    }
}

// A block count and a group size that put the descriptor table far past the
// volume's end are refused before the table is read (or allocated).
TEST_F(HalvricEdges, DescriptorTablePastTheVolumeIsRefused)
{
    ASSERT_TRUE(make());
    std::vector<uint8_t> img = kx::test::readFile(m_image);
    putLe(img, 1024 + 4, 0xFFFFFF00u, 4);   // block count
    putLe(img, 1024 + 32, 1, 4);             // blocks per group
    putLe(img, 1024 + 0, 0xFFFFFF00u, 4);   // inode count within groups x inodes per group
    ExtPartition part(img, FS_EXT2);
    EXPECT_EQ(ext2_init(part.part()), 0);
    ext2_exit();
}

TEST_F(HalvricEdges, ZeroedSuperblockAndNullArgumentsAreRefused)
{
    ASSERT_TRUE(make());
    std::vector<uint8_t> img = kx::test::readFile(m_image);
    std::fill(img.begin() + 1024, img.begin() + 2048, 0);
    ExtPartition part(img, FS_EXT2);
    EXPECT_EQ(ext2_init(part.part()), 0);
    EXPECT_EQ(ext2_init(nullptr), 0);
    EXPECT_EQ(ext2_searchfile(), nullptr);
    EXPECT_EQ(ext2_shwo(nullptr), nullptr);
    EXPECT_EQ(ext2_get_next(nullptr), nullptr);
    EXPECT_EQ(ext2_get_filename(nullptr, EXT2_NAME_NODE), nullptr);
    EXPECT_EQ(ext2_get_fileblocklist(nullptr), nullptr);
    EXPECT_EQ(ext2_get_filesize(nullptr), -1);
    uint64_t out = 7;
    uint8_t buf[16] = {};
    EXPECT_EQ(ext2_readfile(nullptr, 5, &out, 10, buf), 0);
    EXPECT_EQ(out, 0u);
}

// Synthetic deleted inodes written with debugfs: in group 2 (named in order),
// in the last group, one reused (bitmap set) and one with an indirect pointer
// past the volume, which only costs its own blocks.
TEST_F(HalvricEdges, SyntheticDeletedInodesAcrossGroups)
{
    ASSERT_TRUE(make(24 * 1024 * 1024));  // 3 groups of 8192 blocks
    const auto sbOut = kx::test::debugfs(m_image, "stats").out;
    ASSERT_NE(sbOut.find("Inodes per group"), std::string::npos);
    const uint32_t ipg = static_cast<uint32_t>(std::stoul(sbOut.substr(sbOut.find("Inodes per group:") + 17)));
    const uint32_t g2 = 2 * ipg + 1;
    std::vector<std::string> req;
    auto fake = [&](uint32_t ino, const char* mode, uint32_t size, uint32_t block0, uint32_t indirect) {
        const std::string n = "<" + std::to_string(ino) + ">";
        req.push_back("sif " + n + " mode " + mode);
        req.push_back("sif " + n + " size " + std::to_string(size));
        req.push_back("sif " + n + " dtime 1500000000");
        req.push_back("sif " + n + " block[0] " + std::to_string(block0));
        req.push_back("sif " + n + " block[IND] " + std::to_string(indirect));
    };
    fake(g2, "0100644", 100, 20000, 0);
    fake(g2 + 1, "0100644", 2000, 20001, 0);
    fake(g2 + 5, "0120777", 30, 0, 0);
    fake(g2 + 7, "0100644", 20 * 1024, 20002, 0xFFFFFF);  // indirect pointer past the volume
    fake(g2 + 9, "020644", 0, 0, 0);                       // a character device: passed over
    req.push_back("seti <" + std::to_string(g2 + 11) + ">");  // reused: bitmap set
    fake(g2 + 11, "0100644", 100, 20003, 0);
    ASSERT_TRUE(kx::test::debugfsScript(m_image, req));

    ExtPartition part(m_image, FS_EXT2);
    ASSERT_EQ(ext2_init(part.part()), 1);
    tagStDirLinkNode* n = ext2_searchfile();
    ASSERT_NE(n, nullptr);
    n = ext2_get_next(ext2_get_next(n));
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->name, "Group(2)");
    EXPECT_EQ(ext2_get_next(n), nullptr);  // the last group was swept
    ASSERT_EQ(n->count, 4u);
    const uint32_t inodes[] = {g2, g2 + 1, g2 + 5, g2 + 7};
    for (uint32_t i = 0; i < 4; ++i) {
        EXT2_FILE_INFO* r = ext2_get_file(n, static_cast<int>(i));
        EXPECT_STREQ(r->name, ("LostFile(" + std::to_string(i) + ")").c_str());
        EXPECT_EQ(r->inode_number, inodes[i]);
    }
    EXPECT_EQ(ext2_get_file(n, 2)->block_list, nullptr);  // 30-byte link
    const EXT2_FILE_INFO* partial = ext2_get_file(n, 3);
    ASSERT_NE(partial->block_list, nullptr);
    EXPECT_EQ(partial->block_list[0], 20002u);
    for (int i = 12; i < 20; ++i)
        EXPECT_EQ(partial->block_list[i], 0u) << i;  // refused indirect block
}

// A stop request stored before the sweep is kept, and the sweep ends at once.
TEST_F(HalvricEdges, PendingStopIsKept)
{
    ASSERT_TRUE(make());
    ExtPartition part(m_image, FS_EXT2);
    ASSERT_EQ(ext2_init(part.part()), 1);
    set_ExportsData(false);
    ext2_searchfile();
    EXPECT_EQ(get_ExportsData(), EXPORTS_STOP_REQUEST);
}

// Folders of 511, 512 and 513 entries: arrays stay null-terminated and are released cleanly.
TEST_F(HalvricEdges, LargeFoldersAroundTheGrowthStep)
{
    const std::string tree = m_dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    for (int n : {511, 512, 513}) {
        const std::string d = tree + "/d" + std::to_string(n);
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(kx::test::writeFile(d + "/f" + std::to_string(i), std::string()));
    }
    ASSERT_TRUE(kx::test::mke2fs(m_image, "ext2", 8 * 1024 * 1024, 1024, 128, tree));
    ExtPartition part(m_image, FS_EXT2);
    ASSERT_EQ(ext2_init(part.part()), 1);
    EXT2_FILE_INFO root{};
    root.is_dir = 1;
    root.inode_number = 2;
    tagStDirLinkNode* r = ext2_shwo(&root);
    ASSERT_NE(r, nullptr);
    for (uint32_t i = 0; i < r->count; ++i) {
        EXT2_FILE_INFO* e = r->entries[i];
        if (e->name[0] != 'd')
            continue;
        tagStDirLinkNode* sub = ext2_shwo(e);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->count, static_cast<uint32_t>(std::stoi(e->name + 1)));
        EXPECT_EQ(sub->entries[sub->count], nullptr);
    }
}

// Random single-byte damage in the superblock and descriptors never crashes.
TEST_F(HalvricEdges, RandomDamageNeverCrashes)
{
    const std::string tree = m_dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_TRUE(halvric_test::buildTree(tree));
    ASSERT_TRUE(kx::test::mke2fs(m_image, "ext2", kImageBytes, 1024, 128, tree));
    ASSERT_EQ(kx::test::debugfs(m_image, "rm /big.bin", true).status, 0);
    const std::vector<uint8_t> clean = kx::test::readFile(m_image);
    const std::vector<uint8_t> noise = kx::test::patternBytes(600, 77);
    for (size_t i = 0; i + 2 < noise.size(); i += 3) {
        std::vector<uint8_t> img = clean;
        const size_t off = 1024 + (noise[i] | (noise[i + 1] << 8)) % 2048;
        img[off] = noise[i + 2];
        ExtPartition part(img, FS_EXT2);
        if (ext2_init(part.part()) == 1) {
            ext2_searchfile();
            EXT2_FILE_INFO root{};
            root.is_dir = 1;
            root.inode_number = 2;
            ext2_shwo(&root);
        }
        ext2_exit();
    }
}

}  // namespace

namespace {

// Reads of the device, recorded for the test below.
std::vector<std::pair<uint64_t, uint32_t>> g_reads;
int32_t recordingRead(Physics_Device_Struct* dev, void* buf, uint32_t len, uint64_t off)
{
    g_reads.emplace_back(off, len);
    return Apple_System.read(dev, buf, len, off);
}
const Apple_System_Table kRecordingOps = {Apple_System.write, recordingRead, Apple_System.clean, nullptr};

}  // namespace

// A deleted inode whose first block is a folder's is dropped; the first blocks
// the inodes cannot decide on are read once each, in disk order, and those of
// files whose size is not whole blocks (never a folder's) and of links not at all.
TEST_F(HalvricEdges, FirstBlocksAreReadInDiskOrderAndOnlyWhenNeeded)
{
    ASSERT_TRUE(make(8 * 1024 * 1024));
    ASSERT_TRUE(kx::test::debugfsScript(m_image, {"mkdir /folder"}));
    const auto blocks = kx::test::debugfs(m_image, "blocks /folder").out;
    const uint32_t folderBlock = static_cast<uint32_t>(std::stoul(blocks));
    ASSERT_GT(folderBlock, 0u);
    std::vector<std::string> req;
    auto fake = [&](uint32_t ino, const char* mode, uint32_t size, uint32_t block0) {
        const std::string n = "<" + std::to_string(ino) + ">";
        req.push_back("sif " + n + " mode " + mode);
        req.push_back("sif " + n + " size " + std::to_string(size));
        req.push_back("sif " + n + " dtime 1500000000");
        req.push_back("sif " + n + " block[0] " + std::to_string(block0));
    };
    // Whole-block files laid out against inode order, one over the folder's block.
    const uint32_t first = 20;
    const uint32_t wholeBlocks[] = {7000, 6500, folderBlock, 6000, 5500};
    for (uint32_t i = 0; i < 5; ++i)
        fake(first + i, "0100644", 1024, wholeBlocks[i]);
    fake(first + 5, "0100644", 1000, folderBlock);  // not whole blocks: not a folder
    fake(first + 6, "0100644", 700, 7500);
    fake(first + 7, "0120777", 100, 7600);           // a slow link
    ASSERT_TRUE(kx::test::debugfsScript(m_image, req));

    ExtPartition part(m_image, FS_EXT2);
    ASSERT_EQ(ext2_init(part.part()), 1);
    part.part()->device->ops = &kRecordingOps;
    g_reads.clear();
    tagStDirLinkNode* n = ext2_searchfile();
    part.part()->device->ops = &Apple_System;
    ASSERT_NE(n, nullptr);
    std::vector<uint32_t> offered;
    for (uint32_t i = 0; i < n->count; ++i)
        offered.push_back(ext2_get_file(n, static_cast<int>(i))->inode_number);
    EXPECT_EQ(offered, (std::vector<uint32_t>{first, first + 1, first + 3, first + 4, first + 5, first + 6, first + 7}));

    const uint64_t base = part.part()->start;
    std::vector<uint32_t> looked;
    for (const auto& [off, len] : g_reads) {
        const uint64_t rel = off - base;
        for (uint32_t b : {7000u, 6500u, folderBlock, 6000u, 5500u, 7500u, 7600u})
            if (rel == uint64_t{b} * 1024)
                looked.push_back(b);
    }
    std::vector<uint32_t> expected = {5500, 6000, 6500, 7000, folderBlock};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(looked, expected);
}
