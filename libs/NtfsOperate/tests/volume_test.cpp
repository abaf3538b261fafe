// The NTFS scanner on volumes made by mkntfs and filled, then partly deleted,
// through the libntfs-3g fixture helper; results compared with the peers.
#include "ntfs_test_util.h"

#include <algorithm>
#include <set>

using namespace orvelle_test;

namespace {

// 200 units, well past the 128 a found record keeps.
const std::string kLongName(200, 'L');
// The literal is split after \x9F because the following e is a hex digit and would otherwise be
// read as part of the escape. The name mixes two-byte and three-byte UTF-8 sequences.
const std::string kWideName = "Gr\xC3\xBC\xC3\x9F" "e-\xE6\x97\xA5\xE6\x9C\xAC.txt";
constexpr int kBigFolderFiles = 120;
constexpr int kFragPieces = 16;

// The found record keeps the first 128 units of a name (the long name is ASCII).
std::string keptPath(const std::string& path)
{
    // Cuts only the last component. keep/ followed by 200 letters has start 5 and 205 bytes, so 5
    // + 128 = 133 bytes remain. Counting bytes equals counting units only for ASCII, and the wide
    // name is too short to be cut.
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.size() - start > 128 ? path.substr(0, start + 128) : path;
}

// bytes is filled as the very last step of building, so an empty vector means that some step
// failed.
struct Image {
    std::string path;
    std::vector<uint8_t> bytes;
    std::set<std::string> deleted;  // paths deleted (files)
};

// Builds one image: adds everything, punches holes for fragmentation, then deletes.
Image buildImage(const kx::test::TempDir& dir, int cluster)
{
    Image img;
    img.path = dir.file("vol" + std::to_string(cluster) + ".img");
    if (!kx::test::mkntfs(img.path, 24u << 20, cluster, "KxTest"))
        return img;
    // The sizes cover different kinds of storage: 40 and 300 bytes can fit inside the file's own
    // record, while 10000 and 300000 need clusters and a run list. Each pattern has its own seed,
    // so mixed-up contents show.
    const std::string small = dir.file("small.bin"), mid = dir.file("mid.bin"), big = dir.file("big.bin"),
                      piece = dir.file("piece.bin"), tiny = dir.file("tiny.bin");
    kx::test::writeFile(small, kx::test::patternBytes(300, 1));
    kx::test::writeFile(mid, kx::test::patternBytes(10000, 2));
    kx::test::writeFile(big, kx::test::patternBytes(300000, 3));
    kx::test::writeFile(piece, kx::test::patternBytes(8192, 4));
    kx::test::writeFile(tiny, kx::test::patternBytes(40, 5));
    std::vector<std::string> ops = {"mkdir", "/keep", "mkdir", "/keep/nested", "mkdir", "/keep/nested/deep",
                                    "mkdir", "/bigdir", "mkdir", "/frag", "mkdir", "/gone"};
    auto add = [&](const std::string& p, const std::string& host) { ops.insert(ops.end(), {"add", p, host}); };
    add("/root-small.txt", small);
    add("/keep/live.txt", mid);
    add("/keep/small.txt", small);
    add("/keep/nested/deep/data.bin", mid);
    add("/keep/" + kLongName, small);
    add("/keep/" + kWideName, mid);
    add("/gone/inner.bin", big);
    // Every third file takes 10000 bytes and the rest 40. 120 entries are more than a folder
    // record can hold itself, so the index has to spill into index blocks.
    for (int i = 0; i < kBigFolderFiles; ++i)
        add("/bigdir/file-" + std::to_string(1000 + i) + ".dat", i % 3 ? tiny : mid);
    for (int i = 0; i < kFragPieces; ++i)
        add("/frag/p" + std::to_string(i), piece);
    // Removing every other piece frees 8 separate areas of 8192 bytes. This must come before the
    // large file is added, so that those areas are free when it is allocated.
    for (int i = 1; i < kFragPieces; i += 2)
        ops.insert(ops.end(), {"rm", "/frag/p" + std::to_string(i)});
    add("/frag/fragmented.bin", big);
    if (kx::test::ntfsFixture(img.path, ops).status != 0)
        return img;
    // Files to delete in a second fixture run, after the volume has been filled completely. Both
    // files from the big folder are 40-byte ones, as 5 and 50 are not multiples of 3.
    const std::vector<std::string> gone = {"/root-small.txt", "/keep/small.txt", "/keep/nested/deep/data.bin",
                                           "/keep/" + kLongName, "/keep/" + kWideName, "/gone/inner.bin",
                                           "/frag/fragmented.bin", "/bigdir/file-1005.dat", "/bigdir/file-1050.dat"};
    std::vector<std::string> rm;
    for (const auto& g : gone) {
        rm.insert(rm.end(), {"rm", g});
        // Stored without the leading slash and with the name cut, the form in which pathOf returns
        // a path.
        img.deleted.insert(keptPath(g.substr(1)));
    }
    if (kx::test::ntfsFixture(img.path, rm).status != 0)
        return img;
    img.bytes = kx::test::readFile(img.path);
    return img;
}

// The parameter is the cluster size in bytes. Building an image is slow, so both are built once
// for the suite and only read afterwards; each test opens its own in-memory disk from the shared
// bytes.
class OrvelleVolume : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        // This runs before SetUp can look for mkntfs. Without the tool buildImage returns early
        // with empty bytes, and each test then skips itself.
        s_dir = new kx::test::TempDir();
        for (int c : {512, 4096})
            s_images[c] = buildImage(*s_dir, c);
    }
    static void TearDownTestSuite()
    {
        // The static pointer is cleared after the delete so that nothing can reach the removed
        // folder through it.
        s_images.clear();
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        // Checked before the image, so a missing tool counts as a skip and not as a failed build.
        if (!kx::test::haveTool("mkntfs"))
            GTEST_SKIP() << "tool mkntfs is not installed";
        ASSERT_FALSE(image().bytes.empty()) << "image with " << GetParam() << "-byte clusters could not be built";
        m_part = std::make_unique<ImagePartition>(image().bytes);
        ASSERT_EQ(Initi_Ntfs_InFo(m_part->part()), 1);
    }
    // googletest also calls this after a skipped or failed SetUp, when m_list is still null.
    // m_part goes last because the scanner was initialised on its partition record.
    void TearDown() override
    {
        NTFS_Free_File_Info(m_list);
        set_info(nullptr, true);
        NTFS_Free_Glod_Exit();
        m_part.reset();
    }
    const Image& image() const { return s_images[GetParam()]; }
    // Frees the list of the previous sweep first, so record pointers from an earlier call must not
    // be used after calling this again.
    std::vector<NTFS_DEL_FILEINFO_t*> sweep()
    {
        NTFS_Free_File_Info(m_list);
        m_list = Ntfs_Get_Del_File();
        return toVector(m_list);
    }

    static kx::test::TempDir* s_dir;
    static std::map<int, Image> s_images;
    std::unique_ptr<ImagePartition> m_part;
    NTFS_DEL_FILEINFO_t* m_list = nullptr;
};
kx::test::TempDir* OrvelleVolume::s_dir = nullptr;
std::map<int, Image> OrvelleVolume::s_images;

}  // namespace

