// Implementation notes: reading attribute data. Non-resident data is read run
// by run through the partition's device record; a short device read ends the
// read with what was delivered before it, and a sparse run gives zeros
// without touching the disk. An attribute split over extension records is one
// run list, its extents appended in VCN order; a gap where an extent could not
// be read maps nothing, so reads there come short and are told as failures.
// Compressed data is read a compression unit at a time (2^n clusters, the
// unit size from the first extent): the layout of the unit's runs says
// whether it is plain, chunks or zeros, and the last unit decoded is kept.
// Data that cannot be decoded (encrypted, damaged) reads short: it is never
// given as if it were plain. Past the initialized size (preallocated files,
// files extended by seeking, downloads in progress) the clusters are not
// read at all: the file system gives zeros there, and so do we. A data size
// past the allocated size is damage: the data ends at its allocation, and
// the stated size is kept apart so the file can be told.
#include "state.h"

#include <algorithm>
#include <cstring>

#include "kx/checked.h"
#include "kx/device_read.h"

namespace kx::orvelle {

namespace {
// Largest single device request; the driver's reads take a 32-bit length.
constexpr uint64_t kMaxDeviceChunk = 1u << 20;
}  // namespace

uint64_t readPartition(Partiton_Struct* part, uint64_t offset, uint8_t* buf, uint64_t len)
{
    // The bytes up to the first the disk did not deliver; the rest are zeros.
    return readPartitionDevice(part, buf, len, offset, kMaxDeviceChunk).prefix;
}

namespace {

// Runs of one extent from its own lowest VCN, cut to its highest; byte
// positions must stay in 64 bits (sparse runs are not bounded by the volume).
std::vector<Run> extentRuns(const AttrRef& a, const Geometry& g)
{
    std::vector<Run> runs = decodeRunList(a.runList, a.lowestVcn, g.totalClusters);
    const size_t decoded = runs.size();
    if (!fitRunsToVcn(runs, a.lowestVcn, a.highestVcn) || runs.size() != decoded)
        Diagnostic(DIAGNOSTIC_INFO, "Orvelle", "run list of attribute 0x%X does not end at its highest VCN %llu",
                   a.type, static_cast<unsigned long long>(a.highestVcn));
    while (!runs.empty()) {
        const Run& r = runs.back();
        if (checkedMul(r.vcn + r.length, g.clusterSize))
            break;
        runs.pop_back();
    }
    return runs;
}

}  // namespace

// Chain: data size <= allocated size. Only the first extent states sizes
// (later ones give 0); a larger data size has no clusters behind its excess.
uint64_t heldDataSize(const AttrRef& a)
{
    if (!a.nonResident)
        return a.value.size();
    return a.lowestVcn == 0 ? std::min(a.dataSize, a.allocatedSize) : a.dataSize;
}

std::unique_ptr<AttrData> AttrData::Ntfs_Prepare_Attribute_Context(const AttrRef& a, const Geometry& g)
{
    auto d = std::make_unique<AttrData>();
    d->m_clusterSize = g.clusterSize;
    d->m_type = a.type;
    d->setCoding(a);
    if (!a.nonResident) {
        d->m_value.assign(a.value.data(), a.value.data() + a.value.size());
        return d;
    }
    d->m_resident = false;
    d->m_claimedSize = a.dataSize;
    d->m_dataSize = heldDataSize(a);
    if (d->m_dataSize != d->m_claimedSize)
        Diagnostic(DIAGNOSTIC_INFO, "Orvelle",
                   "attribute 0x%X gives a data size of %llu bytes past its allocated size of %llu: only those are read",
                   a.type, static_cast<unsigned long long>(a.dataSize), static_cast<unsigned long long>(a.allocatedSize));
    d->m_initializedSize = std::min(a.initializedSize, d->m_dataSize);
    if (a.initializedPastSize)
        Diagnostic(DIAGNOSTIC_INFO, "Orvelle",
                   "attribute 0x%X gives an initialized size past its data size %llu: the whole size is read", a.type,
                   static_cast<unsigned long long>(a.dataSize));
    d->m_lowestVcn = a.lowestVcn;
    d->m_highestVcn = a.highestVcn;
    d->m_runs = extentRuns(a, g);
    return d;
}

// The coding comes from the attribute's flags: an encrypted value, or one
// compressed by a method other than LZNT1, cannot be given as it is stored.
// A resident value is kept as it is whatever the flags say.
void AttrData::setCoding(const AttrRef& a)
{
    if (a.flags & attr::kFlagEncrypted) {
        m_undecodable = "encrypted data";
        return;
    }
    const uint16_t method = a.flags & attr::kFlagCompressionMask;
    if (!a.nonResident || method == 0)
        return;
    if (method != attr::kCompressionLznt1) {
        m_undecodable = "compressed by an unknown method";
        return;
    }
    const auto units = checkedShift(a.compressionUnit);
    const auto bytes = units ? checkedMul(*units, m_clusterSize) : std::nullopt;
    // A unit must hold whole chunks and stay within the bound every buffer here is sized by.
    if (a.compressionUnit == 0 || !bytes || *bytes > lznt1::kMaxUnitBytes || *bytes % lznt1::kChunkSize != 0) {
        m_undecodable = "compressed in units of a size no volume uses";
        return;
    }
    m_unitClusters = *units;
}

bool AttrData::appendExtent(const AttrRef& a, const Geometry& g)
{
    if (m_resident || !a.nonResident || a.type != m_type)
        return false;
    const uint64_t mappedEnd = m_runs.empty() ? m_lowestVcn : m_runs.back().vcn + m_runs.back().length;
    if (a.lowestVcn < mappedEnd)
        return false;
    std::vector<Run> more = extentRuns(a, g);
    m_runs.insert(m_runs.end(), more.begin(), more.end());
    m_highestVcn = std::max(m_highestVcn, a.highestVcn);
    return true;
}

void AttrData::sizeFromMapping()
{
    if (m_resident || m_runs.empty())
        return;
    m_dataSize = m_claimedSize = (m_runs.back().vcn + m_runs.back().length) * uint64_t{m_clusterSize};
    // Only the first extent tells how much was written: without it nothing is zeroed.
    m_initializedSize = m_dataSize;
}

uint64_t AttrData::mappedClusters() const
{
    return m_runs.empty() ? 0 : m_runs.back().vcn + m_runs.back().length - m_lowestVcn;
}

size_t AttrData::findRun(uint64_t vcn) const
{
    auto inRun = [&](size_t i) { return vcn >= m_runs[i].vcn && vcn - m_runs[i].vcn < m_runs[i].length; };
    if (m_lastRun < m_runs.size() && inRun(m_lastRun))
        return m_lastRun;
    if (m_lastRun + 1 < m_runs.size() && inRun(m_lastRun + 1))
        return m_lastRun + 1;
    // Runs are in VCN order: the last one starting at or before vcn.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), vcn,
                               [](uint64_t v, const Run& r) { return v < r.vcn; });
    if (it == m_runs.begin())
        return m_runs.size();
    const size_t i = static_cast<size_t>(it - m_runs.begin()) - 1;
    return inRun(i) ? i : m_runs.size();
}

