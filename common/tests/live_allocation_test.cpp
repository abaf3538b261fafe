#include <gtest/gtest.h>

#include "kx/live_allocation.h"

namespace {

// 32 units: bits set for units 4..7 and 20; the second 2-byte piece unread.
kx::LiveAllocation sample()
{
    kx::LiveAllocation live;
    live.setBitmap({0xF0, 0x00, 0x10, 0x00}, {true, false}, 2, 32);
    return live;
}

TEST(LiveAllocation, CountsUsedUnknownAndOffVolumeUnits)
{
    struct Case {
        const char* name;
        uint64_t first, count;
        uint64_t total, inUse, unknown;
    };
    const Case cases[] = {
        {"free", 0, 4, 4, 0, 0},
        {"all used", 4, 4, 4, 4, 0},
        {"straddles", 2, 4, 4, 2, 0},
        {"unread piece", 16, 8, 8, 0, 8},
        {"past the end", 30, 8, 2, 0, 2},
        {"outside", 40, 4, 0, 0, 0},
    };
    const kx::LiveAllocation live = sample();
    for (const Case& c : cases) {
        kx::UnitCount n;
        live.count(c.first, c.count, n);
        EXPECT_EQ(n.total, c.total) << c.name;
        EXPECT_EQ(n.inUse, c.inUse) << c.name;
        EXPECT_EQ(n.unknown, c.unknown) << c.name;
    }
    EXPECT_EQ(live.use(0, 4), kx::LiveAllocation::Use::Free);
    EXPECT_EQ(live.use(3, 2), kx::LiveAllocation::Use::Used);
    EXPECT_EQ(live.use(16, 1), kx::LiveAllocation::Use::Unknown);
}

TEST(LiveAllocation, ProbeAnswersUnitByUnit)
{
    kx::LiveAllocation live;
    live.setProbe(10, [](uint64_t u) -> std::optional<bool> {
        if (u == 9)
            return std::nullopt;
        return u % 2 == 0;
    });
    kx::UnitCount n;
    live.count(4, 100, n);
    EXPECT_EQ(n.total, 6u);
    EXPECT_EQ(n.inUse, 3u);
    EXPECT_EQ(n.unknown, 1u);
}

TEST(LiveAllocation, TheLaterDeletionHoldsSharedUnits)
{
    struct Case {
        const char* name;
        uint64_t whenA, whenB;
        uint64_t takenFromA, takenFromB;
    };
    // A claims units 0..9, B claims 5..14: five shared.
    const Case cases[] = {
        {"B deleted later", 100, 200, 5, 0},
        {"A deleted later", 300, 200, 0, 5},
        {"same time", 200, 200, 5, 5},
        {"no times", 0, 0, 5, 5},
        {"one time unknown", 0, 200, 5, 5},
    };
    for (const Case& c : cases) {
        kx::LiveAllocation live = sample();
        live.claim(1, 0, 10, c.whenA);
        live.claim(2, 5, 10, c.whenB);
        live.claim(3, 20, 2, 0);  // apart from both
        live.finishClaims();
        EXPECT_EQ(live.claimedByOthers(1, 0, 10, c.whenA), c.takenFromA) << c.name;
        EXPECT_EQ(live.claimedByOthers(2, 5, 10, c.whenB), c.takenFromB) << c.name;
        EXPECT_EQ(live.claimedByOthers(3, 20, 2, 0), 0u) << c.name;
    }
}

TEST(LiveAllocation, OverlappingClaimantsCountEachUnitOnce)
{
    kx::LiveAllocation live = sample();
    live.claim(1, 0, 20, 0);
    live.claim(2, 2, 10, 0);
    live.claim(3, 8, 6, 0);
    live.claim(4, 0, 30, 0);  // one long claim reaching over everything
    live.finishClaims();
    EXPECT_EQ(live.claimedByOthers(1, 0, 20, 0), 20u);
    EXPECT_EQ(live.claimedByOthers(3, 8, 6, 0), 6u);
}

// FAT-like claims: only the first unit is recorded, the rest a guess.
kx::ClaimEvidence firstOnly(uint64_t created = 0, uint64_t written = 0)
{
    kx::ClaimEvidence e;
    e.created = created;
    e.written = written;
    e.recorded = 1;
    return e;
}

TEST(LiveAllocation, AGuessRunningIntoAnotherFilesFirstUnitIsTheGuessersLossUnlessTimesSayOtherwise)
{
    struct Case {
        const char* name;
        uint64_t firstA, countA;
        kx::ClaimEvidence a;
        uint64_t firstB, countB;
        kx::ClaimEvidence b;
        uint64_t takenFromA, takenFromB;
    };
    const Case cases[] = {
        {"guess runs into a first unit", 0, 10, firstOnly(), 5, 3, firstOnly(), 3, 0},
        {"guess covers the whole other file", 0, 30, firstOnly(), 5, 23, firstOnly(), 23, 0},
        {"the run-into file is later too", 0, 10, firstOnly(10, 10), 5, 3, firstOnly(50, 50), 3, 0},
        {"the guesser is later: nothing settles it", 0, 10, firstOnly(50, 50), 5, 3, firstOnly(10, 10), 3, 3},
        {"one start, no times", 0, 4, firstOnly(), 0, 4, firstOnly(), 4, 4},
        {"one start, B written after A", 0, 4, firstOnly(10, 12), 0, 4, firstOnly(14, 14), 4, 0},
        {"one start, A written after B", 0, 4, firstOnly(30, 30), 0, 4, firstOnly(14, 20), 0, 4},
        {"one start, one time", 0, 4, firstOnly(14, 14), 0, 4, firstOnly(14, 14), 4, 4},
        {"one start, overlapping writes", 0, 4, firstOnly(10, 20), 0, 4, firstOnly(14, 30), 4, 4},
        {"one start, contradicting orders", 0, 4, firstOnly(30, 10), 0, 4, firstOnly(20, 20), 4, 4},
        {"recorded runs meet", 0, 10, kx::ClaimEvidence{}, 5, 3, kx::ClaimEvidence{}, 3, 3},
    };
    for (const Case& c : cases) {
        kx::LiveAllocation live;
        live.setUnits(64);
        live.claim(1, c.firstA, c.countA, c.a);
        live.claim(2, c.firstB, c.countB, c.b);
        live.finishClaims();
        EXPECT_EQ(live.claimedByOthers(1, c.firstA, c.countA, c.a), c.takenFromA) << c.name;
        EXPECT_EQ(live.claimedByOthers(2, c.firstB, c.countB, c.b), c.takenFromB) << c.name;
    }
}

// Two files of one start whose guesses both run into a third file's first
// unit: the third holds its units, the two settle the rest by their times.
TEST(LiveAllocation, PastAThirdFilesFirstUnitTimesSettleTheRest)
{
    kx::LiveAllocation live;
    live.setUnits(64);
    const kx::ClaimEvidence a = firstOnly(10, 10), b = firstOnly(20, 20), c = firstOnly(30, 30);
    live.claim(1, 0, 10, a);
    live.claim(2, 0, 10, b);
    live.claim(3, 5, 2, c);
    live.finishClaims();
    EXPECT_EQ(live.claimedByOthers(1, 0, 10, a), 10u);  // B holds 0-4 and 7-9, C 5-6
    EXPECT_EQ(live.claimedByOthers(2, 0, 10, b), 2u);   // C's first unit and the one after
    EXPECT_EQ(live.claimedByOthers(3, 5, 2, c), 0u);
}

TEST(LiveAllocation, TextNamesWhatIsTaken)
{
    struct Case {
        const char* name;
        kx::UnitCount count;
        bool record;
        const char* text;
    };
    const Case cases[] = {
        {"nothing", {8, 0, 0, 0}, false, ""},
        {"in use", {8, 3, 0, 0}, false, "may hold another file's data: 3 of 8 clusters are in use"},
        {"claimed", {8, 0, 0, 2}, false, "may hold another file's data: 2 of 8 clusters are claimed by another deleted file"},
        {"record", {8, 8, 0, 0}, true,
         "may hold another file's data: its record belongs to a live file again; 8 of 8 clusters are in use"},
        {"unknown", {8, 0, 1, 0}, false, "may hold another file's data: 1 of 8 clusters could not be checked"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kx::takenText(c.count, c.record, "cluster"), c.text) << c.name;
    EXPECT_EQ(kx::takenText({8, 1, 0, 5}, false, "cluster", "DCIM/IMG_0002.JPG"),
              "may hold another file's data: 1 of 8 clusters are in use; 5 of 8 clusters are also claimed by "
              "DCIM/IMG_0002.JPG");
}

// Whoever holds them, the units other owners claim too, and the owner
// claiming most of them: what a tie is told with.
TEST(LiveAllocation, ARivalIsTheOtherOwnerClaimingMost)
{
    kx::LiveAllocation live;
    live.setUnits(64);
    live.claim(1, 0, 10, kx::ClaimEvidence{});
    live.claim(2, 0, 10, kx::ClaimEvidence{});  // the very same units
    live.claim(3, 8, 6, kx::ClaimEvidence{});
    live.claim(1, 30, 2, kx::ClaimEvidence{});  // a second entry of file 1, alone
    live.claim(4, 40, 4, kx::ClaimEvidence{});
    live.finishClaims();
    struct Case {
        uint64_t owner, first, count;
        uint64_t shared, rival;
        bool sameSpan;
    };
    const Case cases[] = {
        {1, 0, 10, 10, 2, true},   // 2 shares all ten, 3 only two
        {2, 0, 10, 10, 1, true},
        {3, 8, 6, 2, 1, false},    // 1 and 2 claim the same two: the lower owner
        {1, 30, 2, 0, 0, false},   // its own other entry is no rival
        {4, 40, 4, 0, 0, false},
    };
    for (const Case& c : cases) {
        const kx::LiveAllocation::Rival r = live.rivalOf(c.owner, c.first, c.count);
        EXPECT_EQ(r.shared, c.shared) << c.owner;
        if (c.shared) {
            EXPECT_EQ(r.owner, c.rival) << c.owner;
            EXPECT_EQ(r.sameSpan, c.sameSpan) << c.owner;
        }
    }
}

}  // namespace
