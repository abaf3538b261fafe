// Real ext3 images: DFTT #4 (one deleted file) and e2fsprogs' damaged volumes.
#include <gtest/gtest.h>

#include <set>

#include "Sennova/Sennova.h"
#include "kx/ext_fixture.h"
#include "kx/test_support.h"

namespace {

// DFTT #4: file3 (inode 14) was deleted; fls -r -d names it and so does the walker.
TEST(SennovaRealData, Dftt4DeletedFile)
{
    KX_REQUIRE_REALDATA(zip, "sleuthkit_test_data/from_brian/4-kwsrch-ext3.zip");
    KX_REQUIRE_TOOL("unzip");
    kx::test::TempDir dir;
    // The -o option overwrites without asking, so unzip cannot stop at a prompt.
    ASSERT_EQ(kx::test::run({"unzip", "-q", "-o", zip, "-d", dir.path()}).status, 0);
    const std::string image = dir.file("4-kwsrch-ext3/ext3-img-kw-1.dd");
    kx::test::ExtPartition part(image, FS_EXT3);
    ASSERT_EQ(ext3_init(part.part()), 1);
    EXT3_DIR_NODE* head = ext3_searchfile();
    ASSERT_NE(head, nullptr);
    std::set<std::string> deleted;
    // Only the root's node is examined. Folder records are left out because the walker lists the
    // live folders it enters alongside the deleted files.
    for (uint32_t i = 0; i < head->count; ++i)
        if (!ext3_file_isdir(ext3_get_file(head, static_cast<int>(i))))
            deleted.insert(ext3_get_filename(ext3_get_file(head, static_cast<int>(i))));
    EXPECT_EQ(deleted, (std::set<std::string>{"file3"}));
    // The fls comparison is an extra: without the tool the test still checks the name against the
    // fixed expectation above.
    if (kx::test::haveTool("fls")) {
        const auto fls = kx::test::parseFlsDeleted(kx::test::run({"fls", "-r", "-d", "-p", image}).out);
        EXPECT_EQ(fls.count("file3"), 1u);
    }
    ext3_exit();
}

TEST(SennovaRealData, E2fsprogsImagesNeverCrash)
{
    KX_REQUIRE_REALDATA(root, "e2fsprogs/tests");
    KX_REQUIRE_TOOL("gzip");
    for (const char* name : {"f_badorphan", "f_journal", "f_orphan", "f_ext_journal", "f_dup_de", "f_zero_super",
                             "f_dup", "f_baddir"}) {
        const auto r = kx::test::run({"gzip", "-dc", root + "/" + name + "/image.gz"});
        ASSERT_EQ(r.status, 0) << name;
        kx::test::ExtPartition part(std::vector<uint8_t>(r.out.begin(), r.out.end()), FS_EXT3);
        // Either result of the init is accepted, as a damaged volume may be refused; the null
        // terminator is checked only when it opens.
        if (ext3_init(part.part()) == 1) {
            for (EXT3_DIR_NODE* n = ext3_searchfile(); n; n = ext3_get_next(n))
                EXPECT_EQ(ext3_get_filelist(n)[n->count], nullptr) << name;
        }
        // Runs after a refused init too, which is harmless because release can be repeated, and
        // comes while part still exists.
        ext3_exit();
    }
}

}  // namespace
