// Implementation notes: the table from a find's type to its format's check.
// Types a sizer names after what a file holds (a package inside a ZIP, a
// video inside RIFF) share the check of the container they are.
#include "format_check.h"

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

}  // namespace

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
    for (const TypeCheck& t : kChecks)
        if (t.type == type)
            return t.check(c, size);
    return FormatCheck{};
}

}  // namespace kx::marlowen
