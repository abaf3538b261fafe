// Implementation notes: reading attribute data. Non-resident data is read run
// by run through the partition's device record; a short device read ends the
// read with what was delivered before it, and a sparse run gives zeros
// without touching the disk.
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

std::unique_ptr<AttrData> AttrData::Ntfs_Prepare_Attribute_Context(const AttrRef& a, const Geometry& g)
{
    auto d = std::make_unique<AttrData>();
    d->m_clusterSize = g.clusterSize;
    if (!a.nonResident) {
        d->m_value.assign(a.value.data(), a.value.data() + a.value.size());
        return d;
    }
    d->m_resident = false;
    d->m_dataSize = a.dataSize;
    d->m_lowestVcn = a.lowestVcn;
    d->m_highestVcn = a.highestVcn;
    d->m_runs = decodeRunList(a.runList, a.lowestVcn, g.totalClusters);
    const size_t decoded = d->m_runs.size();
    if (!fitRunsToVcn(d->m_runs, a.lowestVcn, a.highestVcn) || d->m_runs.size() != decoded)
        Diagnostic(DIAGNOSTIC_INFO, "Orvelle", "run list of attribute 0x%X does not end at its highest VCN %llu",
                   a.type, static_cast<unsigned long long>(a.highestVcn));
    // Byte positions must stay in 64 bits (sparse runs are not bounded by the volume).
    while (!d->m_runs.empty()) {
        const Run& r = d->m_runs.back();
        if (checkedMul(r.vcn + r.length, g.clusterSize))
            break;
        d->m_runs.pop_back();
    }
    return d;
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
    if (m_resident) {
        if (off >= m_value.size())
            return 0;
        const uint64_t n = std::min<uint64_t>(len, m_value.size() - off);
        std::memcpy(buf, m_value.data() + off, n);
        return n;
    }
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

}  // namespace kx::orvelle
