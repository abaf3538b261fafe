// Whether a journal find's blocks belong to another file now: blocks the
// allocation file marks in use that the find's own live extents (its catalog
// node ID in the live catalog) do not cover. A live file is never told for
// its own blocks.
#include <gtest/gtest.h>

#include <sstream>

#include "kx/hfs_image_writer.h"
#include "kx/test_support.h"
#include "torbellin_fixture.h"

namespace kx::test {
namespace {

constexpr uint32_t kBlock = 4096;

struct Owners {
    uint32_t gone = 0;    // deleted; keep.txt was then written over its three blocks
    uint32_t freed = 0;   // deleted; its two blocks still free
    uint32_t live = 0;    // live and unchanged
    uint32_t keep = 0;    // live, over gone.bin's blocks
    uint32_t moved = 0;   // live, rewritten elsewhere; other.bin took the blocks its journal copy names
    uint32_t partly = 0;  // deleted; one.bin took the middle one of its three blocks
    uint32_t one = 0;     // live, in partly.bin's middle block
    std::vector<uint8_t> goneData, keepData, liveData;
};

// First state: every file live, in one journal transaction. Then deletions
// and files over the freed blocks, in a second one; moved.bin is rewritten
// after it. `changed` false stops after the first deletions (nothing taken
// yet): the state a scan was saved in.
HfsImageWriter ownersVolume(Owners& o, bool changed = true)
{
    HfsWriterOptions opt;
    opt.journaled = true;
    HfsImageWriter w(opt);
    constexpr uint32_t kRoot = HfsImageWriter::kRootId;
    w.addFolder(kRoot, "sys");
    o.goneData = patternBytes(10000, 31);
    o.liveData = patternBytes(100, 33);
    o.keepData = patternBytes(9000, 36);
    o.gone = w.addFile(kRoot, "gone.bin", o.goneData);
    o.freed = w.addFile(kRoot, "freed.bin", patternBytes(5000, 32));
    o.live = w.addFile(kRoot, "live.txt", o.liveData);
    o.moved = w.addFile(kRoot, "moved.bin", patternBytes(6000, 34));
    o.partly = w.addFile(kRoot, "partly.bin", patternBytes(12000, 35));
    w.journalCatalog();
    const auto goneAt = w.entry(o.gone).dataExtents;
    const auto partlyAt = w.entry(o.partly).dataExtents;
    const auto movedAt = w.entry(o.moved).dataExtents;
    for (uint32_t id : {o.gone, o.freed, o.partly})
        w.remove(id);
    if (!changed)
        return w;
    o.keep = w.addFileAt(kRoot, "keep.txt", o.keepData, goneAt);
    o.one = w.addFileAt(kRoot, "one.bin", patternBytes(100, 37), {{partlyAt.at(0).start + 1, 1}});
    w.journalCatalog();
    w.rewrite(o.moved, patternBytes(6000, 38));
    w.addFileAt(kRoot, "other.bin", patternBytes(5000, 39), movedAt);
    return w;
}

struct Expect {
    const char* name;
    uint32_t Owners::*file;
    uint64_t units, inUse, unknown;
};

void expectTaken(hfsp_file_list_Journal* head, const Owners& o, const Expect& e, const char* context)
{
    hfsp_file_list_Journal* r = findById(head, o.*e.file);
    ASSERT_NE(r, nullptr) << context << " " << e.name;
    Live_Taken_Struct t{};
    ASSERT_TRUE(hfsp_record_taken(r, &t)) << context << " " << e.name;
    EXPECT_EQ(t.units, e.units) << context << " " << e.name;
    EXPECT_EQ(t.in_use, e.inUse) << context << " " << e.name;
    EXPECT_EQ(t.unknown, e.unknown) << context << " " << e.name;
    EXPECT_EQ(t.claimed, 0u) << context << " " << e.name;
    EXPECT_EQ(t.block_units, 1) << context << " " << e.name;
}

TEST(TorbellinLiveUse, BlocksInUseThatTheFilesOwnLiveExtentsDoNotCover)
{
    const Expect cases[] = {
        {"gone.bin", &Owners::gone, 3, 3, 0},     {"freed.bin", &Owners::freed, 2, 0, 0},
        {"live.txt", &Owners::live, 1, 0, 0},     {"keep.txt", &Owners::keep, 3, 0, 0},
        {"moved.bin", &Owners::moved, 2, 2, 0},   {"partly.bin", &Owners::partly, 3, 1, 0},
        {"one.bin", &Owners::one, 1, 0, 0},
    };
    Owners o;
    HfsImageWriter w = ownersVolume(o);
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    for (const Expect& e : cases)
        expectTaken(head, o, e, "swept");
    Live_Taken_Struct t{};
    EXPECT_FALSE(hfsp_record_taken(nullptr, &t));
    EXPECT_FALSE(hfsp_record_taken(head, nullptr));
}

// A live catalog whose leaf chain cannot be read names no file as live: its
// blocks in use could not be checked, neither taken nor its own.
TEST(TorbellinLiveUse, UnreadableLiveCatalogLeavesBlocksInUseUnchecked)
{
    const Expect cases[] = {
        {"gone.bin", &Owners::gone, 3, 0, 3},
        {"freed.bin", &Owners::freed, 2, 0, 0},
        {"live.txt", &Owners::live, 1, 0, 1},
    };
    Owners o;
    HfsImageWriter w = ownersVolume(o);
    std::vector<uint8_t> img = w.build();
    constexpr size_t kFirstLeafAt = 14 + 10;  // descriptor, then the header record's first-leaf field
    const uint64_t header = w.catalogNodeOffset(0);
    for (size_t i = 0; i < 4; ++i)
        img[header + kFirstLeafAt + i] = 0x7F;
    HfsVolumeFixture v(img);
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    for (const Expect& e : cases)
        expectTaken(head, o, e, "damaged catalog");
}

// The command-line driver tells each file whose blocks another file holds,
// by name, with status 1, and writes the live files exactly and untold; a
// scan saved before the blocks were taken tells them once reopened after.
TEST(TorbellinLiveUse, DriverTellsTakenFindsOnSweepAndResume)
{
    const std::string tool = builtTool("kestrix-scan");
    ASSERT_FALSE(tool.empty() || readFile(tool).empty()) << "kestrix-scan is not built";
    const std::vector<std::string> told = {
        "not written whole: gone.bin: may hold another file's data: 3 of 3 blocks are in use",
        "not written whole: moved.bin: may hold another file's data: 2 of 2 blocks are in use",
        "not written whole: partly.bin: may hold another file's data: 1 of 3 blocks are in use",
    };
    auto check = [&](const RunResult& r, const std::string& out, const Owners& o, const char* road) {
        EXPECT_EQ(r.status, 1) << road << "\n" << r.err;
        for (const std::string& line : told)
            EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << road << "\n" << r.err;
        for (const char* quiet : {"live.txt", "keep.txt", "freed.bin", "one.bin"})
            EXPECT_EQ(r.err.find(std::string(": ") + quiet + ":"), std::string::npos) << road << "\n" << r.err;
        std::istringstream lines(r.err);
        size_t toldLines = 0;
        for (std::string line; std::getline(lines, line);)
            toldLines += line.rfind("not written", 0) == 0 ? 1 : 0;
        EXPECT_EQ(toldLines, told.size()) << road << "\n" << r.err;
        EXPECT_EQ(readFile(out + "/live.txt"), o.liveData) << road;
        EXPECT_EQ(readFile(out + "/keep.txt"), o.keepData) << road;
        // What lies there now is written all the same: keep.txt's bytes, then
        // what keep.txt left of gone.bin's last block.
        std::vector<uint8_t> there = o.keepData;
        there.insert(there.end(), o.goneData.begin() + o.keepData.size(), o.goneData.end());
        EXPECT_EQ(readFile(out + "/gone.bin"), there) << road;
    };
    Owners o;
    TempDir dir;
    const std::string disk = dir.file("hfs.img"), saved = dir.file("scan.res");
    ASSERT_TRUE(writeFile(disk, ownersVolume(o).build()));
    const RunResult sweep = run({tool, "--disks", disk, "sweep", "0", "--out", dir.file("swept")});
    check(sweep, dir.file("swept"), o, "sweep");

    // Saved while nothing was taken: written whole, untold.
    Owners before;
    ASSERT_TRUE(writeFile(disk, ownersVolume(before, false).build()));
    ASSERT_EQ(run({tool, "--disks", disk, "save", "0", saved}).status, 0);
    const RunResult clean = run({tool, "--disks", disk, "resume", saved, "--out", dir.file("clean")});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(readFile(dir.file("clean") + "/gone.bin"), before.goneData);
    ASSERT_TRUE(writeFile(disk, ownersVolume(o).build()));
    const RunResult resumed = run({tool, "--disks", disk, "resume", saved, "--out", dir.file("resumed")});
    EXPECT_EQ(resumed.status, 1) << resumed.err;
    EXPECT_NE(resumed.err.find(told[0]), std::string::npos) << resumed.err;
    EXPECT_NE(resumed.err.find(told[2]), std::string::npos) << resumed.err;
}

}  // namespace
}  // namespace kx::test
