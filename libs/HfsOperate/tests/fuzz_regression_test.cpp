// Inputs that once failed a fuzz target, run through the same entry sequence
// under the ordinary sanitizer build: open, journal sweep, a read of every
// find, release; then a fresh open, the catalog sweep and the root listing.
#include <gtest/gtest.h>

#include <map>

#include "kx/hfs_image_writer.h"
#include "kx/test_support.h"
#include "torbellin_fixture.h"

namespace kx::test {
namespace {

constexpr uint32_t kBlock = 512;

// The sequence of the HFS+ fuzz target; gives the records the journal sweep found.
std::vector<std::pair<std::string, std::vector<uint8_t>>> fuzzSequence(const std::vector<uint8_t>& image)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> found;
    HfsVolumeFixture v(image);
    set_ExportsData(true);
    if (hfsp_init(v.part()) == 1) {
        auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
        for (auto* r = head; r; r = r->next)
            if (r->type == HFSP_RECORD_FILE)
                found.emplace_back(recordName(r), readAll(r, kBlock));
    }
    hfsp_exit();
    set_ExportsData(true);
    if (hfsp_init(v.part()) == 1) {
        hfsp_searchCatalogFile();
        hfsp_file_list_Journal root{};
        root.type = HFSP_RECORD_FOLDER;
        root.id = HfsImageWriter::kRootId;
        hfsp_show(&root);
    }
    hfsp_exit();
    return found;
}

// The seed volume whose journal sweep built a record of a file in two
// extents: the second extent was written by indexing past the record's
// declared 8-byte extent field (undefined behaviour the clang sanitizer
// reports), now addressed from the record's base.
TEST(TorbellinFuzzRegression, FragmentedFileRecordFromJournal)
{
    HfsWriterOptions o;
    o.journaled = true;
    o.blockSize = kBlock;
    o.nodeSize = 4096;
    o.volumeBytes = 1u << 20;
    o.journalBytes = 128u << 10;
    o.catalogNodes = 16;
    o.extentsNodes = 4;
    HfsImageWriter w(o);
    const uint32_t docs = w.addFolder(HfsImageWriter::kRootId, "docs");
    const auto kept = patternBytes(3000, 5);
    const auto gone = patternBytes(7000, 6);
    const auto rsrc = patternBytes(700, 7);
    w.addFile(docs, "kept.txt", kept, 2);
    const uint32_t goneId = w.addFile(HfsImageWriter::kRootId, "gone.bin", gone, 3, rsrc);
    w.journalCatalog();
    w.remove(goneId);
    const auto found = fuzzSequence(w.build());
    std::map<std::string, std::vector<uint8_t>> byName(found.begin(), found.end());
    ASSERT_TRUE(byName.count("kept.txt"));
    ASSERT_TRUE(byName.count("gone.bin"));
    EXPECT_EQ(std::vector<uint8_t>(byName["kept.txt"].begin(), byName["kept.txt"].begin() + kept.size()), kept);
    EXPECT_EQ(std::vector<uint8_t>(byName["gone.bin"].begin(), byName["gone.bin"].begin() + gone.size()), gone);
}

}  // namespace
}  // namespace kx::test
