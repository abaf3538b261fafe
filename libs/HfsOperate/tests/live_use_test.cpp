// Whether a journal find's blocks belong to another file now: blocks the
// allocation file marks in use that the find's own live extents (its catalog
// node ID in the live catalog) do not cover. A live file is never told for
// its own blocks.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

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

template <typename Files>
struct ExpectOf {
    const char* name;
    uint32_t Files::*file;
    uint64_t units, inUse, unknown;
};
using Expect = ExpectOf<Owners>;

template <typename Files>
void expectTaken(hfsp_file_list_Journal* head, const Files& o, const ExpectOf<Files>& e, const char* context)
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

// A volume unplugged before its journal was written home: gone.bin deleted
// and keep.txt written over its blocks in transactions still pending (the
// catalog and, with `allocation`, the allocation file). The catalog and
// allocation file on the volume still show gone.bin live and keep.txt absent.
struct Pending {
    uint32_t gone = 0, keep = 0, live = 0;
    std::vector<uint8_t> goneData, keepData, liveData;
};

HfsImageWriter pendingVolume(Pending& p, bool allocation = true)
{
    HfsWriterOptions opt;
    opt.journaled = true;
    HfsImageWriter w(opt);
    constexpr uint32_t kRoot = HfsImageWriter::kRootId;
    w.addFolder(kRoot, "sys");
    p.goneData = patternBytes(10000, 51);
    p.keepData = patternBytes(9000, 52);
    p.liveData = patternBytes(300, 53);
    p.gone = w.addFile(kRoot, "gone.bin", p.goneData);
    p.live = w.addFile(kRoot, "live.txt", p.liveData);
    w.journalCatalog();
    w.holdHome();
    const auto blocks = w.entry(p.gone).dataExtents;
    w.remove(p.gone);
    p.keep = w.addFileAt(kRoot, "keep.txt", p.keepData, blocks);
    w.journalCatalog();
    if (allocation)
        w.journalAllocation();
    return w;
}

// The journal's newest catalog and allocation blocks, not the volume's, say
// what is live: gone.bin is told, keep.txt (exact) is not. The same with the
// catalog alone pending: keep.txt's blocks are its own in the newest catalog.
TEST(TorbellinLiveUse, TransactionsNotWrittenHomeSayWhatIsLive)
{
    const ExpectOf<Pending> cases[] = {
        {"gone.bin", &Pending::gone, 3, 3, 0},
        {"keep.txt", &Pending::keep, 3, 0, 0},
        {"live.txt", &Pending::live, 1, 0, 0},
    };
    for (const bool allocation : {true, false}) {
        Pending p;
        HfsImageWriter w = pendingVolume(p, allocation);
        ASSERT_LT(w.journalStart(), w.journalEnd());
        HfsVolumeFixture v(w.build());
        ASSERT_EQ(hfsp_init(v.part()), 1);
        auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
        for (const ExpectOf<Pending>& e : cases)
            expectTaken(head, p, e, allocation ? "catalog and allocation pending" : "catalog pending");
        EXPECT_EQ(readAll(findById(head, p.keep), w.options().blockSize), p.keepData);
        hfsp_exit();
    }
}

// A pending transaction whose block-list header fails its checksum: what is
// live now is not known, so blocks in use are unchecked, never the file's own.
TEST(TorbellinLiveUse, UnreadablePendingTransactionLeavesBlocksInUseUnchecked)
{
    const ExpectOf<Pending> cases[] = {
        {"gone.bin", &Pending::gone, 3, 0, 3},
        {"keep.txt", &Pending::keep, 3, 0, 3},
        {"live.txt", &Pending::live, 1, 0, 1},
    };
    Pending p;
    HfsImageWriter w = pendingVolume(p);
    std::vector<uint8_t> img = w.build();
    constexpr size_t kBlockListChecksum = 8;
    img[w.journalOffset() + w.journalStart() + kBlockListChecksum] ^= 0x5A;
    HfsVolumeFixture v(img);
    ASSERT_EQ(hfsp_init(v.part()), 1);
    auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
    for (const ExpectOf<Pending>& e : cases)
        expectTaken(head, p, e, "damaged transaction");
}

