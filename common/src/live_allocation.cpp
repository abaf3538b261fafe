// The live-allocation view; see kx/live_allocation.h.
#include "kx/live_allocation.h"

#include <algorithm>

namespace kx {
namespace {

constexpr unsigned kBitsPerByte = 8;
// Claims kept per volume: each is one run of a deleted find, and a sweep
// gives far fewer runs than this; past it, later claims are not compared.
constexpr size_t kMaxClaims = size_t{1} << 22;

// "N of M clusters" whatever M is: one form for every count.
std::string ofTotal(uint64_t n, uint64_t total, const char* unit)
{
    return std::to_string(n) + " of " + std::to_string(total) + " " + unit + "s";
}

}  // namespace

void LiveAllocation::clear()
{
    m_units = 0;
    m_bits.clear();
    m_pieceRead.clear();
    m_pieceBytes = 0;
    m_probe = nullptr;
    clearClaims();
}

void LiveAllocation::setBitmap(std::vector<uint8_t> bits, std::vector<bool> pieceRead, uint64_t pieceBytes,
                               uint64_t units)
{
    m_probe = nullptr;
    m_bits = std::move(bits);
    m_pieceRead = std::move(pieceRead);
    m_pieceBytes = pieceBytes;
    m_units = units;
}

void LiveAllocation::setProbe(uint64_t units, Probe probe)
{
    m_bits.clear();
    m_pieceRead.clear();
    m_pieceBytes = 0;
    m_probe = std::move(probe);
    m_units = m_probe ? units : 0;
}

std::optional<bool> LiveAllocation::used(uint64_t unit) const
{
    if (m_probe)
        return m_probe(unit);
    const uint64_t byte = unit / kBitsPerByte;
    if (byte >= m_bits.size() || m_pieceBytes == 0)
        return std::nullopt;  // the bitmap is shorter than the volume claims
    const uint64_t piece = byte / m_pieceBytes;
    if (piece >= m_pieceRead.size() || !m_pieceRead[piece])
        return std::nullopt;
    return (m_bits[byte] >> (unit % kBitsPerByte)) & 1u;
}

LiveAllocation::Use LiveAllocation::use(uint64_t first, uint64_t count) const
{
    if (count == 0 || first >= m_units)
        return Use::Free;
    const uint64_t end = first + std::min(count, m_units - first);
    bool unknown = false;
    for (uint64_t u = first; u < end; ++u) {
        const std::optional<bool> b = used(u);
        if (!b)
            unknown = true;
        else if (*b)
            return Use::Used;
    }
    return unknown ? Use::Unknown : Use::Free;
}

void LiveAllocation::count(uint64_t first, uint64_t count, UnitCount& into) const
{
    if (count == 0 || first >= m_units)
        return;
    const uint64_t end = first + std::min(count, m_units - first);
    into.total += end - first;
    for (uint64_t u = first; u < end; ++u) {
        const std::optional<bool> b = used(u);
        if (!b)
            ++into.unknown;
        else if (*b)
            ++into.inUse;
    }
}

void LiveAllocation::claim(uint64_t owner, uint64_t first, uint64_t count, uint64_t when)
{
    if (count == 0 || first >= m_units || m_claims.size() >= kMaxClaims)
        return;
    m_claims.push_back({first, first + std::min(count, m_units - first), owner, when});
    m_maxEnd.clear();
}

void LiveAllocation::finishClaims()
{
    std::sort(m_claims.begin(), m_claims.end(), [](const Claim& a, const Claim& b) { return a.first < b.first; });
    m_maxEnd.resize(m_claims.size());
    uint64_t highest = 0;
    for (size_t i = 0; i < m_claims.size(); ++i) {
        highest = std::max(highest, m_claims[i].end);
        m_maxEnd[i] = highest;
    }
}

void LiveAllocation::clearClaims()
{
    m_claims.clear();
    m_maxEnd.clear();
}

uint64_t LiveAllocation::claimedByOthers(uint64_t owner, uint64_t first, uint64_t count, uint64_t when) const
{
    if (count == 0 || first >= m_units || m_maxEnd.size() != m_claims.size())
        return 0;
    const uint64_t end = first + std::min(count, m_units - first);
    // Claims starting before end, walked down while one of them may still reach first.
    size_t i = static_cast<size_t>(
        std::lower_bound(m_claims.begin(), m_claims.end(), end, [](const Claim& c, uint64_t v) { return c.first < v; }) -
        m_claims.begin());
    std::vector<std::pair<uint64_t, uint64_t>> over;
    while (i > 0 && m_maxEnd[i - 1] > first) {
        const Claim& c = m_claims[--i];
        if (c.owner == owner || c.end <= first)
            continue;
        // The later deletion holds the units; equal or unknown times say nothing.
        const bool holds = when == 0 || c.when == 0 || c.when >= when;
        if (holds)
            over.emplace_back(std::max(first, c.first), std::min(end, c.end));
    }
    std::sort(over.begin(), over.end());
    uint64_t taken = 0;
    uint64_t reached = first;
    for (const auto& [a, b] : over) {
        const uint64_t from = std::max(a, reached);
        if (b > from) {
            taken += b - from;
            reached = b;
        }
    }
    return taken;
}

std::string takenText(const UnitCount& c, bool recordInUse, const char* unit)
{
    std::vector<std::string> parts;
    if (recordInUse)
        parts.push_back("its record belongs to a live file again");
    if (c.inUse)
        parts.push_back(ofTotal(c.inUse, c.total, unit) + " are in use");
    if (c.claimed)
        parts.push_back(ofTotal(c.claimed, c.total, unit) +
                        " are claimed by another deleted file");
    if (c.unknown)
        parts.push_back(ofTotal(c.unknown, c.total, unit) + " could not be checked");
    if (parts.empty())
        return {};
    std::string text = "may hold another file's data: ";
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i ? "; " : "") + parts[i];
    return text;
}

}  // namespace kx
