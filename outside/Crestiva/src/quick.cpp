// Implementation notes: quick mode reads small windows at the starts that
// partitioning tools use (sector 63, every MiB and cylinder boundary up to the
// disk's end, the current tables' entries) and at the chain points after
// every partition it finds (its end, rounded to the next MiB or cylinder, and
// the gaps extended boot records leave). Candidates are taken in disk order;
// a boundary inside a partition already found is passed over, so a disk full
// of partitions costs few reads and gaps between them are still searched.
// One 8 KiB window at a start C covers C's boot sector and superblock, the
// backup boot sectors just after it (FAT32 at sector 6, exFAT at sector 12),
// and the last sectors of a volume that ends at C (NTFS backup boot sector,
// HFS+ alternate header). ext backup superblocks of group 1 are read only at
// chain points where the window held nothing. The boundaries are capped (the
// step grows on very large disks) and so is the chain, so reads are bounded.
#include <algorithm>
#include <set>
#include <vector>

#include "engine.h"
#include "kx/checked.h"
#include "kx/progress_meter.h"
#include "layouts.h"

namespace kx::crestiva {
namespace {

using namespace layout;

constexpr uint64_t kWindowBefore = 2 * kSector;
constexpr uint64_t kWindowAfter = 14 * kSector;
constexpr uint64_t kLegacyFirstSector = 63;  // first track of a cylinder-aligned table
constexpr uint64_t kMiBAlignedSectors = 2048;
constexpr uint64_t kNearStartMiB = 64;
constexpr uint64_t kNearStartCylinders = 8;
constexpr uint64_t kDefaultHeads = 255;
constexpr uint64_t kDefaultSectorsPerTrack = 63;
constexpr size_t kMaxCandidates = 1024;
// Boundaries probed over the whole disk, per grid (MiB, each cylinder size).
constexpr uint64_t kMaxGridPoints = 16384;

// Group 1 of an ext volume for each usual block size: (block size, first data
// block, blocks per group), the layout mke2fs uses by default.
struct ExtGroupLayout {
    uint64_t blockSize;
    uint64_t firstDataBlock;
    uint64_t blocksPerGroup;
};
constexpr ExtGroupLayout kExtLayouts[] = {{1024, 1, 8192}, {2048, 0, 16384}, {4096, 0, 32768}};

uint64_t alignUp(uint64_t v, uint64_t unit)
{
    const auto r = kx::checkedAdd(v, unit - 1);
    return r ? *r / unit * unit : v;
}

class QuickSweep {
public:
    QuickSweep(Collector& col, DiskReader& rd) : m_col(col), m_rd(rd)
    {
        const Physics_Device_Struct* d = rd.device();
        const uint64_t heads = d->heads ? d->heads : kDefaultHeads;
        const uint64_t spt = d->sectors_per_track ? d->sectors_per_track : kDefaultSectorsPerTrack;
        m_cylinder = heads * spt * kSector;
        m_cylinders.push_back(m_cylinder);
        if (m_cylinder != kDefaultHeads * kDefaultSectorsPerTrack * kSector)
            m_cylinders.push_back(kDefaultHeads * kDefaultSectorsPerTrack * kSector);
    }

    bool run()
    {
        seed();
        for (;;) {
            const bool fromGrid = !m_grid.empty() && (m_pending.empty() || *m_grid.begin() < *m_pending.begin());
            std::set<uint64_t>& from = fromGrid ? m_grid : m_pending;
            if (from.empty())
                break;
            const uint64_t c = *from.begin();
            from.erase(from.begin());
            if (m_done.count(c) || (fromGrid && insideFind(c)))
                continue;
            m_done.insert(c);
            // The total grows as finds add chain points; the word never goes back.
            m_meter.setTotal(m_done.size() + m_pending.size() + m_grid.size());
            if (!m_meter.advance(m_done.size()))
                return false;
            probe(c, !fromGrid);
        }
        return true;
    }

private:
    void push(uint64_t c)
    {
        if (c % kSector || c > m_rd.size() || m_done.count(c) || m_pending.count(c) || m_pushed >= kMaxCandidates)
            return;
        ++m_pushed;
        m_pending.insert(c);
    }

