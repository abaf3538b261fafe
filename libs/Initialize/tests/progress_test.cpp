#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"

namespace {

std::vector<std::pair<int, void*>> g_calls;
void cbA(void*, int type, void* ctx) { g_calls.emplace_back(type, ctx); }
void cbB(void*, int type, void* ctx) { g_calls.emplace_back(type + 100, ctx); }
void cbC(void*, int type, void* ctx) { g_calls.emplace_back(type + 200, ctx); }

size_t registered() { return static_cast<size_t>(g_callbackVec.last - g_callbackVec.first); }

TEST(Registry, RepeatedPairsAreIgnoredAndRemovalKeepsOrder)
{
    int ctx1 = 0, ctx2 = 0, ctx3 = 0;
    AddFoundFileCallBack(cbA, &ctx1);
    AddFoundFileCallBack(cbA, &ctx1);
    EXPECT_EQ(registered(), 1u);
    AddFoundFileCallBack(cbA, &ctx2);
    EXPECT_EQ(registered(), 2u);
    AddFoundFileCallBack(cbB, &ctx3);
    AddFoundFileCallBack(cbB, &ctx1);
    AddFoundFileCallBack(cbC, &ctx1);
    AddFoundFileCallBack(cbC, &ctx3);
    EXPECT_EQ(registered(), 6u);

    RemoveFoundFileCallback(&ctx1);  // three entries of ctx1 go
    ASSERT_EQ(registered(), 3u);
    g_calls.clear();
    NotifyFoundFile(nullptr, SCAN_FAT);
    const std::vector<std::pair<int, void*>> expected = {{3, &ctx2}, {103, &ctx3}, {203, &ctx3}};
    EXPECT_EQ(g_calls, expected);
    RemoveFoundFileCallback(&ctx2);
    RemoveFoundFileCallback(&ctx3);
    EXPECT_EQ(registered(), 0u);
    RemoveFoundFileCallback(&ctx3);
}

TEST(ProgressWord, StoresAndProtocol)
{
    EXPECT_EQ(set_ExportsData(true), 0);
    EXPECT_EQ(get_ExportsData(), 0);
    EXPECT_EQ(ExportsData_Advance(40), 1);
    EXPECT_EQ(get_ExportsData(), 40);
    EXPECT_EQ(ExportsData_Advance(30), 1);
    EXPECT_EQ(get_ExportsData(), 40) << "never lowered";
    EXPECT_EQ(ExportsData_Advance(150), 1);
    EXPECT_EQ(get_ExportsData(), 99) << "a step never reaches 100";
    ExportsData_Finish();
    EXPECT_EQ(get_ExportsData(), 100);
    EXPECT_EQ(ExportsData_Advance(5), 0) << "above 99 the sweep finishes";

    set_ExportsData(false);
    EXPECT_EQ(get_ExportsData(), 200);
    ExportsData_Reset();
    EXPECT_EQ(get_ExportsData(), 200) << "an early stop survives the sweep's reset";
    EXPECT_EQ(ExportsData_Advance(10), 0);
    ExportsData_Finish();
    EXPECT_EQ(get_ExportsData(), 200) << "a stopped sweep leaves the stop request";
    EXPECT_EQ(changeExportsData(55), 55);
    ExportsData_Reset();
    EXPECT_EQ(get_ExportsData(), 0);
}

TEST(ProgressWord, StopDuringASweepIsNeverLost)
{
    for (int round = 0; round < 50; ++round) {
        set_ExportsData(true);
        std::atomic<bool> started{false};
        std::thread sweep([&] {
            ExportsData_Reset();
            started = true;
            for (long step = 0; ExportsData_Advance(static_cast<int>(step % 100)); ++step) {
            }
            ExportsData_Finish();
        });
        while (!started) {
        }
        set_ExportsData(false);
        sweep.join();
        ASSERT_EQ(get_ExportsData(), 200) << "round " << round;
    }
}

// Yields allowed while waiting for a thread to reach the hold: plenty on a
// machine under full load, few enough that a failure is told in seconds.
constexpr long kMaxWaitYields = 2000000;

// Waits (bounded by yields, not by a clock) until n threads wait at the hold.
bool waitersReach(int n)
{
    for (long i = 0; i < kMaxWaitYields; ++i) {
        if (ExportsData_Waiting() == n)
            return true;
        std::this_thread::yield();
    }
    return false;
}

// Ends a sweep thread on every way out of a test, a failed assertion
// included: releases the hold, asks for a stop and joins, so no joinable
// thread is left behind to end the run in std::terminate.
class SweepJoiner {
public:
    explicit SweepJoiner(std::thread& sweep) : m_sweep(sweep) {}
    ~SweepJoiner()
    {
        if (!m_sweep.joinable())
            return;
        set_ExportsData(false);
        ExportsData_Hold(0);
        m_sweep.join();
    }
    SweepJoiner(const SweepJoiner&) = delete;
    SweepJoiner& operator=(const SweepJoiner&) = delete;

private:
    std::thread& m_sweep;
};

TEST(ProgressWord, HoldStopsTheSweepAtItsNextStepUntilReleased)
{
    set_ExportsData(true);
    std::atomic<long> steps{0};
    std::atomic<long> polls{0};
    std::thread sweep([&] {
        ExportsData_Reset();
        while (ExportsData_Advance(static_cast<int>(steps.load() % 99))) {
            ++steps;
            if (ExportsData_Poll() > 99)
                break;
            ++polls;
        }
        ExportsData_Finish();
    });
    SweepJoiner joiner(sweep);
    while (steps.load() < 10)
        std::this_thread::yield();
    ExportsData_Hold(1);
    ASSERT_TRUE(waitersReach(1));
    const long held = steps.load();
    const long heldPolls = polls.load();
    for (int i = 0; i < 100000; ++i)
        std::this_thread::yield();
    EXPECT_EQ(steps.load(), held) << "a held sweep takes no step";
    EXPECT_EQ(polls.load(), heldPolls);
    EXPECT_EQ(ExportsData_Waiting(), 1);
    EXPECT_LE(get_ExportsData(), 99) << "reading the word does not wait";
    EXPECT_LE(ExportsData_Poll(), 99) << "the thread that holds never waits at its own hold";

    ExportsData_Hold(0);
    while (steps.load() < held + 10)
        std::this_thread::yield();
    // A stop request ends a held sweep: the word goes to 200 and stays.
    ExportsData_Hold(1);
    ASSERT_TRUE(waitersReach(1));
    set_ExportsData(false);
    sweep.join();
    EXPECT_EQ(ExportsData_Waiting(), 0);
    EXPECT_EQ(get_ExportsData(), 200);
    // The next operation's reset releases a hold left behind.
    ExportsData_Hold(1);
    set_ExportsData(true);
    std::thread next([] { EXPECT_EQ(ExportsData_Advance(5), 1); });
    next.join();
    EXPECT_EQ(get_ExportsData(), 5);
}

}  // namespace
