// Paths of deleted files on an image with a reused parent record, a deleted
// parent still free, and a folder named only in an extension record.
#include "ntfs_test_util.h"

#include "kx/ntfs_cases.h"

using namespace orvelle_test;

namespace {

std::string nameOfStep(const NTFS_MFT_ParentID_Name& p)
{
    return kx::utf16leToUtf8(kx::ByteView(p.name, std::min<size_t>(p.name_length, 128) * 2), false);
}

// The path the driver and the lost-file tree build.
std::string checkedPath(const NTFS_DEL_FILEINFO_t& r)
{
    return pathOf(r);
}

class OrvellePathCases : public ::testing::Test {
protected:
    void SetUp() override
    {
        KX_REQUIRE_TOOL("mkntfs");
        m_img = kx::test::makeNtfsPathCases(m_dir.file("cases.img"), m_dir.path());
        ASSERT_TRUE(m_img.error.empty()) << m_img.error;
        m_part = std::make_unique<ImagePartition>(kx::test::readFile(m_img.path));
        ASSERT_EQ(Initi_Ntfs_InFo(m_part->part()), 1);
        m_list = Ntfs_Get_Del_File();
    }
    void TearDown() override
    {
        NTFS_Free_File_Info(m_list);
        set_info(nullptr, true);
        NTFS_Free_Glod_Exit();
    }
    const NTFS_DEL_FILEINFO_t* find(const std::string& name) const
    {
        for (auto* r : toVector(m_list))
            if (recordName(*r) == name)
                return r;
        return nullptr;
    }
    kx::test::TempDir m_dir;
    kx::test::NtfsCaseImage m_img;
    std::unique_ptr<ImagePartition> m_part;
    NTFS_DEL_FILEINFO_t* m_list = nullptr;
};

TEST_F(OrvellePathCases, ReusedParentMakesAnOrphan)
{
    const auto* f = find("f");
    ASSERT_NE(f, nullptr);
    // The step still names the record's new owner, a file ...
    NTFS_MFT_ParentID_Name p{};
    ASSERT_EQ(Ntfs_Get_NameParentID(f->mft_reference, &p), 1);
    EXPECT_EQ(nameOfStep(p), "g");
    EXPECT_EQ(p.flags & 2, 0);
    // ... which is no longer the folder the reference meant.
    EXPECT_EQ(Ntfs_Parent_Is_Current(f->parent_reference), 0);
    EXPECT_EQ(checkedPath(*f), "f");
}

TEST_F(OrvellePathCases, DeletedParentStillFreeKeepsThePath)
{
    const auto* h = find("h");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Ntfs_Parent_Is_Current(h->parent_reference), 1);
    EXPECT_EQ(checkedPath(*h), "e/h");
}

TEST_F(OrvellePathCases, FolderNameInExtensionRecord)
{
    const auto* x = find("x");
    ASSERT_NE(x, nullptr);
    NTFS_MFT_ParentID_Name p{};
    ASSERT_EQ(Ntfs_Get_NameParentID(x->mft_reference, &p), 1);
    EXPECT_EQ(nameOfStep(p), "big");
    EXPECT_EQ(checkedPath(*x), "top/big/x");
    // The browse of the folder still lists its index (the list attribute is
    // passed over for the index root).
    EXPECT_NE(Ntfs_Open_Dir("/top/big"), UINT64_MAX);
}

TEST_F(OrvellePathCases, BytesOfEveryDeletedFile)
{
    for (const auto& [path, bytes] : m_img.deleted) {
        const std::string name = path.substr(path.rfind('/') + 1);
        const auto* r = find(name);
        ASSERT_NE(r, nullptr) << path;
        EXPECT_EQ(readThrough(r->mft_reference, r->size, 4096), bytes) << path;
    }
}

}  // namespace
