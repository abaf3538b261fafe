#include <gtest/gtest.h>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/progress_meter.h"

namespace {

constexpr int kStopRequest = EXPORTS_STOP_REQUEST;

TEST(ProgressMeter, SharesAreCheckedAndCapped)
{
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
    changeExportsData(kStopRequest);
    EXPECT_FALSE(meter.advance(900));
    EXPECT_EQ(get_ExportsData(), kStopRequest);
    changeExportsData(0);
}

}  // namespace
