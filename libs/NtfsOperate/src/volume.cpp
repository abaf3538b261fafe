// Implementation notes: opening a volume and reading MFT records. The boot
// sector comes from the partition record's probe block (read from the
// partition's byte 0 when the record has none); record 0 is read at the MFT's
// first cluster and its own unnamed data attribute maps every other record.
// Record 0's attribute list is not followed: it would need the MFT itself.
#include "state.h"

#include <algorithm>
#include <cstring>

#include "kx/checked.h"

namespace kx::orvelle {

std::unique_ptr<Volume> Volume::open(Partiton_Struct* part)
{
    if (!part || !part->device)
        return nullptr;
    std::vector<uint8_t> bootBytes(boot::kSize);
    if (part->probe)
        std::memcpy(bootBytes.data(), part->probe, boot::kSize);
    else if (readPartition(part, 0, bootBytes.data(), boot::kSize) != boot::kSize)
        return nullptr;
    auto geo = parseBootSector(ByteView(bootBytes.data(), bootBytes.size()));
    if (!geo)
        return nullptr;
    auto v = std::make_unique<Volume>();
    v->m_part = part;
    v->m_geo = *geo;
    std::vector<uint8_t> rec0(geo->recordSize);
    const auto at = checkedMul(geo->mftCluster, geo->clusterSize);
    if (!at || readPartition(part, *at, rec0.data(), rec0.size()) != rec0.size())
        return nullptr;
    if (!Ntfs_Fixup_Record(rec0.data(), rec0.size()))
        return nullptr;
    const ByteView r(rec0.data(), rec0.size());
    if (checkRecord(r) != Status::Ok)
        return nullptr;
    v->m_mft = v->Ntfs_Find_Attribute(r, 0, attr::kData, {}, false);
    if (!v->m_mft || v->m_mft->resident() || v->m_mft->runs().empty())
        return nullptr;
    return v;
}

uint64_t Volume::recordCount() const
{
    const uint64_t clusters = std::min(m_mft->highestVcn() - m_mft->lowestVcn() + 1, m_mft->mappedClusters());
    return clusters * m_geo.clusterSize / m_geo.recordSize;
}

bool Volume::Ntfs_Read_Mft_Record(uint64_t number, std::vector<uint8_t>& out) const
{
    out.resize(m_geo.recordSize);
    const auto at = checkedMul(number, m_geo.recordSize);
    if (!at || m_mft->Ntfs_Read_Attribute(m_part, *at, out.data(), out.size()) != out.size())
        return false;
    return Ntfs_Fixup_Record(out.data(), out.size());
}

std::unique_ptr<AttrData> Volume::Ntfs_Find_Attribute(ByteView record, uint64_t own, uint32_t type, std::string_view name,
                                                bool followList) const
{
    std::unique_ptr<AttrData> hit;
    forEachAttribute(record, [&](const AttrRef& a) {
        if (a.type == attr::kAttributeList && followList && type != attr::kAttributeList) {
            hit = Ntfs_Find_Attribute_Helper_List(a, own, type, name);
            return !hit;
        }
        if (a.type != type || a.name.size() != name.size()
            || (!name.empty() && std::memcmp(a.name.data(), name.data(), name.size()) != 0))
            return true;
        hit = AttrData::Ntfs_Prepare_Attribute_Context(a, m_geo);
        return false;
    });
    return hit;
}

// Only the first entry of the wanted attribute counts: an attribute split over
// several extension records is read up to the end of its first extent.
std::unique_ptr<AttrData> Volume::Ntfs_Find_Attribute_Helper_List(const AttrRef& list, uint64_t own, uint32_t type,
                                             std::string_view name) const
{
    const auto data = AttrData::Ntfs_Prepare_Attribute_Context(list, m_geo);
    if (data->size() > alist::kMaxListSize)
        return nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(data->size()));
    if (data->Ntfs_Read_Attribute(m_part, 0, bytes.data(), bytes.size()) != bytes.size())
        return nullptr;
    const ByteView v(bytes.data(), bytes.size());
    size_t off = 0;
    for (size_t steps = 0; steps < bytes.size() / alist::kMinEntry; ++steps) {
        const ByteView entry = v.tail(off);
        const auto t = entry.le(alist::kType);
        const auto len = entry.le(alist::kLength);
        if (!t || !len || *t == attr::kEnd || *len < alist::kMinEntry || *len > bytes.size() - off)
            return nullptr;
        const size_t nameBytes = size_t{*entry.le(alist::kNameLength)} * sizeof(uint16_t);
        const auto entryName = v.sub(off + *entry.le(alist::kNameOffset), nameBytes);
        if (*t == type && entryName && entryName->size() == name.size()
            && (name.empty() || std::memcmp(entryName->data(), name.data(), name.size()) == 0)) {
            const uint64_t seg = *entry.le(alist::kSegment) & kRecordNumberMask;
            if (seg == own)
                return nullptr;
            std::vector<uint8_t> ext;
            if (!Ntfs_Read_Mft_Record(seg, ext))
                return nullptr;
            const ByteView e(ext.data(), ext.size());
            // The extension must name this record as its base.
            if (checkRecord(e) != Status::Ok || (*e.le(rec::kBaseReference) & kRecordNumberMask) != own)
                return nullptr;
            return Ntfs_Find_Attribute(e, seg, type, name, false);
        }
        off += *len;
    }
    return nullptr;
}

}  // namespace kx::orvelle

