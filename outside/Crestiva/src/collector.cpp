// Implementation notes: a hit may be a volume's primary structure or its
// backup copy. A hypothesis is accepted without a read when another find
// already vouches for the same start and type (a backup whose primary was
// seen), or when a current table lists the start; otherwise one confirming
// structure is read at the start it implies (the FAT, the first MFT record,
// the catalog header). A hit is physically one of the two, so the first
// hypothesis that holds wins. A backup find whose primary is in fact intact
// is promoted, so "Backup" means the primary is gone.
#include <algorithm>
#include <map>
#include <tuple>

#include "engine.h"
#include "kx/checked.h"
#include "layouts.h"

namespace kx::crestiva {
namespace {

constexpr size_t kMaxRawFinds = 4 * kMaxFinds;
constexpr uint64_t kMaxConfirmReads = 4096;

// Offset of the primary structure relative to the volume start, by kind.
uint64_t primaryRel(Kind k)
{
    switch (k) {
    case Kind::Ext:
        return layout::ext::kSuperblockOffset;
    case Kind::Hfsp:
        return layout::hfsp::kHeaderOffset;
    default:
        return 0;
    }
}

}  // namespace

State stateOf(const Find& f)
{
    if (f.damaged)
        return State::Damaged;
    if (f.origin == Origin::Backup)
        return State::Backup;
    return f.listed ? State::Normal : State::Deleted;
}

Collector::Collector(DiskReader& rd, std::vector<TableEntry> tables) : m_rd(rd), m_tables(std::move(tables))
{
    for (const TableEntry& t : m_tables)
        if (t.extended)
            m_extendedStarts.insert(t.start);
}

bool Collector::isListed(uint64_t start) const
{
    return std::any_of(m_tables.begin(), m_tables.end(), [start](const TableEntry& t) { return t.start == start; });
}

bool Collector::knows(uint64_t start, int32_t type) const
{
    return std::any_of(m_finds.begin(), m_finds.end(),
                       [&](const Find& f) { return f.start == start && f.type == type; });
}

bool Collector::seenHit(const Hit& hit)
{
    return !m_seenHits.insert({hit.offset, static_cast<uint8_t>(hit.kind)}).second;
}

Find Collector::makeFind(const Hit& hit, uint64_t start, Origin origin) const
{
    Find f;
    f.start = start;
    f.size = hit.size;
    f.type = hit.type;
    f.kind = hit.kind;
    f.origin = origin;
    f.serial = hit.serial;
    f.structureOffset = hit.offset;
    f.probeLength = hit.kind == Kind::Fat || hit.kind == Kind::Ext ? 2 * m_rd.sectorSize() : hit.probeLength;
    // A volume that claims to run past the disk's end fails validation. NTFS
    // keeps its backup boot sector just past its own sectors: a disk that
    // ends before that copy still holds the whole volume.
    uint64_t needed = hit.size;
    if (hit.kind == Kind::Ntfs && hit.probeLength > 0 && hit.size > hit.probeLength)
        needed = hit.size - hit.probeLength;
    f.damaged = !kx::rangeFits(start, needed, m_rd.size());
    if (!f.damaged && !kx::rangeFits(start, f.size, m_rd.size()))
        f.size = m_rd.size() - start;
    f.listed = isListed(start);
    return f;
}

std::optional<Find> Collector::addHit(const Hit& hit)
{
    if (seenHit(hit) || m_finds.size() >= kMaxRawFinds)
        return std::nullopt;
    std::vector<std::pair<uint64_t, Origin>> hyps;
    if (hit.primaryStart)
        hyps.push_back({*hit.primaryStart, Origin::Primary});
    if (hit.backupStart)
        hyps.push_back({*hit.backupStart, Origin::Backup});
    std::optional<std::pair<uint64_t, Origin>> chosen;
    for (const auto& h : hyps)
        if (!chosen && (knows(h.first, hit.type) || (h.second == Origin::Primary && isListed(h.first))))
            chosen = h;
    for (const auto& h : hyps) {
        if (chosen || m_confirmReads >= kMaxConfirmReads)
            break;
        if (hit.confirm == Confirm::None) {
            chosen = h;
            break;
        }
        ++m_confirmReads;
        if (confirmStart(m_rd, hit, h.first))
            chosen = h;
    }
    if (!chosen)
        return std::nullopt;
    Find f = makeFind(hit, chosen->first, chosen->second);
    if (f.origin == Origin::Backup && !knows(f.start, f.type)) {
        // The primary may be intact but never swept (quick mode): look once.
        std::vector<uint8_t> sec(layout::kSector);
        const auto at = kx::checkedAdd(f.start, primaryRel(hit.kind));
        if (at && m_rd.read(*at, sec.data(), layout::kSector)) {
            const auto p = parseSector(kx::ByteView(sec.data(), sec.size()), *at, m_rd.size());
            if (p && p->type == hit.type && p->primaryStart == f.start && p->serial == hit.serial) {
                f = makeFind(*p, f.start, Origin::Primary);
                m_seenHits.insert({p->offset, static_cast<uint8_t>(p->kind)});
            }
        }
    }
    m_finds.push_back(f);
    return f;
}

void Collector::addEbr(const EbrHit& ebr)
{
    if (m_extendedStarts.size() < kMaxEbrs)
        m_extendedStarts.insert(ebr.target);
}

std::vector<Find> Collector::finish() const
{
    std::vector<Find> raw = m_finds;
    std::sort(raw.begin(), raw.end(), [](const Find& a, const Find& b) {
        return std::tie(a.start, a.type, a.origin) < std::tie(b.start, b.type, b.origin);
    });
    std::vector<Find> out;
    for (size_t i = 0; i < raw.size();) {
        size_t j = i;
        Find best = raw[i];  // primary sorts before backup
        bool damaged = false;
        for (; j < raw.size() && raw[j].start == best.start && raw[j].type == best.type; ++j) {
            damaged = damaged || raw[j].damaged;
            // A backup that disagrees with its primary on size or identity.
            if (raw[j].origin != best.origin && (raw[j].size != best.size || raw[j].serial != best.serial))
                damaged = true;
        }
        best.damaged = damaged;
        // A FAT volume may end a few sectors short of its partition (the
        // formatter rounds its size down): a table entry for the same start
        // that holds the volume gives the partition's true size.
        if (best.kind == Kind::Fat && !damaged)
            for (const TableEntry& t : m_tables)
                if (t.start == best.start && t.size > best.size && kx::rangeFits(t.start, t.size, m_rd.size()))
                    best.size = t.size;
        out.push_back(best);
        i = j;
    }
    // Table entries where nothing valid was found are damaged partitions.
    for (const TableEntry& t : m_tables) {
        const bool covered = std::any_of(out.begin(), out.end(), [&](const Find& f) { return f.start == t.start; });
        if (covered)
            continue;
        Find f;
        f.start = t.start;
        f.size = t.size;
        f.damaged = true;
        f.listed = true;
        out.push_back(f);
    }
    for (Find& f : out)
        f.extended = m_extendedStarts.count(f.start) != 0;
    std::sort(out.begin(), out.end(),
              [](const Find& a, const Find& b) { return std::tie(a.start, a.type) < std::tie(b.start, b.type); });
    if (out.size() > kMaxFinds)
        out.resize(kMaxFinds);
    return out;
}

}  // namespace kx::crestiva
