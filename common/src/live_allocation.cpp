// The live-allocation view; see kx/live_allocation.h.
#include "kx/live_allocation.h"

#include <algorithm>
#include <iterator>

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

enum class Later { None, Mine, Other };

// Whose data was written wholly after the other's last write: it lies over
// the other's. Two orders that contradict each other (a creation after a last
// write, as a copy keeps an older write time) or equal stamps say nothing.
Later laterWriter(const ClaimEvidence& mine, const ClaimEvidence& other)
{
    if (!(mine.created && mine.written && other.created && other.written))
        return Later::None;
    const bool mineLater = mine.created > other.written;
    const bool otherLater = other.created > mine.written;
    if (mineLater == otherLater)
        return Later::None;
    return mineLater ? Later::Mine : Later::Other;
}

// Whether the other claim holds a piece of shared units. A piece only one of
// the two claims on evidence (the other's guess ran into a recorded first
// unit) is that one's, unless the times say the other was written later: then
// nothing settles it. A piece both claim alike goes to the later writer, else
// to the later deletion; equal or unknown times leave it to both.
bool otherHolds(bool mineOnEvidence, bool otherOnEvidence, Later later, const ClaimEvidence& mine,
                const ClaimEvidence& other)
{
    if (mineOnEvidence != otherOnEvidence) {
        const bool timesAgree = later == Later::None || (later == Later::Other) == otherOnEvidence;
        return timesAgree ? otherOnEvidence : true;
    }
    if (later != Later::None)
        return later == Later::Other;
    return mine.when == 0 || other.when == 0 || other.when >= mine.when;
}

// Units of [first, ...) that the pieces cover, each unit once.
uint64_t unionLength(std::vector<std::pair<uint64_t, uint64_t>>& pieces, uint64_t first)
{
    std::sort(pieces.begin(), pieces.end());
    uint64_t length = 0;
    uint64_t reached = first;
    for (const auto& [a, b] : pieces) {
        const uint64_t from = std::max(a, reached);
        if (b > from) {
            length += b - from;
            reached = b;
        }
    }
    return length;
}

uint64_t guessStart(uint64_t first, uint64_t end, const ClaimEvidence& e)
{
    // The first unit is always the file's own record; a claim has no unit before it.
    const uint64_t recorded = std::max<uint64_t>(e.recorded, 1);
    return recorded >= end - first ? end : first + recorded;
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

void LiveAllocation::setUnits(uint64_t units)
{
    m_bits.clear();
    m_pieceRead.clear();
    m_pieceBytes = 0;
    m_probe = nullptr;
    m_units = units;
}

void LiveAllocation::claim(uint64_t owner, uint64_t first, uint64_t count, uint64_t when)
{
    ClaimEvidence e;
    e.when = when;
    claim(owner, first, count, e);
}

void LiveAllocation::claim(uint64_t owner, uint64_t first, uint64_t count, const ClaimEvidence& evidence)
{
    if (count == 0 || first >= m_units || m_claims.size() >= kMaxClaims)
        return;
    const uint64_t end = first + std::min(count, m_units - first);
    const uint64_t guessFrom = guessStart(first, end, evidence);
    m_claims.push_back({first, end, owner, evidence, guessFrom, end});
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
    for (Claim& c : m_claims)
        c.evidenceEnd = evidenceEnd(c.owner, c.guessFrom, c.end);
}

uint64_t LiveAllocation::evidenceEnd(uint64_t owner, uint64_t guessFrom, uint64_t end) const
{
    if (guessFrom >= end)
        return end;
    auto it = std::lower_bound(m_claims.begin(), m_claims.end(), guessFrom,
                               [](const Claim& c, uint64_t v) { return c.first < v; });
    for (; it != m_claims.end() && it->first < end; ++it)
        if (it->owner != owner)
            return it->first;
    return end;
}

void LiveAllocation::clearClaims()
{
    m_claims.clear();
    m_maxEnd.clear();
}

uint64_t LiveAllocation::claimedByOthers(uint64_t owner, uint64_t first, uint64_t count, uint64_t when) const
{
    ClaimEvidence e;
    e.when = when;
    return claimedByOthers(owner, first, count, e);
}

uint64_t LiveAllocation::claimedByOthers(uint64_t owner, uint64_t first, uint64_t count,
                                         const ClaimEvidence& evidence) const
{
    if (count == 0 || first >= m_units || m_maxEnd.size() != m_claims.size())
        return 0;
    const uint64_t end = first + std::min(count, m_units - first);
    const uint64_t mineEnd = evidenceEnd(owner, guessStart(first, end, evidence), end);
    // Claims starting before end, walked down while one of them may still reach first.
    size_t i = static_cast<size_t>(
        std::lower_bound(m_claims.begin(), m_claims.end(), end, [](const Claim& c, uint64_t v) { return c.first < v; }) -
        m_claims.begin());
    std::vector<std::pair<uint64_t, uint64_t>> over;
    while (i > 0 && m_maxEnd[i - 1] > first) {
        const Claim& c = m_claims[--i];
        if (c.owner == owner || c.end <= first)
            continue;
        // The shared units in up to three pieces, cut where either claim
        // stops resting on evidence.
        const uint64_t lo = std::max(first, c.first), hi = std::min(end, c.end);
        uint64_t cuts[] = {lo, std::clamp(mineEnd, lo, hi), std::clamp(c.evidenceEnd, lo, hi), hi};
        std::sort(std::begin(cuts), std::end(cuts));
        const Later later = laterWriter(evidence, c.evidence);
        for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
            const uint64_t a = cuts[k], b = cuts[k + 1];
            if (a != b && otherHolds(a < mineEnd, a < c.evidenceEnd, later, evidence, c.evidence))
                over.emplace_back(a, b);
        }
    }
    return unionLength(over, first);
}

LiveAllocation::Rival LiveAllocation::rivalOf(uint64_t owner, uint64_t first, uint64_t count) const
{
    Rival r;
    if (count == 0 || first >= m_units || m_maxEnd.size() != m_claims.size())
        return r;
    const uint64_t end = first + std::min(count, m_units - first);
    size_t i = static_cast<size_t>(
        std::lower_bound(m_claims.begin(), m_claims.end(), end, [](const Claim& c, uint64_t v) { return c.first < v; }) -
        m_claims.begin());
    std::vector<std::pair<uint64_t, uint64_t>> over;
    uint64_t most = 0;
    while (i > 0 && m_maxEnd[i - 1] > first) {
        const Claim& c = m_claims[--i];
        if (c.owner == owner || c.end <= first)
            continue;
        const uint64_t lo = std::max(first, c.first), hi = std::min(end, c.end);
        over.emplace_back(lo, hi);
        const bool same = c.first == first && c.end == end;
        if (hi - lo > most || (hi - lo == most && c.owner < r.owner)) {
            most = hi - lo;
            r.owner = c.owner;
            r.sameSpan = same;
        } else if (c.owner == r.owner) {
            r.sameSpan = r.sameSpan || same;
        }
    }
    r.shared = unionLength(over, first);
    return r;
}

std::string takenText(const UnitCount& c, bool recordInUse, const char* unit, const std::string& claimant)
{
    std::vector<std::string> parts;
    if (recordInUse)
        parts.push_back("its record belongs to a live file again");
    if (c.inUse)
        parts.push_back(ofTotal(c.inUse, c.total, unit) + " are in use");
    if (c.claimed)
        parts.push_back(ofTotal(c.claimed, c.total, unit) +
                        (claimant.empty() ? " are claimed by another deleted file" : " are also claimed by " + claimant));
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