uint64_t AttrData::Ntfs_Read_Attribute(Partiton_Struct* part, uint64_t off, uint8_t* buf, uint64_t len, uint64_t base) const
{
    if (m_undecodable)
        return 0;
    if (m_resident) {
        if (off >= m_value.size())
            return 0;
        const uint64_t n = std::min<uint64_t>(len, m_value.size() - off);
        std::memcpy(buf, m_value.data() + off, n);
        return n;
    }
    // Data that claims more than is allocated to it ends where its allocation does.
    if (pastAllocated()) {
        if (off >= m_dataSize)
            return 0;
        len = std::min(len, m_dataSize - off);
    }
    // Bytes from the initialized size up to the data size were never written:
    // they are zeros, whatever the clusters hold (another file's data, often).
    if (off + len <= m_initializedSize || off >= m_dataSize || off + len < off)
        return readStored(part, off, buf, len, base);
    const uint64_t written = off < m_initializedSize ? m_initializedSize - off : 0;
    if (written) {
        const uint64_t got = readStored(part, off, buf, written, base);
        if (got < written)
            return got;
    }
    const uint64_t zeros = std::min(len, m_dataSize - off) - written;
    std::memset(buf + written, 0, zeros);
    const uint64_t done = written + zeros;
    if (done == len)
        return done;
    return done + readStored(part, off + done, buf + done, len - done, base);
}

uint64_t AttrData::readStored(Partiton_Struct* part, uint64_t off, uint8_t* buf, uint64_t len, uint64_t base) const
{
    if (m_unitClusters)
        return readCompressed(part, off, buf, len, base);
    return readPlain(part, off, buf, len, base);
}

uint64_t AttrData::readPlain(Partiton_Struct* part, uint64_t off, uint8_t* buf, uint64_t len, uint64_t base) const
{
    uint64_t done = 0;
    while (done < len && m_clusterSize) {
        const uint64_t pos = off + done;
        if (pos < off)
            break;
        const uint64_t vcn = pos / m_clusterSize;
        const size_t i = findRun(vcn);
        if (i >= m_runs.size())
            break;
        m_lastRun = i;
        const Run& r = m_runs[i];
        const uint64_t inRun = pos - r.vcn * m_clusterSize;
        const uint64_t avail = r.length * m_clusterSize - inRun;
        const uint64_t n = std::min(avail, len - done);
        if (r.lcn < 0) {
            std::memset(buf + done, 0, n);
            done += n;
            continue;
        }
        const uint64_t at = base + static_cast<uint64_t>(r.lcn) * m_clusterSize + inRun;
        const uint64_t got = readPartition(part, at, buf + done, n);
        done += got;
        if (got < n)
            break;
    }
    return done;
}

