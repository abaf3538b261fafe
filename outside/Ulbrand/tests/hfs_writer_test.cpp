// The test-image writer checked by an independent reader (The Sleuth Kit).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "kx/hfs_image_writer.h"
#include "kx/test_support.h"
#include "tsk_listing.h"

namespace kx::test {
namespace {

// Builds HFS+ and HFSX images with the writer, saves each to a temporary file and compares what
// the command-line tools report with what was put in. The parameterized test takes its volume
// options from these cases and checks the volume type, the folder listings and file contents in
// turn. A separate test removes a file before the image is built and checks the root listing. IDs
// returned by the writer serve as the inode numbers given to the tools.
struct WriterCase {
    const char* name;
    bool hfsx;
    bool journaled;
    uint32_t blockSize;
    uint32_t catalogFragments;
};

class HfsWriterTsk : public ::testing::TestWithParam<WriterCase> {};

TEST_P(HfsWriterTsk, FsstatFlsIcatReadWhatWasWritten)
{
    KX_REQUIRE_TOOL("fls");
    const WriterCase c = GetParam();
    HfsWriterOptions o;
    o.hfsx = c.hfsx;
    o.journaled = c.journaled;
    o.blockSize = c.blockSize;
    o.catalogFragments = c.catalogFragments;
    o.catalogNodes = 96;
    HfsImageWriter w(o);
    const uint32_t docs = w.addFolder(HfsImageWriter::kRootId, "docs");
    const uint32_t a = w.addFile(HfsImageWriter::kRootId, "alpha.txt", patternBytes(5000, 1));
    const uint32_t b = w.addFile(docs, "beta.bin", patternBytes(40000, 2), 3);
    // The size follows the block size so that the file fills exactly twelve blocks in every case:
    // 49152 bytes at 4096 and 12288 at 1024.
    const uint32_t many = w.addFile(docs, "many.bin", patternBytes(12 * c.blockSize, 3), 12);
    // Enough names to need several leaf nodes and an index node.
    for (int i = 0; i < 150; ++i)
        w.addFile(docs, "entry-with-a-longish-name-" + std::to_string(i), patternBytes(100, 10 + i));
    // This name differs from alpha.txt only in case, so the two can share a folder only where
    // names compare case-sensitively, which plain HFS+ does not do.
    if (c.hfsx)
        w.addFile(HfsImageWriter::kRootId, "ALPHA.txt", patternBytes(700, 4));
    TempDir dir;
    const std::string img = dir.file("hfs.img");
    ASSERT_TRUE(writeFile(img, w.build()));

    const RunResult st = run({"fsstat", img});
    ASSERT_EQ(st.status, 0) << st.err;
    EXPECT_NE(st.out.find(c.hfsx ? "HFSX" : "HFS+"), std::string::npos) << st.out;
    if (c.journaled) {
        EXPECT_NE(st.out.find("Journal Info Block"), std::string::npos) << st.out;
    }

    auto root = tskListing(img, HfsImageWriter::kRootId);
    std::set<std::string> expectRoot = {"docs", "alpha.txt"};
    if (c.hfsx)
        expectRoot.insert("ALPHA.txt");
    EXPECT_EQ(namesOf(root), expectRoot);
    // beta.bin, many.bin and the 150 numbered entries make 152. An entry lost at a leaf boundary
    // would change the count.
    EXPECT_EQ(tskListing(img, docs).size(), 152u);

    for (uint32_t id : {a, b, many}) {
        const RunResult cat = run({"icat", img, std::to_string(id)});
        ASSERT_EQ(cat.status, 0) << cat.err;
        const auto& data = w.entry(id).data;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of thousands of bytes;
        // the case name and file ID identify it instead.
        EXPECT_TRUE(std::vector<uint8_t>(cat.out.begin(), cat.out.end()) == data) << c.name << " file " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, HfsWriterTsk,
                         ::testing::Values(WriterCase{"plain", false, false, 4096, 1},
                                           WriterCase{"journaled", false, true, 4096, 1},
                                           WriterCase{"hfsx", true, true, 4096, 1},
                                           WriterCase{"small_blocks", false, false, 1024, 3},
                                           WriterCase{"fragmented_catalog", false, false, 4096, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HfsWriterTskDeleted, RemovedFileLeavesTheLiveListing)
{
    KX_REQUIRE_TOOL("fls");
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter w(o);
    const uint32_t keep = w.addFile(HfsImageWriter::kRootId, "keep.txt", patternBytes(3000, 5));
    const uint32_t gone = w.addFile(HfsImageWriter::kRootId, "gone.txt", patternBytes(9000, 6));
    // The order matters: the catalog is journaled while both files are still in it, and the
    // removal follows.
    w.journalCatalog();
    w.remove(gone);
    TempDir dir;
    const std::string img = dir.file("hfs.img");
    ASSERT_TRUE(writeFile(img, w.build()));
    // Comparing the whole set shows both that the removed name is gone and that its neighbour
    // survived.
    EXPECT_EQ(namesOf(tskListing(img, HfsImageWriter::kRootId)), (std::set<std::string>{"keep.txt"}));
    (void)keep;
}

}  // namespace
}  // namespace kx::test
