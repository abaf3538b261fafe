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

constexpr TypeCheck kChecks[] = {
    {"jpg", checkJpeg},
};

}  // namespace

FormatCheck checkFormat(std::string_view type, Cursor& c, uint64_t size)
{
    for (const TypeCheck& t : kChecks)
        if (t.type == type)
            return t.check(c, size);
    return FormatCheck{};
}

}  // namespace kx::marlowen
