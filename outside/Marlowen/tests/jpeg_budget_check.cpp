// The JPEG check costs what the picture's own bytes allow: a small file that
// declares a huge picture (a progressive one, whose coefficients the decoder
// must hold whole, or one larger than the decoder takes) is checked within
// the decoder budget, counted by the check itself, and judged by its markers
// when it is not decoded: whole by them it stays unjudged, cut it is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carve_samples.h"
#include "format_check.h"
#include "kx/mem_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kBudget = 200ull * 1000 * 1000;

struct Checked {
    kx::marlowen::FormatCheck check;
    uint64_t asked = 0;
};

Checked check(const Bytes& file)
{
    kx::test::MemDevice disk(file);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, file.size() / 512 * 512, 0);
    Checked out;
    {
        kx::marlowen::Source source(part);
        const kx::ByteView head(file.data(), std::min<size_t>(file.size(), kx::marlowen::kHeadBytes));
        kx::marlowen::Cursor cursor(source, 0, head);
        out.check = kx::marlowen::checkJpegCounted(cursor, file.size(), &out.asked);
    }
    kx::test::freePartition(part);
    return out;
}

// Padded to whole sectors, so the partition holds all of the file.
Bytes padded(Bytes b)
{
    b.resize((b.size() + 511) / 512 * 512, 0);
    return b;
}

using Outcome = kx::marlowen::FormatCheck::Outcome;

TEST(MarlowenJpegBudget, HugeDeclaredPicturesAreCheckedWithinTheBudgetAndJudgedByTheirMarkers)
{
    struct Case {
        const char* name;
        unsigned width, height;
        bool progressive;
    };
    const Case cases[] = {
        {"progressive 13800 x 13800 grey", 13800, 13800, true},
        {"baseline 65535 x 64 grey, over the decoder's size", 65535, 64, false},
    };
    for (const Case& c : cases) {
        const Bytes whole = carve_samples::flatGreyJpeg(c.width, c.height, c.progressive);
        const size_t end = whole.size();
        Bytes file = padded(whole);
        const Checked w = check(file);
        EXPECT_LE(w.asked, kBudget) << c.name;
        EXPECT_EQ(w.check.outcome, Outcome::Unchecked) << c.name << ": whole by its markers";

        // Cut inside its entropy-coded data: the end marker never comes.
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(end / 2));
        cut = padded(cut);
        std::fill(cut.begin() + static_cast<long>(end / 2), cut.end(), 0);
        const Checked k = check(cut);
        EXPECT_LE(k.asked, kBudget) << c.name;
        EXPECT_EQ(k.check.outcome, Outcome::Damaged) << c.name << ": cut";

        // A marker of no meaning in the middle of it.
        Bytes broken = file;
        broken[end / 2] = 0xFF;
        broken[end / 2 + 1] = 0x05;
        const Checked b = check(broken);
        EXPECT_EQ(b.check.outcome, Outcome::Damaged) << c.name << ": broken";
    }
}

// Ordinary pictures are still decoded and judged, within the budget.
TEST(MarlowenJpegBudget, OrdinaryPicturesAreStillDecoded)
{
    const Bytes baseline = padded(carve_samples::photo(3, carve_samples::PhotoShape{640, 480, false, 0, 90, 0x3F}));
    const Bytes progressive = padded(carve_samples::photo(4, carve_samples::PhotoShape{640, 480, true, 0, 90, 0x3F}));
    for (const Bytes* b : {&baseline, &progressive}) {
        const Checked c = check(*b);
        EXPECT_EQ(c.check.outcome, Outcome::Whole);
        EXPECT_GT(c.asked, 0u);
        EXPECT_LE(c.asked, kBudget);
    }
    Bytes cut = baseline;
    std::fill(cut.begin() + static_cast<long>(cut.size() / 2), cut.end(), 0);
    EXPECT_EQ(check(cut).check.outcome, Outcome::Damaged);
}

}  // namespace