    void seed()
    {
        push(0);
        push(kLegacyFirstSector * kSector);
        push(kMiBAlignedSectors * kSector);
        for (uint64_t k = 1; k <= kNearStartMiB; ++k)
            push(k * kMiB);
        for (uint64_t cyl : m_cylinders)
            for (uint64_t k = 1; k <= kNearStartCylinders; ++k) {
                push(k * cyl);
                push(k * cyl + kLegacyFirstSector * kSector);
            }
        for (const TableEntry& t : m_col.tables()) {
            push(t.start);
            chain(t.start + t.size);
        }
        push(m_rd.size());
        grid(kMiB);
        for (uint64_t cyl : m_cylinders)
            grid(cyl, kLegacyFirstSector * kSector);
    }

    // Every multiple of unit (and that plus offset) up to the disk's end; on a
    // disk with more boundaries than the cap the step is a power-of-two multiple.
    void grid(uint64_t unit, uint64_t offset = 0)
    {
        uint64_t step = unit;
        while (m_rd.size() / step > kMaxGridPoints)
            step *= 2;
        for (uint64_t at = step; at < m_rd.size(); at += step) {
            m_grid.insert(at);
            if (offset && at + offset < m_rd.size())
                m_grid.insert(at + offset);
        }
    }

    // Where a partition made after one ending at `end` would start.
    void chain(uint64_t end)
    {
        if (end > m_rd.size())
            return;
        push(end);
        push(end + kLegacyFirstSector * kSector);
        push(end + kMiBAlignedSectors * kSector);
        const uint64_t mib = alignUp(end, kMiB);
        push(mib);
        push(mib + kMiB);
        for (uint64_t cyl : m_cylinders) {
            const uint64_t c = alignUp(end, cyl);
            push(c);
            push(c + kLegacyFirstSector * kSector);
        }
    }

    bool insideFind(uint64_t c) const
    {
        return std::any_of(m_found.begin(), m_found.end(),
                           [c](const Find& f) { return c > f.start && c - f.start < f.size; });
    }

    void take(const std::optional<Find>& f, uint64_t c, bool& atC)
    {
        if (!f)
            return;
        m_found.push_back(*f);
        atC = atC || f->start == c;
        if (const auto end = kx::checkedAdd(f->start, f->size))
            chain(*end);
    }

    // chained: a seed or chain point (worth the ext backup look), not a boundary of the grid.
    void probe(uint64_t c, bool chained)
    {
        const uint64_t lo = c >= kWindowBefore ? c - kWindowBefore : 0;
        const uint64_t hi = std::min(m_rd.size(), c + kWindowAfter) / kSector * kSector;
        if (hi <= lo)
            return;
        std::vector<uint8_t> win(hi - lo);
        if (!m_rd.read(lo, win.data(), static_cast<uint32_t>(win.size())))
            return;
        std::vector<Hit> hits;
        std::vector<EbrHit> ebrs;
        sweepBuffer(kx::ByteView(win.data(), win.size()), lo, m_rd.size(), m_rd.sectorSize(), hits, ebrs, kMaxHits);
        bool atC = false;
        for (const Hit& h : hits)
            take(m_col.addHit(h), c, atC);
        for (const EbrHit& e : ebrs) {
            m_col.addEbr(e);
            push(e.target);
        }
        if (chained && hits.empty() && !insideFind(c))
            probeExtBackups(c, atC);
    }

    // A volume whose primary superblock was wiped still has one in group 1.
    void probeExtBackups(uint64_t c, bool& atC)
    {
        uint8_t sec[kSector];
        for (const ExtGroupLayout& l : kExtLayouts) {
            const uint64_t at = c + (l.firstDataBlock + l.blocksPerGroup) * l.blockSize;
            if (!m_rd.read(at, sec, sizeof sec))
                continue;
            const auto h = parseSector(kx::ByteView(sec, sizeof sec), at, m_rd.size());
            if (h && h->kind == Kind::Ext && h->backupStart == c)
                take(m_col.addHit(*h), c, atC);
            if (atC)
                return;
        }
    }

    Collector& m_col;
    DiskReader& m_rd;
    uint64_t m_cylinder = 0;
    std::vector<uint64_t> m_cylinders;
    std::set<uint64_t> m_pending;
    std::set<uint64_t> m_grid;
    size_t m_pushed = 0;  // chain points ever queued
    std::set<uint64_t> m_done;
    std::vector<Find> m_found;
    kx::ProgressMeter m_meter;
};

}  // namespace

bool quickSweep(Collector& col, DiskReader& rd)
{
    return QuickSweep(col, rd).run();
}

}  // namespace kx::crestiva
