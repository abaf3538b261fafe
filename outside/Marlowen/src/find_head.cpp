// Implementation notes: a saved scan is reopened on a disk that may have
// changed since (written over, or another disk of the same layout). Before a
// find is read as whole, its first bytes on the disk as it is now must still
// carry a signature of its type. A sizer may name a find after what it holds
// (a ZIP that is a word-processing package, a RIFF that is a video): those
// types are traced back to the signature they start with.
#include <algorithm>
#include <string_view>

#include "engine.h"

namespace kx::marlowen {
namespace {

struct Derived {
    std::string_view type;
    std::string_view base;  // the type of the signature it starts with
};

constexpr Derived kDerived[] = {
    {"avi", "wav"},  {"dll", "exe"},  {"doc", "ole"},  {"xls", "ole"},  {"ppt", "ole"},  {"docx", "zip"},
    {"xlsx", "zip"}, {"pptx", "zip"}, {"odt", "zip"},  {"ods", "zip"},  {"odp", "zip"},  {"mov", "mp4"},
    {"3g2", "mp4"},  {"3gp", "mp4"},  {"m4a", "mp4"},  {"m4b", "mp4"},  {"m4p", "mp4"},  {"m4v", "mp4"},
    {"heic", "mp4"}, {"avif", "mp4"}, {"wmv", "asf"},  {"wma", "asf"},
};

std::string_view baseType(std::string_view type)
{
    for (const Derived& d : kDerived)
        if (d.type == type)
            return d.base;
    return type;
}

}  // namespace

size_t headBytesNeeded()
{
    size_t most = 0;
    for (const Signature& s : signatures())
        most = std::max(most, s.magicOffset + s.magic.size());
    return most;
}

bool headCarriesType(kx::ByteView head, std::string_view type)
{
    const std::string_view base = baseType(type);
    bool known = false;
    for (const Signature& s : signatures()) {
        if (base != s.type)
            continue;
        known = true;
        if (head.equals(s.magicOffset, s.magic))
            return true;
    }
    if (known)
        return false;
    // A type a sizer names that the list above does not trace: any signature will do.
    return std::any_of(signatures().begin(), signatures().end(),
                       [&](const Signature& s) { return head.equals(s.magicOffset, s.magic); });
}

const Signature* signatureOfHead(kx::ByteView head)
{
    constexpr size_t kFewestMagicBytes = 3;
    for (const Signature& s : signatures())
        if (s.magic.size() >= kFewestMagicBytes && head.equals(s.magicOffset, s.magic))
            return &s;
    return nullptr;
}

}  // namespace kx::marlowen