namespace kx::orvelle {

std::vector<uint8_t> Volume::attributeList(ByteView record) const
{
    std::vector<uint8_t> bytes;
    forEachAttribute(record, [&](const AttrRef& a) {
        if (a.type != attr::kAttributeList)
            return true;
        const auto data = AttrData::Ntfs_Prepare_Attribute_Context(a, m_geo);
        if (data && data->size() <= alist::kMaxListSize) {
            bytes.resize(static_cast<size_t>(data->size()));
            bytes.resize(static_cast<size_t>(data->Ntfs_Read_Attribute(m_part, 0, bytes.data(), bytes.size())));
        }
        return false;
    });
    return bytes;
}

// In folders of a few thousand entries the name may move to an extension
// record; only the base's own list is followed, and only a bounded number of
// distinct extension records that name this record as their base.
std::optional<FileName> Volume::fileName(ByteView record, uint64_t own) const
{
    auto found = pickFileName(record);
    if (found && found->nameSpace != fname::kNamespaceDos)
        return found;
    if (checkRecord(record) != Status::Ok || (*record.le(rec::kBaseReference) & kRecordNumberMask) != 0)
        return found;
    const std::vector<uint8_t> bytes = attributeList(record);
    const ByteView v(bytes.data(), bytes.size());
    std::vector<uint64_t> tried;
    size_t off = 0;
    for (size_t steps = 0; steps < bytes.size() / alist::kMinEntry; ++steps) {
        const ByteView entry = v.tail(off);
        const auto t = entry.le(alist::kType);
        const auto len = entry.le(alist::kLength);
        if (!t || !len || *t == attr::kEnd || *len < alist::kMinEntry || *len > bytes.size() - off)
            break;
        const uint64_t seg = *entry.le(alist::kSegment) & kRecordNumberMask;
        off += *len;
        if (*t != attr::kFileName || seg == own || std::find(tried.begin(), tried.end(), seg) != tried.end())
            continue;
        if (tried.size() >= alist::kMaxNameSegments)
            break;
        tried.push_back(seg);
        std::vector<uint8_t> ext;
        if (!Ntfs_Read_Mft_Record(seg, ext))
            continue;
        const ByteView e(ext.data(), ext.size());
        if (checkRecord(e) != Status::Ok || (*e.le(rec::kBaseReference) & kRecordNumberMask) != own)
            continue;
        auto name = pickFileName(e);
        if (name && name->nameSpace != fname::kNamespaceDos)
            return name;
        if (name && !found)
            found = std::move(name);
    }
    return found;
}

}  // namespace kx::orvelle