// The comparison goes one way: whatever ntfsundelete or fls lists must be found, while the sweep
// may find more.
TEST_P(OrvelleVolume, SweepFindsEveryFileThePeersList)
{
    KX_REQUIRE_TOOL("ntfsundelete");
    KX_REQUIRE_TOOL("fls");
    const auto found = sweep();
    // A sweep that ran to its end leaves the progress value at 100.
    EXPECT_EQ(get_ExportsData(), 100);
    std::map<uint64_t, NTFS_DEL_FILEINFO_t*> byNumber;
    for (auto* r : found)
        byNumber[r->mft_reference] = r;
    const auto undel = ntfsundeleteList(image().path);
    ASSERT_FALSE(undel.empty());
    for (const auto& u : undel) {
        ASSERT_TRUE(byNumber.count(u.inode)) << "record " << u.inode << " " << u.name;
        EXPECT_EQ(byNumber[u.inode]->size, u.size) << u.name;
    }
    const auto fls = flsDeleted(image().path);
    std::set<std::string> flsPaths;
    for (const auto& f : fls) {
        ASSERT_TRUE(byNumber.count(f.inode)) << "record " << f.inode << " " << f.name;
        // fls prints the full name, so it is cut like the found record before comparing.
        EXPECT_EQ(pathOf(*byNumber[f.inode]), keptPath(f.name));
        flsPaths.insert(keptPath(f.name));
    }
    // Makes sure the peer list really contains the files deleted here, or the loop above could
    // pass with little to compare.
    for (const auto& d : image().deleted)
        EXPECT_TRUE(flsPaths.count(d)) << "peer does not list " << d;
}

TEST_P(OrvelleVolume, RecoveredBytesEqualIcat)
{
    KX_REQUIRE_TOOL("icat");
    size_t compared = 0;
    for (auto* r : sweep()) {
        // The sweep can also return the pieces removed to make holes; those are not in the deleted
        // set and are passed over.
        if (!image().deleted.count(pathOf(*r)))
            continue;
        const auto want = icat(image().path, r->mft_reference);
        // Reading in blocks of one cluster makes many calls continue from the last position:
        // 300000 bytes take 586 calls with 512-byte clusters and 74 with 4096.
        const auto got = readThrough(r->mft_reference, r->size, static_cast<uint32_t>(GetParam()));
        EXPECT_EQ(got.size(), r->size);
        EXPECT_TRUE(got == want) << pathOf(*r) << " differs from icat (" << got.size() << " vs " << want.size() << ")";
        ++compared;
    }
    // Without this count, a file missing from the sweep or found under a wrong path would go
    // unnoticed.
    EXPECT_EQ(compared, image().deleted.size());
}