// The live folder listing reads the volume as the pending transactions leave it.
TEST(TorbellinLiveUse, LiveFolderListingShowsTheNewestCatalog)
{
    Pending p;
    HfsImageWriter w = pendingVolume(p);
    HfsVolumeFixture v(w.build());
    ASSERT_EQ(hfsp_init(v.part()), 1);
    hfsp_file_list_Journal req{};
    req.type = 1;
    req.id = HfsImageWriter::kRootId;
    std::set<std::string> names;
    for (hfsp_file_list_Journal* r = hfsp_show(&req); r; r = r->next)
        names.insert(recordName(r));
    EXPECT_EQ(names, (std::set<std::string>{"sys", "live.txt", "keep.txt"}));
}

// Deleted finds that claim the same blocks: the one whose record the journal
// shows later holds them, the other is told; records seen in one node copy
// (or a journal whose order is not known) settle nothing and both are told.
TEST(TorbellinLiveUse, DeletedFindsClaimingTheSameBlocksAreSettledByJournalOrder)
{
    struct Case {
        const char* name;
        bool oneCopy;        // both records in one node copy
        bool damageHeader;   // the journal header fails its checksum: walked as it lies
        uint64_t firstClaimed, secondClaimed;
    };
    const Case cases[] = {
        {"one after the other", false, false, 3, 0},
        {"seen together", true, false, 3, 3},
        {"order not known", false, true, 3, 3},
    };
    for (const Case& c : cases) {
        HfsWriterOptions opt;
        opt.journaled = true;
        HfsImageWriter w(opt);
        constexpr uint32_t kRoot = HfsImageWriter::kRootId;
        w.addFolder(kRoot, "sys");
        const std::vector<uint8_t> firstData = patternBytes(10000, 61), secondData = patternBytes(9000, 62);
        const uint32_t first = w.addFile(kRoot, "first.bin", firstData);
        const auto blocks = w.entry(first).dataExtents;
        uint32_t second = 0;
        if (c.oneCopy) {
            second = w.addFile(kRoot, "second.bin", secondData);
            w.setDataExtent(second, 0, blocks.at(0));
            w.journalCatalog();
        } else {
            w.journalCatalog();
            w.remove(first);
            w.journalCatalog();
            second = w.addFileAt(kRoot, "second.bin", secondData, blocks);
            w.journalCatalog();
        }
        w.remove(first);
        w.remove(second);
        w.journalCatalog();
        std::vector<uint8_t> img = w.build();
        constexpr size_t kJournalHeaderChecksum = 36;
        if (c.damageHeader)
            img[w.journalOffset() + kJournalHeaderChecksum] ^= 0x01;
        HfsVolumeFixture v(img);
        ASSERT_EQ(hfsp_init(v.part()), 1);
        auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
        for (const auto& [id, claimed] : {std::pair{first, c.firstClaimed}, std::pair{second, c.secondClaimed}}) {
            hfsp_file_list_Journal* r = findById(head, id);
            ASSERT_NE(r, nullptr) << c.name;
            Live_Taken_Struct t{};
            ASSERT_TRUE(hfsp_record_taken(r, &t)) << c.name;
            EXPECT_EQ(t.units, 3u) << c.name << " " << recordName(r);
            EXPECT_EQ(t.in_use, 0u) << c.name << " " << recordName(r);
            EXPECT_EQ(t.claimed, claimed) << c.name << " " << recordName(r);
            // Where both are told, each names the other.
            const hfsp_file_list_Journal* tie = hfsp_record_tie(r);
            const uint32_t other = id == first ? second : first;
            if (c.firstClaimed && c.secondClaimed) {
                ASSERT_NE(tie, nullptr) << c.name << " " << recordName(r);
                EXPECT_EQ(tie->id, other) << c.name << " " << recordName(r);
            } else {
                EXPECT_EQ(tie, nullptr) << c.name << " " << recordName(r);
            }
        }
        hfsp_exit();
    }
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

// The driver on three layouts, swept and reopened from a saved scan: the
// file whose blocks another holds is told with status 1; the one holding
// them is written exactly and untold; two the journal does not settle are
// both told, each naming the other.
TEST(TorbellinLiveUse, DriverTellsOnlyTheFileWhoseBlocksAnotherHolds)
{
    const std::string tool = builtTool("kestrix-scan");
    ASSERT_FALSE(tool.empty() || readFile(tool).empty()) << "kestrix-scan is not built";
    Pending p;
    const std::vector<uint8_t> pending = pendingVolume(p).build();
    const std::vector<uint8_t> secondData = patternBytes(9000, 64);
    auto overlapping = [&](bool oneCopy) {
        HfsWriterOptions opt;
        opt.journaled = true;
        HfsImageWriter w(opt);
        w.addFolder(HfsImageWriter::kRootId, "sys");
        const uint32_t docs = w.addFolder(HfsImageWriter::kRootId, "docs");
        const uint32_t first = w.addFile(HfsImageWriter::kRootId, "first.bin", patternBytes(10000, 63));
        const auto blocks = w.entry(first).dataExtents;
        uint32_t second = 0;
        if (oneCopy) {
            second = w.addFile(docs, "second.bin", secondData);
            w.setDataExtent(second, 0, blocks.at(0));
            w.journalCatalog();
        } else {
            w.journalCatalog();
            w.remove(first);
            second = w.addFileAt(docs, "second.bin", secondData, blocks);
            w.journalCatalog();
        }
        w.remove(first);
        w.remove(second);
        w.journalCatalog();
        return w.build();
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::vector<std::string> told;
        const char* exact;  // written exactly and untold; null for none
        std::vector<uint8_t> exactData;
    };
    const Case cases[] = {
        {"pending", pending, {"gone.bin: may hold another file's data: 3 of 3 blocks are in use"}, "keep.txt",
         p.keepData},
        {"deleted over deleted", overlapping(false),
         {"first.bin: may hold another file's data: 3 of 3 blocks are claimed by another deleted file"},
         "docs/second.bin", secondData},
        {"seen together", overlapping(true),
         {"first.bin: may hold another file's data: 3 of 3 blocks are also claimed by docs/second.bin",
          "docs/second.bin: may hold another file's data: 3 of 3 blocks are also claimed by first.bin"},
         nullptr, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string disk = dir.file("hfs.img"), saved = dir.file("scan.res");
        ASSERT_TRUE(writeFile(disk, c.image));
        ASSERT_EQ(run({tool, "--disks", disk, "save", "0", saved}).status, 0) << c.name;
        const RunResult sweep = run({tool, "--disks", disk, "sweep", "0", "--out", dir.file("swept")});
        const RunResult resumed = run({tool, "--disks", disk, "resume", saved, "--out", dir.file("resumed")});
        for (const auto& [road, r, out] : {std::tuple{"sweep", sweep, dir.file("swept")},
                                           std::tuple{"resume", resumed, dir.file("resumed")}}) {
            EXPECT_EQ(r.status, 1) << c.name << " " << road << "\n" << r.err;
            for (const std::string& line : c.told)
                EXPECT_NE(r.err.find("not written whole: " + line + "\n"), std::string::npos)
                    << c.name << " " << road << "\n" << r.err;
            std::istringstream lines(r.err);
            size_t toldLines = 0;
            for (std::string line; std::getline(lines, line);)
                toldLines += line.rfind("not written", 0) == 0 ? 1 : 0;
            EXPECT_EQ(toldLines, c.told.size()) << c.name << " " << road << "\n" << r.err;
            if (c.exact) {
                EXPECT_EQ(readFile(out + "/" + c.exact), c.exactData) << c.name << " " << road;
            }
        }
    }
}

}  // namespace
}  // namespace kx::test
