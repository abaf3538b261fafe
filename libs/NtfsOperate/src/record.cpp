// Implementation notes: the record gate and attribute walk of the shared NTFS
// layout, said through the diagnostic callback, and the $FILE_NAME reader.
#include "core.h"

#include "kx/checked.h"

namespace kx::orvelle {

Status checkRecord(ByteView r)
{
    const RecordReject why = gateRecord(r);
    if (why == RecordReject::None)
        return Status::Ok;
    if (why == RecordReject::NotFile)
        return Status::NotThisFs;
    if (DiagnosticWanted(DIAGNOSTIC_INFO))
        Diagnostic(DIAGNOSTIC_INFO, "Orvelle", "MFT record %u refused: %s (first attribute %u, in use %u, allocated %u)",
                   r.le(rec::kOwnNumber).value_or(0), rejectName(why), r.le(rec::kAttrsOffset).value_or(0),
                   r.le(rec::kBytesInUse).value_or(0), r.le(rec::kBytesAllocated).value_or(0));
    return Status::Corrupt;
}

uint16_t recordFlags(ByteView r)
{
    return r.le(rec::kFlags).value_or(0);
}

void forEachAttribute(ByteView r, const std::function<bool(const AttrRef&)>& fn)
{
    if (checkRecord(r) == Status::Ok)
        walkAttributes(r, fn);
}

std::optional<FileName> parseFileName(ByteView v)
{
    if (v.size() < fname::kName)
        return std::nullopt;
    FileName f;
    f.parent = *v.le(fname::kParent);
    f.creation = *v.le(fname::kCreation);
    f.realSize = *v.le(fname::kRealSize);
    f.flags = *v.le(fname::kFlags);
    f.storedLength = *v.le(fname::kNameLength);
    f.nameSpace = *v.le(fname::kNamespace);
    // The copy is bounded by the value: a length byte larger than what the
    // value holds gives only the units that are there.
    const size_t avail = (v.size() - fname::kName) / sizeof(uint16_t);
    const size_t n = std::min<size_t>(f.storedLength, avail);
    f.units.reserve(n);
    for (size_t i = 0; i < n; ++i)
        f.units.push_back(*v.le16(fname::kName + i * sizeof(uint16_t)));
    return f;
}

std::optional<FileName> pickFileName(ByteView r)
{
    std::optional<FileName> dos;
    std::optional<FileName> found;
    forEachAttribute(r, [&](const AttrRef& a) {
        if (a.type != attr::kFileName || a.nonResident)
            return true;
        auto f = parseFileName(a.value);
        if (!f)
            return true;
        if (f->nameSpace == fname::kNamespaceDos) {
            dos = std::move(f);
            return true;
        }
        found = std::move(f);
        return false;
    });
    return found ? found : dos;
}

std::string utf16Name(const char* ascii)
{
    std::string out;
    for (const char* p = ascii; p && *p; ++p) {
        out.push_back(*p);
        out.push_back('\0');
    }
    return out;
}

}  // namespace kx::orvelle
