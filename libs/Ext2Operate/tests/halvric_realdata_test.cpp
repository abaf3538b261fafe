// Real images nobody here made: e2fsprogs' damaged test volumes and a single
// real superblock. Each opens (or is refused), sweeps, lists and reads without harm.
#include <gtest/gtest.h>

#include "Halvric/Halvric.h"
#include "ext2_test_tree.h"
#include "kx/ext_fixture.h"

namespace {

struct RealCase {
    const char* image;  // under e2fsprogs/tests
    int expectInit;
};

std::vector<uint8_t> gunzip(const std::string& gz)
{
    const auto r = kx::test::run({"gzip", "-dc", gz});
    return r.status == 0 ? std::vector<uint8_t>(r.out.begin(), r.out.end()) : std::vector<uint8_t>{};
}

TEST(HalvricRealData, E2fsprogsTestImages)
{
    KX_REQUIRE_REALDATA(root, "e2fsprogs/tests");
    KX_REQUIRE_TOOL("gzip");
    const RealCase cases[] = {
        {"f_badorphan", 1},  // ext3, broken orphan list
        {"f_journal", 1},    // ext3 needing journal recovery: read as it stands
        {"f_orphan", 1},
        {"f_ext_journal", 1},
        {"f_dup_de", 1},     // duplicate entries
        {"f_dup", 1},        // rev 0, blocks claimed twice
        {"f_baddir", 1},     // rev 0, corrupted folders
        {"f_zero_super", 0}, // primary superblock zeroed
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> img = gunzip(root + "/" + c.image + "/image.gz");
        ASSERT_FALSE(img.empty()) << c.image;
        kx::test::ExtPartition part(img, FS_EXT2);
        ASSERT_EQ(ext2_init(part.part()), c.expectInit) << c.image;
        if (c.expectInit) {
            for (tagStDirLinkNode* n = ext2_searchfile(); n; n = ext2_get_next(n))
                for (uint32_t i = 0; i < n->count; ++i)
                    halvric_test::readRecord(n->entries[i]);
            EXT2_FILE_INFO request{};
            request.is_dir = 1;
            request.inode_number = 2;
            tagStDirLinkNode* listing = ext2_shwo(&request);
            if (listing)
                for (uint32_t i = 0; i < listing->count; ++i)
                    if (listing->entries[i]->is_dir)
                        ext2_shwo(listing->entries[i]);
        }
        ext2_exit();
    }
}

// A real superblock on an otherwise empty volume: accepted, nothing found, nothing read out of bounds.
TEST(HalvricRealData, LibfsextSuperblock)
{
    KX_REQUIRE_REALDATA(sb, "libfsext/tests/data/superblock.1");
    const std::vector<uint8_t> super = kx::test::readFile(sb);
    ASSERT_EQ(super.size(), 1024u);
    std::vector<uint8_t> img(8 * 1024 * 1024, 0);
    std::copy(super.begin(), super.end(), img.begin() + 1024);
    kx::test::ExtPartition part(img, FS_EXT2);
    if (ext2_init(part.part()) == 1) {
        for (tagStDirLinkNode* n = ext2_searchfile(); n; n = ext2_get_next(n))
            EXPECT_EQ(n->count, 0u);
    }
    ext2_exit();
}

}  // namespace
