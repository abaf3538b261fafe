// Removing the international prefix: the table of cases, and the code set
// itself counted by length.
#include <gtest/gtest.h>

#include <string>

#include "country_code.h"

namespace {

std::string erased(std::string text)
{
    CCountryCode::EraseArea(text);
    return text;
}

}  // namespace

TEST(EraseArea, TableOfCases)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"+8613812345678", "13812345678"},
        {"+447700900123", "7700900123"},
        {"+85291234567", "91234567"},
        {"+86 138 1234 5678", " 138 1234 5678"},
        {"+12425551234", "5551234"},
        {"+14085551234", "4085551234"},
        {"+1 242 555", " 242 555"},
        {"+74951234567", "4951234567"},
        {"Tel: +33 1 23", " 1 23"},
        {"+86", "+86"},
        {"+1242", "+1242"},
        {"13812345678", "13812345678"},
        {"", ""},
        {"+", "+"},
        {"+0086138", "+0086138"},
        {"+2471234", "+2471234"},
        {"+3831234", "+3831234"},
        {"+35 1", "+35 1"},
        {"+16841234567", "6841234567"},
        {"+6841234", "1234"},
        {"+2101234", "1234"},
        {"+14811234", "1234"},
        {"+17211234", "7211234"},
        {"+8001234", "+8001234"},
        {"+9911234", "+9911234"},
        {"+9981234", "1234"},
        {"+x+8612", "+x+8612"},
        {"+12", "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(erased(c.in), c.out) << "input " << c.in;
}

TEST(EraseArea, CodeSetHasTheListedSizes)
{
    // A code of length L cuts L digits; count the codes of each length by
    // trying every number with a tail that is not a digit.
    int byLength[5] = {};
    for (int code = 1; code <= 9999; ++code) {
        const std::string digits = std::to_string(code);
        const std::string text = "+" + digits + "x";
        const std::string out = erased(text);
        if (out == "x")
            ++byLength[digits.size()];
    }
    EXPECT_EQ(byLength[1], 2);
    EXPECT_EQ(byLength[2], 44);
    EXPECT_EQ(byLength[3], 161);
    EXPECT_EQ(byLength[4], 22);
    EXPECT_EQ(byLength[1] + byLength[2] + byLength[3] + byLength[4], 229);
}
