// Implementation notes: the code set is fixed at build time as sorted tables
// of numbers, so nothing needs initialising before the first call and the
// engines' worker threads share it without a lock. "1" and "7" are the only
// one-digit codes; the four-digit codes are "1" and a North American area code.
#include "country_code.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "country_table.h"

static_assert(kCountryCodeRows == kCountryRowCount, "one table row per data row");

namespace {

// Must stay in ascending order, because inTable() does a binary search.
constexpr int kTwoDigit[] = {20, 27, 30, 31, 32, 33, 34, 36, 39, 40, 41, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53, 54,
                             55, 56, 57, 58, 60, 61, 62, 63, 64, 65, 66, 81, 82, 84, 86, 90, 91, 92, 93, 94, 95, 98};

// Both ends are included, so a single code is written with equal ends, as in {216, 216}.
struct Range {
    int first;
    int last;
};

// Searched from start to end, so the order is free. No range may begin with a code from kTwoDigit,
// since codeLength() tries two digits first and would never reach it.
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
    // The position is tested first: with `pos` past the end, the unsigned subtraction would wrap
    // to a huge value and the length test would pass.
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
    // A "+" at the very end gives '\0' here, which the next test turns into "no code". Codes never
    // start with 0.
    const char d = pos < text.size() ? text[pos] : '\0';
    if (d < '1' || d > '9')
        return 0;
    if (d == '1') {
        // "+1242..." has a listed area, so four digits are the code; "+1212..." has not, so only
        // the "1" is. A text too short for three more digits also counts as plain "1".
        const int area = digitsAt(text, pos + 1, 3);
        return (area >= 0 && inTable(std::begin(kNorthAmericanArea), std::end(kNorthAmericanArea), area)) ? 4 : 1;
    }
    if (d == '7')
        return 1;
    // "+8613..." stops at 86. For "+8529..." 85 is not listed, so three digits are read and 852 is
    // found.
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
    // The first "+" may stand anywhere, and what precedes it goes too: "00+8613812" becomes
    // "13812". A number without "+" is left as it is, even if it begins with a country code.
    const size_t plus = number.find('+');
    if (plus == std::string::npos)
        return;
    const size_t length = codeLength(number, plus + 1);
    if (length == 0)
        return;
    const size_t tail = plus + 1 + length;
    // A text that is nothing but the code, such as "+86", is kept whole, so erasing never leaves
    // an empty number.
    if (tail < number.size())
        number.erase(0, tail);
}

std::string CCountryCode::Country2Area(const char* code)
{
    // Tested from left to right, so a short text is never read past its end. Only the first two
    // characters count, and their case must match the table.
    if (code == nullptr || code[0] == '\0' || code[1] == '\0')
        return std::string();
    for (const CountryRowData& row : kCountryRows) {
        if (row.iso[0] == code[0] && row.iso[1] == code[1])
            return row.area;
    }
    return std::string();
}

std::string CCountryCode::MCC2Area(const char* mcc)
{
    // The first digit must be 2 to 7, which also rejects an empty text before the second character
    // is read.
    if (mcc == nullptr || mcc[0] < '2' || mcc[0] > '7' || mcc[1] == '\0' || mcc[2] == '\0')
        return std::string();
    for (const CountryRowData& row : kCountryRows) {
        // Only three characters are compared, so a longer code that continues with network digits,
        // such as "46001", finds the row of "460". With equal codes the first row wins.
        if (std::strncmp(row.mcc, mcc, 3) == 0)
            return row.area;
    }
    return std::string();
}

namespace {


// `format` must hold six %s when `result` is given and five when it is null.
void writeRow(std::ofstream& out, const char* format, const CountryCodeRow& row, const std::string* result)
{
    char line[1000];
    const int n = result ? std::snprintf(line, sizeof line, format, row.mcc.c_str(), row.iso.c_str(),
                                         row.area.c_str(), row.chinese.c_str(), row.english.c_str(), result->c_str())
                         : std::snprintf(line, sizeof line, format, row.mcc.c_str(), row.iso.c_str(),
                                         row.area.c_str(), row.chinese.c_str(), row.english.c_str());
    // snprintf returns the length the full line would have had, which can exceed the buffer; the
    // limit keeps the write to the 999 characters really stored. A negative result means failure
    // and writes nothing.
    if (n > 0)
        out.write(line, std::min<int>(n, sizeof line - 1));
}

}  // namespace

// Checks the lookups against the table and writes only the rows that disagree, so an empty file
// means full agreement. The three files go to the current directory and replace earlier ones.
void test_country_code()
{
    static const char kMismatch[] = "{\"%s\", \"%s\", \"%s\", \"%s\", \"%s\"}------\"%s\"\n";
    static const char kAreaMismatch[] = " {\"%s\", \"%s\", \"%s\", \"%s\", \"%s\"}\n";
    std::ofstream out;

    out.open("country.txt", std::ios::out | std::ios::trunc);
    for (const CountryCodeRow& row : g_CountryCode) {
        const std::string result = CCountryCode::Country2Area(row.iso.c_str());
        if (result != row.area)
            writeRow(out, kMismatch, row, &result);
    }
    out.close();
    out.clear();

    out.open("mcc.txt", std::ios::out | std::ios::trunc);
    for (const CountryCodeRow& row : g_CountryCode) {
        const std::string result = CCountryCode::MCC2Area(row.mcc.c_str());
        if (result != row.area)
            writeRow(out, kMismatch, row, &result);
    }
    out.close();
    out.clear();

    out.open("area.txt", std::ios::out | std::ios::trunc);
    for (const CountryCodeRow& row : g_CountryCode) {
        // Puts the MCC before the area and the letters after it; a correct EraseArea() removes all
        // up to the end of the code and leaves just the letters.
        std::string text = row.mcc + row.area + row.iso;
        CCountryCode::EraseArea(text);
        if (text != row.iso)
            writeRow(out, kAreaMismatch, row, nullptr);
    }
    out.close();
}