TEST_P(OrvelleVolume, LongAndWideNames)
{
    bool longSeen = false, wideSeen = false;
    for (auto* r : sweep()) {
        // The stored length is still the full 200, although just 128 units of the name are kept.
        if (r->name_length == 200) {
            longSeen = true;
            EXPECT_EQ(recordName(*r), std::string(128, 'L'));
        }
        wideSeen |= recordName(*r) == kWideName;
    }
    EXPECT_TRUE(longSeen);
    EXPECT_TRUE(wideSeen);
}

// Ntfs_Get_NameParentID takes a record number and describes that record's parent, so a file in the
// root must give record 5, named with a single dot.
TEST_P(OrvelleVolume, RootParentStep)
{
    for (auto* r : sweep()) {
        if (recordName(*r) != "root-small.txt")
            continue;
        NTFS_MFT_ParentID_Name p{};
        ASSERT_EQ(Ntfs_Get_NameParentID(r->mft_reference, &p), 1);
        EXPECT_EQ(p.parent_reference & kRefMask, 5u);
        // The upper 16 bits of a reference are the sequence number, which must be kept because the
        // check for a reused parent depends on it.
        EXPECT_NE(p.parent_reference >> 48, 0u);
        // 3 combines the in-use bit 1 and the folder bit 2.
        EXPECT_EQ(p.flags, 3);
        EXPECT_EQ(p.name_length, 1);
        EXPECT_EQ(p.name[0], '.');
        // The root's own parent is itself.
        ASSERT_EQ(Ntfs_Get_NameParentID(5, &p), 1);
        EXPECT_EQ(p.parent_reference & kRefMask, 5u);
        return;
    }
    FAIL() << "root-small.txt not found";
}

namespace {
struct StopCounter {
    int calls = 0;
};
// Asks for a stop on the first record but keeps counting, since the sweep still delivers the rest
// of the block it is working on.
void stopOnFirst(void* record, int scanType, void* context)
{
    auto* c = static_cast<StopCounter*>(context);
    EXPECT_NE(record, nullptr);
    EXPECT_EQ(scanType, SCAN_NTFS);
    if (c->calls++ == 0)
        set_ExportsData(false);
}
}  // namespace

TEST_P(OrvelleVolume, StopRequestEndsTheSweepAfterTheBlock)
{
    // Only the count is kept, because the next sweep frees these records.
    const size_t all = sweep().size();
    StopCounter counter;
    AddFoundFileCallBack(stopOnFirst, &counter);
    const auto part = sweep();
    // Removed before the checks so that the scanner no longer holds a pointer to the local
    // counter.
    RemoveFoundFileCallback(&counter);
    EXPECT_EQ(get_ExportsData(), EXPORTS_STOP_REQUEST);
    EXPECT_GE(part.size(), 1u);
    EXPECT_LT(part.size(), all);
    // Each record put on the list was announced exactly once, even after the stop request.
    EXPECT_EQ(static_cast<int>(part.size()), counter.calls);
    EXPECT_EQ(part.back()->next, nullptr);
    // The stop request is global state, so it is cleared here for the tests that follow.
    set_ExportsData(true);
}

// Successive calls for one record continue where the last one ended. 10000 bytes make 4096 + 4096
// + 1808, so the third call still succeeds with a short block and the fourth returns -1.
TEST_P(OrvelleVolume, GetDataBlocksAndEnd)
{
    for (auto* r : sweep()) {
        if (r->size != 10000 || recordName(*r) != "data.bin")
            continue;
        std::vector<uint8_t> buf(4096, 0xAA);
        Ntfs_RWfile_Set(1);
        EXPECT_EQ(Ntfs_Get_Data(r->mft_reference, buf.data(), 4096), 0);
        EXPECT_EQ(Ntfs_Get_Data(r->mft_reference, buf.data(), 4096), 0);
        EXPECT_EQ(Ntfs_Get_Data(r->mft_reference, buf.data(), 4096), 0);  // 1808 remain
        EXPECT_EQ(buf[1808], 0);  // nothing past the end, no previous block
        EXPECT_EQ(Ntfs_Get_Data(r->mft_reference, buf.data(), 4096), -1);
        // A record without data delivers zeros, never the previous buffer.
        std::fill(buf.begin(), buf.end(), 0xAA);
        // Record 5 is the root folder, which has no plain data; this is reported as 2, distinct
        // from the -1 at the end of a file.
        EXPECT_EQ(Ntfs_Get_Data(5, buf.data(), 4096), 2);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
        // Switching back restarts at 0.
        const auto again = readThrough(r->mft_reference, 10000, 4096);
        // data.bin was copied from mid.bin, so the expected bytes come from the same length and
        // seed.
        EXPECT_EQ(again, kx::test::patternBytes(10000, 2));
        return;
    }
    FAIL() << "data.bin not found";
}

// The sizes must be among those built in SetUpTestSuite; for any other one image() is empty and
// SetUp fails. The parameter also becomes part of the test name, as in cluster512.
INSTANTIATE_TEST_SUITE_P(Clusters, OrvelleVolume, ::testing::Values(512, 4096),
                         [](const auto& info) { return "cluster" + std::to_string(info.param); });