uint64_t AttrData::readCompressed(Partiton_Struct* part, uint64_t off, uint8_t* buf, uint64_t len, uint64_t base) const
{
    const uint64_t unitBytes = m_unitClusters * m_clusterSize;
    uint64_t done = 0;
    while (done < len) {
        const uint64_t pos = off + done;
        if (pos < off)
            break;
        const uint64_t u = pos / unitBytes;
        if (!loadUnit(part, u, base))
            break;
        const uint64_t inUnit = pos - u * unitBytes;
        if (inUnit >= m_unitValid)
            break;
        const uint64_t n = std::min(m_unitValid - inUnit, len - done);
        std::memcpy(buf + done, m_unit.data() + inUnit, n);
        done += n;
    }
    return done;
}

namespace {

// How the clusters of one compression unit are mapped: a prefix of stored
// clusters, then sparse clusters or the end of the mapping.
struct UnitLayout {
    uint64_t stored = 0;
    uint64_t sparse = 0;
    bool unmapped = false;      // the mapping ends (or has a gap) inside the unit
    bool storedAfterHole = false;
};

}  // namespace

// A unit whose clusters are all stored is plain; one with fewer stored
// clusters followed by a sparse run holds chunks; a wholly sparse unit is
// zeros; stored clusters where the mapping ends inside the unit are the plain
// short last unit. Stored clusters after a hole fit none of these: damaged.
bool AttrData::loadUnit(Partiton_Struct* part, uint64_t u, uint64_t base) const
{
    if (m_unitNumber == u && m_unitBase == base)
        return true;
    m_unitNumber = UINT64_MAX;
    const uint64_t first = u * m_unitClusters;
    if (first / m_unitClusters != u)
        return false;
    UnitLayout lay;
    for (uint64_t vcn = first; vcn - first < m_unitClusters;) {
        const size_t i = findRun(vcn);
        if (i >= m_runs.size()) {
            lay.unmapped = true;
            break;
        }
        const Run& r = m_runs[i];
        const uint64_t take = std::min(r.vcn + r.length - vcn, m_unitClusters - (vcn - first));
        if (r.lcn < 0)
            lay.sparse += take;
        else if (lay.sparse)
            lay.storedAfterHole = true;
        else
            lay.stored += take;
        vcn += take;
    }
    if (lay.storedAfterHole || (lay.stored == 0 && lay.sparse == 0))
        return false;
    const uint64_t unitBytes = m_unitClusters * m_clusterSize;
    const uint64_t storedBytes = lay.stored * m_clusterSize;
    m_unit.assign(static_cast<size_t>(unitBytes), 0);
    if (lay.sparse == 0) {
        // Plain, whole or short: only what is stored can be read.
        if (readPlain(part, first * m_clusterSize, m_unit.data(), storedBytes, base) != storedBytes)
            return false;
        m_unitValid = storedBytes;
    } else if (lay.stored > 0) {
        std::vector<uint8_t> stored(static_cast<size_t>(storedBytes));
        if (readPlain(part, first * m_clusterSize, stored.data(), storedBytes, base) != storedBytes)
            return false;
        if (decodeCompressionUnit(ByteView(stored.data(), stored.size()), MutableByteView(m_unit.data(), m_unit.size()))
            != Status::Ok) {
            Diagnostic(DIAGNOSTIC_INFO, "Orvelle", "compression unit %llu does not decode: a chunk is damaged",
                       static_cast<unsigned long long>(u));
            return false;
        }
        m_unitValid = unitBytes;
    } else {
        // Wholly sparse, or sparse up to the end of the mapping.
        m_unitValid = lay.unmapped ? lay.sparse * m_clusterSize : unitBytes;
    }
    m_unitNumber = u;
    m_unitBase = base;
    return true;
}

bool AttrData::sourceVcns(uint64_t pos, uint64_t n, uint64_t& firstVcn, uint64_t& lastVcn) const
{
    // Bytes from the initialized size to the data size come from no cluster.
    if (!m_resident && pos < m_dataSize && pos + n > m_initializedSize && pos + n >= pos) {
        if (pos >= m_initializedSize)
            return false;
        n = m_initializedSize - pos;
    }
    const uint64_t end = n ? pos + n - 1 : pos;
    firstVcn = m_clusterSize ? pos / m_clusterSize : 0;
    lastVcn = m_clusterSize ? end / m_clusterSize : 0;
    if (m_unitClusters) {
        firstVcn -= firstVcn % m_unitClusters;
        lastVcn += m_unitClusters - 1 - lastVcn % m_unitClusters;
    }
    return true;
}

}  // namespace kx::orvelle
