// Each format's check of a carved find: the first input byte picks the type
// (in the order of kTypes), the rest is the find, from the start of a
// partition over it and as long as it. Nothing a check reads may crash it,
// hang it or make it allocate beyond its bounds; what it decodes stays
// within its budget.
#include <algorithm>
#include <string_view>

#include "format_check.h"
#include "fuzz_support.h"

namespace {

// The types the checks know; the seed builder uses the same order.
constexpr std::string_view kTypes[] = {"jpg", "png", "tif",  "zip",    "docx", "gz",  "rar", "7z",  "pdf",
                                       "sqlite", "exe", "ogg", "mid", "mkv",  "wmv", "mpg", "mp3", "ts", "ico"};
constexpr size_t kProbeBytes = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || kx::fuzz::tooLarge(size))
        return -1;
    const std::string_view type = kTypes[data[0] % std::size(kTypes)];
    kx::fuzz::ImagePartition image(data + 1, size - 1, FS_UNKNOWN, 0, kProbeBytes);
    kx::marlowen::Source source(image.part());
    const kx::ByteView head(data + 1, std::min<size_t>(size - 1, kx::marlowen::kHeadBytes));
    kx::marlowen::Cursor cursor(source, 0, head);
    kx::marlowen::checkFormat(type, cursor, size - 1);
    // The gzip sizer walks the deflate stream after the header on its own.
    if (type == "gz")
        kx::marlowen::deflateEnd(cursor, 10, size - 1);
    return 0;
}
