/*
 * Checks the share arithmetic, then drives a meter against the shared progress word. Each meter
 * test sets the word to 0 before and after, so no stop request leaks into the next test.
 */
#include <gtest/gtest.h>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/progress_meter.h"

namespace {

constexpr int kStopRequest = EXPORTS_STOP_REQUEST;

TEST(ProgressMeter, SharesAreCheckedAndCapped)
{
    // 50 of 100 gives 49 because 49.5 is cut, 200 of 100 is capped at the total, and a zero total
    // gives 0. The UINT64_MAX rows would overflow a 64-bit product.
    const struct {
        uint64_t done, total;
        int want;
    } cases[] = {
        {0, 100, 0}, {50, 100, 49}, {100, 100, 99}, {200, 100, 99}, {5, 0, 0},
        {UINT64_MAX / 2, UINT64_MAX, 49}, {UINT64_MAX, UINT64_MAX, 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::ProgressMeter::share(c.done, c.total), c.want) << c.done << "/" << c.total;
}

TEST(ProgressMeter, RaisesTheWordNeverBackAndYieldsToAStop)
{
    changeExportsData(0);
    kx::ProgressMeter meter(1000);
    EXPECT_TRUE(meter.advance(500));
    EXPECT_EQ(get_ExportsData(), 49);
    EXPECT_TRUE(meter.advance(100));  // a step back leaves the word where it is
    EXPECT_EQ(get_ExportsData(), 49);
    // The meter would go on to 89 points here, but the stop request must stay in the word.
    changeExportsData(kStopRequest);
    EXPECT_FALSE(meter.advance(900));
    EXPECT_EQ(get_ExportsData(), kStopRequest);
    changeExportsData(0);
}

TEST(ProgressMeter, CreepsOnePointPerStepAndYieldsToAStop)
{
    changeExportsData(0);
    kx::ProgressMeter meter(10);
    EXPECT_TRUE(meter.creep(5));  // half done, but the word moves one point
    EXPECT_EQ(get_ExportsData(), 1);
    EXPECT_TRUE(meter.creep(5));
    EXPECT_EQ(get_ExportsData(), 2);
    // 5 of 1000 is a share of 0, below the 2 points shown, so creep adds nothing.
    meter.setTotal(1000);  // the points shown stay
    EXPECT_TRUE(meter.creep(5));
    EXPECT_EQ(get_ExportsData(), 2) << "never ahead of the share";
    EXPECT_FALSE(kx::ProgressMeter::stopRequested());
    changeExportsData(kStopRequest);
    EXPECT_TRUE(kx::ProgressMeter::stopRequested());
    EXPECT_FALSE(meter.creep(1000));
    EXPECT_EQ(get_ExportsData(), kStopRequest);
    changeExportsData(0);
}

}  // namespace
