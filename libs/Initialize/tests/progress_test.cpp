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

}  // namespace
