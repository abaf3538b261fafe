// Deleted files whose block maps point past the volume, and inodes whose size
// field claims far more than they map. A pointer past the volume is damage,
// not a hole: its blocks are failed reads, never zeros; a claimed size costs
// nothing for the blocks the inode does not map.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Halvric/Halvric.h"
#include "kx/ext_fixture.h"
#include "kx/images.h"

namespace {

using kx::test::ExtPartition;

std::map<uint32_t, EXT2_FILE_INFO*> sweptByInode(tagStDirLinkNode* head)
{
    std::map<uint32_t, EXT2_FILE_INFO*> out;
    for (tagStDirLinkNode* n = head; n; n = ext2_get_next(n))
        for (uint32_t i = 0; i < n->count; ++i)
            out[n->entries[i]->inode_number] = n->entries[i];
    return out;
}

struct DamageCase {
    const char* name;
    kx::test::ExtDamageImage (*build)(const std::string&, const std::string&);
    int32_t type;
};

class HalvricDamage : public testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override
    {
        KX_REQUIRE_TOOL("mke2fs");
        KX_REQUIRE_TOOL("debugfs");
    }
    void TearDown() override { ext2_exit(); }
    kx::test::TempDir m_dir;
};

// Block by block as the copy-out reads: the damaged blocks fail, every other
// block gives the bytes the file was written with.
TEST_P(HalvricDamage, PointersPastTheVolumeAreFailedReadsNotZeros)
{
    const DamageCase& c = GetParam();
    const kx::test::ExtDamageImage img = c.build(m_dir.file("fs.img"), m_dir.path());
    ASSERT_TRUE(img.error.empty()) << c.name << ": " << img.error;
    ExtPartition part(img.path, c.type);
    ASSERT_EQ(ext2_init(part.part()), 1) << c.name;
    const auto found = sweptByInode(ext2_searchfile());
    const uint32_t bs = static_cast<uint32_t>(ext2_get_blocksize());
    ASSERT_GT(bs, 0u);
    for (const kx::test::ExtDamagedFile& f : img.files) {
        ASSERT_TRUE(found.count(f.inode)) << c.name << ": inode " << f.inode << " not found";
        EXT2_FILE_INFO* r = found.at(f.inode);
        ASSERT_EQ(r->size, f.bytes.size()) << c.name;
        std::vector<uint8_t> buf(bs);
        for (uint64_t b = 0; b * bs < r->size; ++b) {
            r->position = b * bs;
            uint64_t got = 0;
            const int ok = Ext2_Read_File_Big(r, bs, &got, buf.data());
            if (f.damaged.count(b)) {
                EXPECT_EQ(ok, 0) << c.name << ": inode " << f.inode << " block " << b << " read as if whole";
                EXPECT_EQ(got, 0u) << c.name << ": block " << b;
                continue;
            }
            ASSERT_EQ(ok, 1) << c.name << ": inode " << f.inode << " block " << b;
            EXPECT_TRUE(std::equal(buf.begin(), buf.end(), f.bytes.begin() + static_cast<long>(b * bs)))
                << c.name << ": inode " << f.inode << " block " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Images, HalvricDamage,
                         testing::Values(DamageCase{"ext2-reused-indirect-and-direct-past",
                                                    kx::test::makeExtPointerPastImage, FS_EXT2},
                                         DamageCase{"ext4-index-reused-and-extent-past", kx::test::makeExtExtentPastImage, FS_EXT2}),
                         [](const testing::TestParamInfo<DamageCase>& i) {
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

// 40 deleted inodes whose size field was set to 0x3F0000000 (some 16 GB on an
// 8 MiB volume of 1 KiB blocks): each is found with that size, no per-block
// list is built for the size it claims (16.5 million entries each), and its
// mapped blocks read back while the rest read as holes.
TEST(HalvricClaimedSize, CostFollowsTheBlocksMappedNotTheSizeClaimed)
{
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("debugfs");
    constexpr int kFiles = 40;
    constexpr uint64_t kClaimed = 0x3F0000000ull;
    kx::test::TempDir dir;
    const std::string image = dir.file("fs.img");
    ASSERT_TRUE(kx::test::mke2fs(image, "ext2", 8u << 20, 1024, 128));
    std::vector<std::string> script;
    std::map<uint32_t, std::vector<uint8_t>> written;
    // Fresh volume: the files take inodes 12 on, in order.
    for (int i = 0; i < kFiles; ++i) {
        const std::vector<uint8_t> bytes = kx::test::patternBytes(3000 + 700 * i, 200 + i);
        const std::string host = dir.file("f" + std::to_string(i));
        ASSERT_TRUE(kx::test::writeFile(host, bytes));
        script.push_back("write " + host + " f" + std::to_string(i));
        written[12 + i] = bytes;
    }
    for (int i = 0; i < kFiles; ++i)
        script.push_back("rm f" + std::to_string(i));
    for (const auto& [inode, bytes] : written)
        script.push_back("sif <" + std::to_string(inode) + "> size " + std::to_string(kClaimed));
    ASSERT_TRUE(kx::test::debugfsScript(image, script));

    ExtPartition part(image, FS_EXT2);
    ASSERT_EQ(ext2_init(part.part()), 1);
    const auto found = sweptByInode(ext2_searchfile());
    const uint32_t bs = static_cast<uint32_t>(ext2_get_blocksize());
    for (const auto& [inode, bytes] : written) {
        ASSERT_TRUE(found.count(inode)) << "inode " << inode;
        EXT2_FILE_INFO* r = found.at(inode);
        EXPECT_EQ(r->size, kClaimed) << "inode " << inode;
        EXPECT_EQ(r->block_list, nullptr) << "inode " << inode << ": a per-block list was built for the claimed size";
        std::vector<uint8_t> buf(bytes.size() + bs);
        r->position = 0;
        uint64_t got = 0;
        ASSERT_EQ(Ext2_Read_File_Big(r, buf.size(), &got, buf.data()), 1) << "inode " << inode;
        ASSERT_EQ(got, buf.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buf.begin())) << "inode " << inode;
        EXPECT_TRUE(std::all_of(buf.begin() + static_cast<long>(bytes.size()), buf.end(), [](uint8_t v) { return v == 0; }))
            << "inode " << inode << ": past its blocks";
    }
}

}  // namespace

// A deleted file's blocks are its data blocks and the pointer blocks its map
// is read through. Its indirect block held by a live file gives that file's
// bytes as pointers: the taken check counts it as the file's and tells it,
// though every data block the map names is free. The same file with nothing
// taken is not told.
TEST(HalvricPointerBlocks, APointerBlockALiveFileHoldsIsTaken)
{
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("debugfs");
    KX_REQUIRE_TOOL("e2fsck");
    struct Case {
        const char* name;
        bool taken;
        uint32_t units;   // 30 data blocks and the indirect block
        uint32_t inUse;
    };
    const Case cases[] = {
        {"indirect block held by a live file", true, 31, 1},
        {"nothing taken", false, 31, 0},
    };
    for (const Case& c : cases) {
        kx::test::TempDir dir;
        uint32_t inode = 0;
        std::string image = dir.file("fs.img");
        if (c.taken) {
            const kx::test::ExtPointerTakenImage img = kx::test::makeExtPointerTakenImage(image, dir.path());
            ASSERT_TRUE(img.error.empty()) << c.name << ": " << img.error;
            inode = img.inode;
        } else {
            ASSERT_TRUE(kx::test::mke2fs(image, "ext2", 8u << 20, 1024, 128));
            const std::string host = dir.file("a");
            ASSERT_TRUE(kx::test::writeFile(host, kx::test::patternBytes(30 * 1024, 101)));
            ASSERT_TRUE(kx::test::debugfsScript(image, {"write " + host + " a.bin", "rm a.bin"}));
            inode = 12;
        }
        ExtPartition part(image, FS_EXT2);
        ASSERT_EQ(ext2_init(part.part()), 1) << c.name;
        const auto found = sweptByInode(ext2_searchfile());
        ASSERT_TRUE(found.count(inode)) << c.name;
        Live_Taken_Struct taken{};
        ASSERT_TRUE(ext2_record_taken(found.at(inode), &taken)) << c.name;
        EXPECT_EQ(taken.units, c.units) << c.name;
        EXPECT_EQ(taken.in_use, c.inUse) << c.name;
        EXPECT_EQ(taken.claimed, 0u) << c.name;
        ext2_exit();
    }
}
