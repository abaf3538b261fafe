// The sequential read and the partial-block read give the same bytes as the
// block-by-block read, whatever the chunk sizes, for files, sparse files and
// both kinds of symbolic link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Halvric/Halvric.h"
#include "ext2_test_tree.h"
#include "kx/ext_fixture.h"
#include "kx/images.h"

namespace {

using namespace halvric_test;

// Six deleted files are swept up, and the bytes readRecord gathers for each are the reference for
// chunked reads of the same record.
TEST(HalvricFileRead, SequentialReadsMatchBlockReads)
{
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("debugfs");
    kx::test::TempDir dir;
    const std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_TRUE(buildTree(tree));
    const std::string image = dir.file("fs.img");
    ASSERT_TRUE(kx::test::mke2fs(image, "ext2", 16 * 1024 * 1024, 1024, 256, tree));
    for (const char* path : {"/small.txt", "/medium.bin", "/big.bin", "/sparse.bin", "/fast.lnk", "/slow.lnk"})
        ASSERT_EQ(kx::test::debugfs(image, std::string("rm ") + path, true).status, 0) << path;
    kx::test::ExtPartition part(image, FS_EXT2);
    ASSERT_EQ(ext2_init(part.part()), 1);
    tagStDirLinkNode* head = ext2_searchfile();
    ASSERT_NE(head, nullptr);
    int files = 0;
    for (tagStDirLinkNode* n = head; n; n = ext2_get_next(n)) {
        for (uint32_t i = 0; i < n->count; ++i, ++files) {
            EXT2_FILE_INFO* r = n->entries[i];
            const std::vector<uint8_t> want = readRecord(r);
            // A 1000-byte chunk drifts across 1024-byte block boundaries, 1024 matches one block
            // exactly, and 4099 takes four blocks plus 3 bytes of the next.
            for (uint64_t chunk : {uint64_t{1000}, uint64_t{1024}, uint64_t{4099}}) {
                r->position = 0;
                std::vector<uint8_t> got;
                std::vector<uint8_t> buf(chunk);
                // The read moves r->position itself. The step limit ends the loop if it stops
                // moving; the longest file, sparse.bin at 1,052,672 bytes, needs only 1053 reads
                // of 1000.
                for (int steps = 0; steps < 100000 && r->position < r->size; ++steps) {
                    uint64_t count = 0;
                    ASSERT_EQ(Ext2_Read_File_Big(r, chunk, &count, buf.data()), 1) << r->name;
                    ASSERT_GT(count, 0u);
                    // The last read can be short: small.txt gives 100 bytes for a 1000-byte
                    // request, so only count bytes are kept.
                    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(count));
                }
                EXPECT_EQ(got, want) << r->name << " in chunks of " << chunk;
                EXPECT_EQ(r->position, r->size);
                // Starting from 7 shows that the refused read itself sets the count to 0.
                uint64_t count = 7;
                EXPECT_EQ(Ext2_Read_File_Big(r, chunk, &count, buf.data()), 0) << "at the end";
                EXPECT_EQ(count, 0u);
            }
            r->position = 0;
            // Bytes 100 to 299 are compared, so 100-byte files are skipped, as are fast links,
            // which have no block list.
            if (r->block_list && r->block_list[0] && r->size > 300) {
                std::vector<uint8_t> part(200);
                ASSERT_EQ(Ext2_Read_Partial_Block(r->block_list[0], 100, 200, part.data()), 1);
                EXPECT_TRUE(std::equal(part.begin(), part.end(), want.begin() + 100));
                // 1000 + 100 ends at 1100, beyond the 1024-byte block.
                EXPECT_EQ(Ext2_Read_Partial_Block(r->block_list[0], 1000, 100, part.data()), 0) << "past the block";
                EXPECT_EQ(Ext2_Read_Partial_Block(0, 0, 10, part.data()), 0);
            }
        }
    }
    // One record per deleted path; without this count, an empty sweep would pass the loops
    // unchecked.
    EXPECT_EQ(files, 6);
    EXPECT_EQ(Ext2_Read_File_Big(nullptr, 10, nullptr, nullptr), 0);
    ext2_exit();
}

}  // namespace
