// Implementation notes: opening a volume and reading MFT records. The boot
// sector comes from the partition record's probe block (read from the
// partition's byte 0 when the record has none); record 0 is read at the MFT's
// first cluster and its own unnamed data attribute maps every other record.
// An MFT of many runs (a nearly full volume) goes on in extension records that
// record 0's attribute list names: each is read through the part of the MFT
// mapped by record 0 itself, so it must lie there, and its extents are joined
// in the VCN order their own headers give (the list only points at the
// records). Records the MFT's size counts that no joined run maps are said,
// with how many, when the volume opens. A base record's attribute list is followed likewise for
// every extent of an attribute and for the file name. An extension record
// stands for part of its base only while it still names that base and
// carries the sequence number the list's reference gives (or the next one,
// when it was freed with its file); one reused since is said and not read.
// The walk of a list reads each extension record once and is bounded by the
// list's size.
#include "state.h"

#include <algorithm>
#include <cstring>
#include <map>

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
    v->m_mft = joinMftExtents(r, std::move(v->m_mft), v->m_geo, part, 0);
    v->m_shortfall = mftShortfall(*v->m_mft, v->m_geo);
    if (v->m_shortfall.unread)
        Diagnostic(DIAGNOSTIC_WARNING, "Orvelle", "the MFT could not be followed past record %llu: %llu records were not read",
                   static_cast<unsigned long long>(v->m_shortfall.lastRead),
                   static_cast<unsigned long long>(v->m_shortfall.unread));
    return v;
}

