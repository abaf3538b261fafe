#include "kx/text.h"

#include "kx/output_names.h"

#include <sys/stat.h>

namespace kx {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr unsigned kMaxUniqueSuffix = 100000;

void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

template <typename UnitAt>
std::string convert(size_t count, bool stopAtNul, UnitAt unitAt)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = unitAt(i);
        if (u == 0 && stopAtNul)
            break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            const uint32_t lo = unitAt(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    return out;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string utf16ToUtf8(const uint16_t* units, size_t count, bool stopAtNul)
{
    if (!units)
        return {};
    return convert(count, stopAtNul, [units](size_t i) { return uint32_t{units[i]}; });
}

std::string utf16leToUtf8(ByteView bytes, bool stopAtNul)
{
    return convert(bytes.size() / 2, stopAtNul, [&bytes](size_t i) { return uint32_t{*bytes.le16(2 * i)}; });
}

std::string utf16beToUtf8(ByteView bytes, bool stopAtNul)
{
    return convert(bytes.size() / 2, stopAtNul, [&bytes](size_t i) { return uint32_t{*bytes.be16(2 * i)}; });
}

std::u16string utf8ToUtf16(const char* text, size_t maxUnits)
{
    if (!text)
        return {};
    constexpr char16_t kReplacement = 0xFFFD;
    constexpr uint32_t kSurrogateBase = 0x10000, kHighSurrogate = 0xD800, kLowSurrogate = 0xDC00;
    constexpr unsigned kSurrogatePayloadBits = 10;  // each half of a pair carries ten bits
    constexpr uint32_t kSurrogatePayloadMask = 0x3FF;
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p && out.size() + 2 <= maxUnits) {
        const unsigned char b = *p;
        const int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        if (extra < 0) {
            out.push_back(kReplacement);
            ++p;
            continue;
        }
        uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        int i = 1;
        for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i)
            cp = (cp << 6) | (p[i] & 0x3F);
        p += i;
        // Overlong forms, encoded surrogates and values past U+10FFFF are not
        // characters: they would give a lone or a wrapped surrogate.
        constexpr uint32_t kMinForExtra[] = {0, 0x80, 0x800, 0x10000};
        constexpr uint32_t kMaxCodePoint = 0x10FFFF, kSurrogateEnd = 0xDFFF;
        const bool invalid = i <= extra || cp < kMinForExtra[extra] || cp > kMaxCodePoint ||
                             (cp >= kHighSurrogate && cp <= kSurrogateEnd);
        if (invalid) {
            out.push_back(kReplacement);
        } else if (cp >= kSurrogateBase) {
            cp -= kSurrogateBase;
            out.push_back(static_cast<char16_t>(kHighSurrogate + (cp >> kSurrogatePayloadBits)));
            out.push_back(static_cast<char16_t>(kLowSurrogate + (cp & kSurrogatePayloadMask)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string sanitizeComponent(std::string_view name)
{
    std::string out;
    out.reserve(name.size() + 1);
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    if (out.empty() || out == "." || out == "..")
        out.insert(out.begin(), '_');
    return out;
}

std::string uniqueOutputPath(const std::string& dir, const std::string& name)
{
    // Over-long names are shortened, keeping their extension.
    for (unsigned n = 1; n < kMaxUniqueSuffix; ++n) {
        std::string candidate = (dir.empty() ? "" : dir + "/") + fitComponent(name, n);
        if (!exists(candidate))
            return candidate;
    }
    return {};
}

}  // namespace kx
