#include "kx/output_names.h"

#include <sys/stat.h>

#include <cerrno>

#include "kx/text.h"

namespace kx {
namespace {

// An extension longer than this is part of the name, not a type.
constexpr size_t kMaxExtensionBytes = 32;
constexpr unsigned kMaxNumber = 1000000;

bool taken(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Longest prefix of text not above limit bytes that ends on a character boundary.
std::string_view cutUtf8(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string key(const std::string& dir, std::string_view name)
{
    std::string k = dir;
    k += '\0';
    k += name;
    return k;
}

}  // namespace

std::string fitComponent(std::string_view name, unsigned number, size_t maxBytes)
{
    const std::string clean = sanitizeComponent(name);
    const size_t dot = clean.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0 && clean.size() - dot <= kMaxExtensionBytes;
    const std::string_view stem = hasExt ? std::string_view(clean).substr(0, dot) : std::string_view(clean);
    const std::string_view ext = hasExt ? std::string_view(clean).substr(dot) : std::string_view();
    const std::string suffix = number > 1 ? " (" + std::to_string(number) + ")" : std::string();
    const size_t room = maxBytes > ext.size() + suffix.size() ? maxBytes - ext.size() - suffix.size() : 1;
    std::string out(cutUtf8(stem, room));
    if (out.empty())
        out = "_";
    out += suffix;
    out += ext;
    return out;
}

std::string OutputNamer::candidate(const std::string& dir, std::string_view name, unsigned number) const
{
    return (dir.empty() ? std::string() : dir + "/") + fitComponent(name, number, m_max);
}

std::string OutputNamer::freeFilePath(const std::string& dir, std::string_view name)
{
    unsigned& next = m_nextFree[key(dir, name)];
    for (unsigned n = next ? next : 1; n < kMaxNumber; ++n) {
        std::string path = candidate(dir, name, n);
        if (!taken(path)) {
            next = n + 1;
            return path;
        }
    }
    return {};
}

std::string OutputNamer::folderPath(const std::string& dir, std::string_view name)
{
    const std::string k = key(dir, name);
    const auto known = m_folders.find(k);
    if (known != m_folders.end())
        return known->second;
    unsigned& next = m_nextFree[k];
    for (unsigned n = next ? next : 1; n < kMaxNumber; ++n) {
        std::string path = candidate(dir, name, n);
        struct stat st {};
        if (mkdir(path.c_str(), 0755) != 0) {
            if (errno != EEXIST)
                return {};
            // lstat: a link to a folder is not ours to write through.
            if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
        }
        next = n + 1;
        m_folders.emplace(k, path);
        return path;
    }
    return {};
}

}  // namespace kx