// The records up to the data size whose bytes some cluster no run maps
// holds: each counted once, in record order.
MftShortfall mftShortfall(const AttrData& mft, const Geometry& g)
{
    MftShortfall out;
    if (mft.resident() || g.recordSize == 0 || g.clusterSize == 0)
        return out;
    const uint64_t records = mft.size() / g.recordSize;
    uint64_t counted = 0;  // records below this are counted or mapped
    bool first = true;
    const auto gap = [&](uint64_t fromVcn, uint64_t toVcn) {
        const uint64_t from = std::max(counted, fromVcn * g.clusterSize / g.recordSize);
        const uint64_t to = std::min(records, (toVcn * g.clusterSize + g.recordSize - 1) / g.recordSize);
        if (from >= to)
            return;
        if (first)
            out.lastRead = from == 0 ? 0 : from - 1;
        first = false;
        out.unread += to - from;
        counted = to;
    };
    uint64_t vcn = 0;
    for (const Run& r : mft.runs()) {
        if (r.vcn > vcn)
            gap(vcn, r.vcn);
        if (r.lcn < 0)
            gap(r.vcn, r.vcn + r.length);
        vcn = std::max(vcn, r.vcn + r.length);
    }
    const uint64_t needed = (mft.size() + g.clusterSize - 1) / g.clusterSize;
    if (needed > vcn)
        gap(vcn, needed);
    return out;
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

namespace {

bool sameName(ByteView a, std::string_view b)
{
    return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

struct ListEntry {
    uint32_t type = 0;
    uint64_t lowestVcn = 0;
    uint64_t reference = 0;  // the record that holds the attribute, with its sequence number
    ByteView name;
};

// The entries of an attribute list's value in order; a malformed entry or the
// end marker ends the walk (each entry takes at least kMinEntry bytes).
std::vector<ListEntry> parseAttributeList(ByteView v)
{
    std::vector<ListEntry> out;
    size_t off = 0;
    for (size_t steps = 0; steps < v.size() / alist::kMinEntry; ++steps) {
        const ByteView entry = v.tail(off);
        const auto t = entry.le(alist::kType);
        const auto len = entry.le(alist::kLength);
        if (!t || !len || *t == attr::kEnd || *len < alist::kMinEntry || *len > v.size() - off)
            break;
        ListEntry e;
        e.type = *t;
        e.lowestVcn = *entry.le(alist::kLowestVcn);
        e.reference = *entry.le(alist::kSegment);
        const size_t nameBytes = size_t{*entry.le(alist::kNameLength)} * sizeof(uint16_t);
        const auto name = entry.sub(*entry.le(alist::kNameOffset), nameBytes);
        if (name && name->size() <= *len) {
            e.name = *name;
            out.push_back(e);
        }
        off += *len;
    }
    return out;
}

// The extent of an attribute that starts at a VCN (a resident one has only one).
std::optional<AttrRef> findExtent(ByteView record, uint32_t type, std::string_view name, uint64_t lowestVcn)
{
    std::optional<AttrRef> hit;
    forEachAttribute(record, [&](const AttrRef& a) {
        if (a.type != type || !sameName(a.name, name) || (a.nonResident && a.lowestVcn != lowestVcn))
            return true;
        hit = a;
        return false;
    });
    return hit;
}

}  // namespace

std::unique_ptr<AttrData> Volume::Ntfs_Find_Attribute(ByteView record, uint64_t own, uint32_t type, std::string_view name,
                                                bool followList) const
{
    std::unique_ptr<AttrData> hit;
    forEachAttribute(record, [&](const AttrRef& a) {
        if (a.type == attr::kAttributeList && followList && type != attr::kAttributeList) {
            hit = Ntfs_Find_Attribute_Helper_List(record, a, own, type, name);
            return !hit;
        }
        if (a.type != type || !sameName(a.name, name))
            return true;
        hit = AttrData::Ntfs_Prepare_Attribute_Context(a, m_geo);
        return false;
    });
    return hit;
}

const char* Volume::extensionProblem(uint64_t reference, uint64_t own, std::vector<uint8_t>& out) const
{
    if (!Ntfs_Read_Mft_Record(reference & kRecordNumberMask, out))
        return "cannot be read whole";
    return extensionOf(ByteView(out.data(), out.size()), reference, own);
}

const char* extensionOf(ByteView e, uint64_t reference, uint64_t own)
{
    if (checkRecord(e) != Status::Ok)
        return "is no sound record";
    // A base reference of 0 marks a base record, never an extension (of record 0 neither).
    const uint64_t baseReference = *e.le(rec::kBaseReference);
    if (baseReference == 0 || (baseReference & kRecordNumberMask) != own)
        return "belongs to another record now";
    // Freeing a record advances its sequence number (never to 0): a record
    // freed with its file is one ahead; one taken by another file since is not.
    const uint16_t want = static_cast<uint16_t>(reference >> kSequenceShift);
    const uint16_t have = e.le(rec::kSequence).value_or(0);
    uint16_t freed = static_cast<uint16_t>(want + 1);
    if (freed == 0)
        freed = 1;
    const bool inUse = (recordFlags(e) & rec::kFlagInUse) != 0;
    if (want != 0 && have != want && (inUse || have != freed))
        return "was reused since (its sequence number moved on)";
    return nullptr;
}

// Every extent the list names is read, in VCN order, from the base or from an
// extension record that passes extensionOf; an extent that cannot be had is
// said and leaves a gap, so its bytes read as failures.
std::unique_ptr<AttrData> joinListedExtents(const ListedExtents& w)
{
    const auto listData = AttrData::Ntfs_Prepare_Attribute_Context(w.list, w.geometry);
    if (listData->size() > alist::kMaxListSize)
        return nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(listData->size()));
    if (listData->Ntfs_Read_Attribute(w.partition, 0, bytes.data(), bytes.size(), w.partitionBase) != bytes.size())
        return nullptr;
    std::vector<ListEntry> extents;
    for (const ListEntry& e : parseAttributeList(ByteView(bytes.data(), bytes.size())))
        if (e.type == w.type && sameName(e.name, w.name))
            extents.push_back(e);
    std::stable_sort(extents.begin(), extents.end(),
                     [](const ListEntry& a, const ListEntry& b) { return a.lowestVcn < b.lowestVcn; });
    std::vector<AttrRef> found;
    std::map<uint64_t, std::vector<uint8_t>> records;  // extension record -> its bytes (empty: refused)
    std::vector<uint64_t> taken;  // records whose extents were all taken (byRecordVcn)
    const auto takeAll = [&](ByteView holder) {
        forEachAttribute(holder, [&](const AttrRef& a) {
            if (a.type == w.type && sameName(a.name, w.name))
                found.push_back(a);
            return true;
        });
    };
    // The base's own extents count whether the list names it or not.
    if (w.byRecordVcn) {
        taken.push_back(w.own);
        takeAll(w.base);
    }
    for (const ListEntry& e : extents) {
        const uint64_t seg = e.reference & kRecordNumberMask;
        ByteView holder = w.base;
        if (seg != w.own) {
            auto it = records.find(seg);
            if (it == records.end()) {
                std::vector<uint8_t> ext;
                const char* why = w.fetch(seg, ext) ? extensionOf(ByteView(ext.data(), ext.size()), e.reference, w.own)
                                                    : "cannot be read whole";
                if (why) {
                    Diagnostic(DIAGNOSTIC_INFO, "Orvelle",
                               "extension record %llu of record %llu %s: attribute 0x%X from VCN %llu is not read",
                               static_cast<unsigned long long>(seg), static_cast<unsigned long long>(w.own), why, w.type,
                               static_cast<unsigned long long>(e.lowestVcn));
                    ext.clear();
                }
                it = records.emplace(seg, std::move(ext)).first;
            }
            holder = ByteView(it->second.data(), it->second.size());
        }
        if (holder.empty())
            continue;
        if (!w.byRecordVcn) {
            if (const std::optional<AttrRef> a = findExtent(holder, w.type, w.name, e.lowestVcn))
                found.push_back(*a);
            continue;
        }
        if (std::find(taken.begin(), taken.end(), seg) != taken.end())
            continue;
        taken.push_back(seg);
        takeAll(holder);
    }
    if (w.byRecordVcn)
        std::stable_sort(found.begin(), found.end(), [](const AttrRef& a, const AttrRef& b) {
            return (a.nonResident ? a.lowestVcn : 0) < (b.nonResident ? b.lowestVcn : 0);
        });
    std::unique_ptr<AttrData> data;
    for (const AttrRef& a : found) {
        if (!data) {
            data = AttrData::Ntfs_Prepare_Attribute_Context(a, w.geometry);
            if (data->resident())
                return data;
        } else if (!data->appendExtent(a, w.geometry)) {
            Diagnostic(DIAGNOSTIC_INFO, "Orvelle", "extent of attribute 0x%X of record %llu at VCN %llu overlaps another",
                       w.type, static_cast<unsigned long long>(w.own), static_cast<unsigned long long>(a.lowestVcn));
        }
    }
    if (data && data->lowestVcn() != 0)
        data->sizeFromMapping();
    return data;
}

std::unique_ptr<AttrData> Volume::Ntfs_Find_Attribute_Helper_List(ByteView base, const AttrRef& list, uint64_t own,
                                                                  uint32_t type, std::string_view name) const
{
    ListedExtents w{base, list, own, type, name, m_geo, m_part, 0,
                    [this](uint64_t number, std::vector<uint8_t>& out) { return Ntfs_Read_Mft_Record(number, out); }};
    return joinListedExtents(w);
}

std::unique_ptr<AttrData> joinMftExtents(ByteView record0, std::unique_ptr<AttrData> mft, const Geometry& g,
                                         Partiton_Struct* part, uint64_t partitionBase)
{
    std::optional<AttrRef> list;
    forEachAttribute(record0, [&](const AttrRef& a) {
        if (a.type != attr::kAttributeList)
            return true;
        list = a;
        return false;
    });
    if (!list || !mft || mft->resident())
        return mft;
    // Extension records are read through record 0's own extent alone.
    const AttrData& first = *mft;
    const ListedExtents w{record0, *list, 0, attr::kData, {}, g, part, partitionBase,
                          [&](uint64_t number, std::vector<uint8_t>& out) {
                              out.assign(g.recordSize, 0);
                              const auto at = checkedMul(number, g.recordSize);
                              return at && first.Ntfs_Read_Attribute(part, *at, out.data(), out.size(), partitionBase)
                                  == out.size()
                                  && Ntfs_Fixup_Record(out.data(), out.size());
                          },
                          true};
    std::unique_ptr<AttrData> joined = joinListedExtents(w);
    // Only a mapping that starts where record 0's does and goes further replaces it.
    if (!joined || joined->resident() || joined->lowestVcn() != 0 || joined->mappedClusters() <= first.mappedClusters())
        return mft;
    return joined;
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

std::optional<uint64_t> Volume::nameRecordListed(ByteView record, uint64_t own) const
{
    const std::vector<uint8_t> bytes = attributeList(record);
    for (const ListEntry& entry : parseAttributeList(ByteView(bytes.data(), bytes.size())))
        if (entry.type == attr::kFileName && (entry.reference & kRecordNumberMask) != own)
            return entry.reference & kRecordNumberMask;
    return std::nullopt;
}

// In folders of a few thousand entries, and for files of many runs, the name
// may move to an extension record; only the base's own list is followed, and
// only a bounded number of distinct extension records that pass
// extensionProblem (said when they do not).
std::optional<FileName> Volume::fileName(ByteView record, uint64_t own) const
{
    auto found = pickFileName(record);
    if (found && found->nameSpace != fname::kNamespaceDos)
        return found;
    if (checkRecord(record) != Status::Ok || (*record.le(rec::kBaseReference) & kRecordNumberMask) != 0)
        return found;
    const std::vector<uint8_t> bytes = attributeList(record);
    std::vector<uint64_t> tried;
    for (const ListEntry& entry : parseAttributeList(ByteView(bytes.data(), bytes.size()))) {
        const uint64_t seg = entry.reference & kRecordNumberMask;
        if (entry.type != attr::kFileName || seg == own || std::find(tried.begin(), tried.end(), seg) != tried.end())
            continue;
        if (tried.size() >= alist::kMaxNameSegments)
            break;
        tried.push_back(seg);
        std::vector<uint8_t> ext;
        if (const char* why = extensionProblem(entry.reference, own, ext)) {
            Diagnostic(DIAGNOSTIC_INFO, "Orvelle", "extension record %llu of record %llu %s: its file name is not read",
                       static_cast<unsigned long long>(seg), static_cast<unsigned long long>(own), why);
            continue;
        }
        auto name = pickFileName(ByteView(ext.data(), ext.size()));
        if (name && name->nameSpace != fname::kNamespaceDos)
            return name;
        if (name && !found)
            found = std::move(name);
    }
    return found;
}

}  // namespace kx::orvelle
