// Implementation notes: the table from a find's type to its format's check.
// Types a sizer names after what a file holds (a package inside a ZIP, a
// video inside RIFF) share the check of the container they are.
#include "format_check.h"

#include <algorithm>
#include <iterator>

namespace kx::marlowen {
namespace {

using Check = FormatCheck (*)(Cursor& c, uint64_t size);

struct TypeCheck {
    std::string_view type;
    Check check;
};

// Formats whose bytes carry nothing to check (raw samples, pixels, text)
// are not listed: they stay unchecked.
constexpr TypeCheck kChecks[] = {
    {"jpg", checkJpeg},   {"png", checkPng},   {"tif", checkTiff},     {"zip", checkZip},     {"docx", checkZip},
    {"xlsx", checkZip},   {"pptx", checkZip},  {"odt", checkZip},      {"ods", checkZip},     {"odp", checkZip},
    {"gz", checkGzip},    {"rar", checkRar},   {"7z", check7z},        {"pdf", checkPdf},     {"sqlite", checkSqlite},
    {"exe", checkExe},    {"dll", checkExe},   {"ogg", checkOgg},      {"mid", checkMidi},    {"mkv", checkMkv},
    {"webm", checkMkv},   {"asf", checkAsf},   {"wma", checkAsf},      {"wmv", checkAsf},     {"mpg", checkMpegPs},
    {"mp3", checkMp3},    {"ts", checkMpegTs}, {"ico", checkIco},
};

// The running check's decoding budget, on this thread.
struct DecodeBudget {
    uint64_t limit = UINT64_MAX;
    uint64_t spent = 0;
    bool exceeded = false;
};
thread_local DecodeBudget t_budget;
thread_local uint64_t t_decoded = 0;

}  // namespace

bool spendDecoded(uint64_t n)
{
    t_decoded += n;
    t_budget.spent += n;
    if (t_budget.spent > t_budget.limit)
        t_budget.exceeded = true;
    return !t_budget.exceeded;
}

uint64_t decodedInAll() { return t_decoded; }

// True when [from, to) meets a stretch already taken; else it is taken now.
bool overlapsTaken(std::map<uint64_t, uint64_t>& taken, uint64_t from, uint64_t to)
{
    auto next = taken.upper_bound(from);
    if (next != taken.end() && next->first < to)
        return true;
    if (next != taken.begin() && std::prev(next)->second > from)
        return true;
    taken.emplace(from, std::max(to, from + 1));
    return false;
}

FormatCheck wholeFind(uint64_t size)
{
    FormatCheck f;
    f.outcome = FormatCheck::Outcome::Whole;
    f.validBytes = size;
    return f;
}

FormatCheck damagedFrom(uint64_t at, std::string reason)
{
    FormatCheck f;
    f.outcome = FormatCheck::Outcome::Damaged;
    f.validBytes = at;
    f.reason = std::move(reason);
    return f;
}

FormatCheck checkFormat(std::string_view type, Cursor& c, uint64_t size)
{
    for (const TypeCheck& t : kChecks) {
        if (t.type != type)
            continue;
        const DecodeBudget outer = t_budget;
        t_budget = DecodeBudget{size < kDecodeCap / kDecodeRatio ? std::max<uint64_t>(size, 1) * kDecodeRatio : kDecodeCap, 0, false};
        FormatCheck f = t.check(c, size);
        // Past its budget the check was stopped: what it said rests on a cut decoding.
        if (t_budget.exceeded)
            f = FormatCheck{};
        t_budget = outer;
        return f;
    }
    return FormatCheck{};
}

}  // namespace kx::marlowen
