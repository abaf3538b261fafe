#include "kx/layout/ntfs.h"

#include "kx/checked.h"

namespace kx::ntfs {

std::optional<uint32_t> decodeRecordSize(int8_t c, uint32_t clusterSize)
{
    uint64_t size = 0;
    if (c <= 0) {
        const auto s = checkedShift(static_cast<uint32_t>(-static_cast<int32_t>(c)));
        if (!s)
            return std::nullopt;
        size = *s;
    } else {
        size = static_cast<uint64_t>(c) * clusterSize;
    }
    if (!isPowerOfTwo(size) || size < rec::kMinRecordSize || size > rec::kMaxRecordSize)
        return std::nullopt;
    return static_cast<uint32_t>(size);
}

std::optional<uint32_t> decodeSectorsPerCluster(uint8_t raw)
{
    if (raw == 0)
        return std::nullopt;
    if (raw <= boot::kLargeClusterMark)
        return isPowerOfTwo(raw) ? std::optional<uint32_t>(raw) : std::nullopt;
    // Newer formats store 2^(256 - raw) for clusters above 64 KiB.
    const auto s = checkedShift(256u - raw);
    if (!s || *s > boot::kMaxClusterSize)
        return std::nullopt;
    return static_cast<uint32_t>(*s);
}

namespace {

BootResult refuse(BootReject reason)
{
    BootResult r;
    r.reason = reason;
    return r;
}

}  // namespace

BootResult parseNtfsBoot(ByteView b)
{
    if (b.size() < boot::kSize)
        return refuse(BootReject::Short);
    if (!b.equals(boot::kOemId, boot::kOemNtfs))
        return refuse(BootReject::NotNtfs);
    BootResult r;
    Geometry& g = r.geometry;
    g.sectorSize = *b.le(boot::kBytesPerSector);
    if (!isPowerOfTwo(g.sectorSize) || g.sectorSize < boot::kMinSectorSize || g.sectorSize > boot::kMaxSectorSize)
        return refuse(BootReject::SectorSize);
    const auto spc = decodeSectorsPerCluster(*b.le(boot::kSectorsPerCluster));
    if (!spc)
        return refuse(BootReject::ClusterSize);
    const uint64_t cluster = uint64_t{g.sectorSize} * *spc;
    if (cluster > boot::kMaxClusterSize)
        return refuse(BootReject::ClusterSize);
    g.clusterSize = static_cast<uint32_t>(cluster);
    const auto recSize = decodeRecordSize(*b.le(boot::kClustersPerRecord), g.clusterSize);
    if (!recSize)
        return refuse(BootReject::RecordSize);
    const auto idxSize = decodeRecordSize(*b.le(boot::kClustersPerIndex), g.clusterSize);
    if (!idxSize)
        return refuse(BootReject::IndexSize);
    g.recordSize = *recSize;
    g.indexSize = *idxSize;
    g.totalClusters = *b.le(boot::kTotalSectors) / *spc;
    g.mftCluster = *b.le(boot::kMftCluster);
    if (g.totalClusters == 0 || !checkedMul(g.totalClusters, g.clusterSize))
        return refuse(BootReject::TotalClusters);
    if (g.mftCluster >= g.totalClusters)
        return refuse(BootReject::MftOutside);
    return r;
}

const char* rejectName(BootReject r)
{
    switch (r) {
    case BootReject::None: return "none";
    case BootReject::Short: return "boot sector shorter than 512 bytes";
    case BootReject::NotNtfs: return "no NTFS name at byte 3";
    case BootReject::SectorSize: return "bytes per sector not a power of two from 256 to 4096";
    case BootReject::ClusterSize: return "cluster size not a power of two up to 2 MiB";
    case BootReject::RecordSize: return "MFT record size not a power of two from 512 to 64 KiB";
    case BootReject::IndexSize: return "index block size not a power of two from 512 to 64 KiB";
    case BootReject::TotalClusters: return "total clusters 0 or past 64 bits of bytes";
    case BootReject::MftOutside: return "MFT starts past the volume";
    }
    return "unknown";
}

bool Ntfs_Fixup_Record(uint8_t* record, size_t size)
{
    const ByteView v(record, size);
    const auto usaOfs = v.le(rec::kUsaOffset);
    const auto usaCount = v.le(rec::kUsaCount);
    if (!usaOfs || !usaCount || size % rec::kFixupStride != 0)
        return false;
    // One sequence number, then one saved word per 512-byte stride.
    const size_t strides = size / rec::kFixupStride;
    if (*usaCount != strides + 1 || *usaOfs < rec::kUsaCount.offset + sizeof(uint16_t)
        || !v.has(*usaOfs, size_t{*usaCount} * sizeof(uint16_t)))
        return false;
    const uint16_t usn = *v.le16(*usaOfs);
    for (size_t i = 1; i <= strides; ++i)
        if (*v.le16(i * rec::kFixupStride - sizeof(uint16_t)) != usn)
            return false;
    MutableByteView w(record, size);
    for (size_t i = 1; i <= strides; ++i)
        w.putLe16(i * rec::kFixupStride - sizeof(uint16_t), *v.le16(*usaOfs + i * sizeof(uint16_t)));
    return true;
}

RecordReject gateRecord(ByteView r)
{
    if (r.size() < rec::kHeaderSize)
        return RecordReject::Short;
    if (!r.equals(rec::kMagic, rec::kMagicFile))
        return RecordReject::NotFile;
    const uint16_t first = *r.le(rec::kAttrsOffset);
    if (first < rec::kHeaderSize - sizeof(uint64_t) || first >= r.size())
        return RecordReject::FirstAttribute;
    if (first % attr::kAlignment)
        return RecordReject::Alignment;
    const uint32_t allocated = *r.le(rec::kBytesAllocated);
    if (allocated < rec::kHeaderSize)
        return RecordReject::Allocated;
    const uint64_t inUse = *r.le(rec::kBytesInUse);
    if (inUse > allocated || inUse > r.size() || inUse < uint64_t{first} + sizeof(uint32_t))
        return RecordReject::InUse;
    // Every attribute takes at least its resident header: that bounds the steps.
    uint64_t off = first;
    for (size_t steps = 0; steps <= inUse / attr::kResidentHeader; ++steps) {
        if (off + sizeof(uint32_t) > inUse)
            return RecordReject::EndMarker;
        if (*r.tail(off).le(attr::kType) == attr::kEnd)
            return RecordReject::None;
        const auto length = r.tail(off).le(attr::kLength);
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

std::optional<AttrRef> parseAttribute(ByteView at)
{
    const auto type = at.le(attr::kType);
    const auto length = at.le(attr::kLength);
    if (!type || !length || *length < attr::kResidentHeader || *length > at.size())
        return std::nullopt;
    AttrRef a;
    a.type = *type;
    a.whole = *at.sub(0, *length);
    a.nonResident = *a.whole.le(attr::kNonResident) != 0;
    a.flags = *a.whole.le(attr::kFlags);
    const uint16_t nameOff = *a.whole.le(attr::kNameOffset);
    const size_t nameBytes = size_t{*a.whole.le(attr::kNameLength)} * sizeof(uint16_t);
    const auto name = a.whole.sub(nameOff, nameBytes);
    if (!name)
        return std::nullopt;
    a.name = *name;
    if (!a.nonResident) {
        const auto value = a.whole.sub(*a.whole.le(attr::kValueOffset), *a.whole.le(attr::kValueLength));
        if (!value)
            return std::nullopt;
        a.value = *value;
        return a;
    }
    if (a.whole.size() < attr::kNonResidentHeader)
        return std::nullopt;
    a.lowestVcn = *a.whole.le(attr::kLowestVcn);
    a.highestVcn = *a.whole.le(attr::kHighestVcn);
    a.allocatedSize = *a.whole.le(attr::kAllocatedSize);
    a.dataSize = *a.whole.le(attr::kDataSize);
    // Chain: initialized <= data size. Extents after the first carry no sizes
    // (all three 0), so this holds for them too.
    a.initializedSize = *a.whole.le(attr::kInitializedSize);
    if (a.initializedSize > a.dataSize) {
        a.initializedPastSize = true;
        a.initializedSize = a.dataSize;
    }
    a.compressionUnit = *a.whole.le(attr::kCompressionUnit);
    const uint16_t runOff = *a.whole.le(attr::kRunListOffset);
    if (runOff < attr::kNonResidentHeader - sizeof(uint64_t) || runOff > a.whole.size())
        return std::nullopt;
    a.runList = a.whole.tail(runOff);
    return a;
}

void walkAttributes(ByteView r, const std::function<bool(const AttrRef&)>& fn)
{
    size_t off = r.le(rec::kAttrsOffset).value_or(0);
    // Every attribute takes at least its resident header: that bounds the steps.
    for (size_t steps = 0; steps < r.size() / attr::kResidentHeader; ++steps) {
        const auto type = r.tail(off).le(attr::kType);
        if (!type || *type == attr::kEnd)
            return;
        const auto a = parseAttribute(r.tail(off));
        if (!a || !fn(*a))
            return;
        off += a->whole.size();
    }
}

}  // namespace kx::ntfs
