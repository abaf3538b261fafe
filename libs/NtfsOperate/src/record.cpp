// Implementation notes: MFT record and attribute gates. A record passes when
// it holds its header, starts with "FILE" and its first attribute lies inside
// it. Attributes are walked with a shrinking budget: each must hold its
// header, its name and its value (or run list) inside its own length, and its
// length inside the record; a malformed one ends the walk.
#include "core.h"

#include "kx/checked.h"

namespace kx::orvelle {

RecordReject gateRecord(ByteView r)
{
    if (r.size() < rec::kHeaderSize)
        return RecordReject::Short;
    if (!r.equals(rec::kMagic, rec::kMagicFile))
        return RecordReject::NotFile;
    const uint16_t first = *r.le16(rec::kAttrsOffset);
    if (first < rec::kHeaderSize - sizeof(uint64_t) || first >= r.size())
        return RecordReject::FirstAttribute;
    if (first % attr::kAlignment)
        return RecordReject::Alignment;
    const uint32_t allocated = *r.le32(rec::kBytesAllocated);
    if (allocated < rec::kHeaderSize)
        return RecordReject::Allocated;
    const uint64_t inUse = *r.le32(rec::kBytesInUse);
    if (inUse > allocated || inUse > r.size() || inUse < uint64_t{first} + sizeof(uint32_t))
        return RecordReject::InUse;
    // Every attribute takes at least its resident header: that bounds the steps.
    uint64_t off = first;
    for (size_t steps = 0; steps <= inUse / attr::kResidentHeader; ++steps) {
        if (off + sizeof(uint32_t) > inUse)
            return RecordReject::EndMarker;
        if (*r.le32(off) == attr::kEnd)
            return RecordReject::None;
        const auto length = r.le32(off + attr::kLength);
        if (!length || *length < attr::kResidentHeader || *length % attr::kAlignment || off + *length > inUse)
            return RecordReject::AttributeLength;
        off += *length;
    }
    return RecordReject::EndMarker;
}

const char* rejectName(RecordReject r)
{
    switch (r) {
    case RecordReject::None: return "none";
    case RecordReject::Short: return "shorter than the record header";
    case RecordReject::NotFile: return "no FILE magic";
    case RecordReject::FirstAttribute: return "first attribute offset outside the record";
    case RecordReject::Alignment: return "first attribute offset not a multiple of 8";
    case RecordReject::Allocated: return "allocated size smaller than the header";
    case RecordReject::InUse: return "in-use size past the allocated size or record, or short of the end marker";
    case RecordReject::AttributeLength: return "attribute length short, unaligned or past the in-use size";
    case RecordReject::EndMarker: return "no end marker inside the in-use size";
    }
    return "unknown";
}

Status checkRecord(ByteView r)
{
    const RecordReject why = gateRecord(r);
    if (why == RecordReject::None)
        return Status::Ok;
    if (why == RecordReject::NotFile)
        return Status::NotThisFs;
    if (DiagnosticWanted(DIAGNOSTIC_INFO))
        Diagnostic(DIAGNOSTIC_INFO, "Orvelle", "MFT record %u refused: %s (first attribute %u, in use %u, allocated %u)",
                   r.le32(rec::kOwnNumber).value_or(0), rejectName(why), r.le16(rec::kAttrsOffset).value_or(0),
                   r.le32(rec::kBytesInUse).value_or(0), r.le32(rec::kBytesAllocated).value_or(0));
    return Status::Corrupt;
}

uint16_t recordFlags(ByteView r)
{
    return r.le16(rec::kFlags).value_or(0);
}

std::optional<AttrRef> parseAttribute(ByteView at)
{
    const auto type = at.le32(attr::kType);
    const auto length = at.le32(attr::kLength);
    if (!type || !length || *length < attr::kResidentHeader || *length > at.size())
        return std::nullopt;
    AttrRef a;
    a.type = *type;
    a.whole = *at.sub(0, *length);
    a.nonResident = *a.whole.u8(attr::kNonResident) != 0;
    const uint16_t nameOff = *a.whole.le16(attr::kNameOffset);
    const size_t nameBytes = size_t{*a.whole.u8(attr::kNameLength)} * sizeof(uint16_t);
    const auto name = a.whole.sub(nameOff, nameBytes);
    if (!name)
        return std::nullopt;
    a.name = *name;
    if (!a.nonResident) {
        const auto value = a.whole.sub(*a.whole.le16(attr::kValueOffset), *a.whole.le32(attr::kValueLength));
        if (!value)
            return std::nullopt;
        a.value = *value;
        return a;
    }
    if (a.whole.size() < attr::kNonResidentHeader)
        return std::nullopt;
    a.lowestVcn = *a.whole.le64(attr::kLowestVcn);
    a.highestVcn = *a.whole.le64(attr::kHighestVcn);
    a.allocatedSize = *a.whole.le64(attr::kAllocatedSize);
    a.dataSize = *a.whole.le64(attr::kDataSize);
    const uint16_t runOff = *a.whole.le16(attr::kRunListOffset);
    if (runOff < attr::kNonResidentHeader - sizeof(uint64_t) || runOff > a.whole.size())
        return std::nullopt;
    a.runList = a.whole.tail(runOff);
    return a;
}

void forEachAttribute(ByteView r, const std::function<bool(const AttrRef&)>& fn)
{
    if (checkRecord(r) != Status::Ok)
        return;
    size_t off = *r.le16(rec::kAttrsOffset);
    // Every attribute takes at least its resident header: that bounds the steps.
    for (size_t steps = 0; steps < r.size() / attr::kResidentHeader; ++steps) {
        const auto type = r.le32(off);
        if (!type || *type == attr::kEnd)
            return;
        const auto a = parseAttribute(r.tail(off));
        if (!a || !fn(*a))
            return;
        off += a->whole.size();
    }
}

std::optional<FileName> parseFileName(ByteView v)
{
    if (v.size() < fname::kName)
        return std::nullopt;
    FileName f;
    f.parent = *v.le64(fname::kParent);
    f.creation = *v.le64(fname::kCreation);
    f.realSize = *v.le64(fname::kRealSize);
    f.flags = *v.le32(fname::kFlags);
    f.storedLength = *v.u8(fname::kNameLength);
    f.nameSpace = *v.u8(fname::kNamespace);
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
