// Implementation notes: the code set is fixed at build time as sorted tables
// of numbers, so nothing needs initialising before the first call and the
// engines' worker threads share it without a lock. "1" and "7" are the only
// one-digit codes; the four-digit codes are "1" and a North American area code.
#include "country_code.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr int kTwoDigit[] = {20, 27, 30, 31, 32, 33, 34, 36, 39, 40, 41, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53, 54,
                             55, 56, 57, 58, 60, 61, 62, 63, 64, 65, 66, 81, 82, 84, 86, 90, 91, 92, 93, 94, 95, 98};

struct Range {
    int first;
    int last;
};

constexpr Range kThreeDigit[] = {
    {210, 213}, {216, 216}, {218, 218}, {220, 246}, {248, 258}, {260, 269}, {290, 291}, {297, 299},
    {350, 359}, {370, 382}, {385, 387}, {389, 389}, {420, 421}, {423, 423}, {500, 509}, {590, 599},
    {670, 670}, {672, 692}, {850, 850}, {852, 853}, {855, 856}, {880, 880}, {886, 886}, {960, 968},
    {970, 977}, {992, 996}, {998, 998},
};

// The area code after a leading "1".
constexpr int kNorthAmericanArea[] = {242, 246, 264, 268, 284, 340, 345, 441, 473, 481, 649,
                                      664, 670, 671, 758, 767, 784, 787, 809, 868, 869, 876};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number formed by `count` digits at `pos`, or -1 when they are not all
// digits or the text ends first.
int digitsAt(const std::string& text, size_t pos, size_t count)
{
    if (pos > text.size() || text.size() - pos < count)
        return -1;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (!isDigit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool inTable(const int* begin, const int* end, int value)
{
    return std::binary_search(begin, end, value);
}

bool isThreeDigit(int value)
{
    return std::any_of(std::begin(kThreeDigit), std::end(kThreeDigit),
                       [value](const Range& r) { return value >= r.first && value <= r.last; });
}

// Length of the country code that starts at `pos` (just after the "+"), or 0.
size_t codeLength(const std::string& text, size_t pos)
{
    const char d = pos < text.size() ? text[pos] : '\0';
    if (d < '1' || d > '9')
        return 0;
    if (d == '1') {
        const int area = digitsAt(text, pos + 1, 3);
        return (area >= 0 && inTable(std::begin(kNorthAmericanArea), std::end(kNorthAmericanArea), area)) ? 4 : 1;
    }
    if (d == '7')
        return 1;
    const int two = digitsAt(text, pos, 2);
    if (two >= 0 && inTable(std::begin(kTwoDigit), std::end(kTwoDigit), two))
        return 2;
    const int three = digitsAt(text, pos, 3);
    if (three >= 0 && isThreeDigit(three))
        return 3;
    return 0;
}

}  // namespace

void CCountryCode::EraseArea(std::string& number)
{
    const size_t plus = number.find('+');
    if (plus == std::string::npos)
        return;
    const size_t length = codeLength(number, plus + 1);
    if (length == 0)
        return;
    const size_t tail = plus + 1 + length;
    if (tail < number.size())
        number.erase(0, tail);
}
