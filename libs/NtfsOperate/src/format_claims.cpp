// Implementation notes: what found records say about each other. A volume
// formatted more than once holds records of several former volumes, and each
// new one reused the record numbers and clusters of the one before. Two things
// follow. A parent number may now name a folder of a later volume: the folder
// is taken only when its sequence number matches the reference (as the
// deleted-file sweep takes it) and it existed when the name was put in it (a
// folder made after its child's name is another folder on the same number).
// And two old records may claim the same clusters: one in use when its
// volume was formatted held them against one of that volume deleted before;
// otherwise the one whose record changed last claimed them last, so the
// other's data there was written over; when neither can be shown later, both
// are. Those clusters then read as failed, so such a find is told, never
// written as whole.
//
// The live volume's deleted records claim clusters as well: they wrote them
// after the format, though the live bitmap no longer marks them.
//
// The facts are taken from each record as the sweep reads it; after a reload
// they are read again from the partition, once per record. The overlap search
// sorts all claimed ranges and bounds the pairs it compares.
#include <algorithm>

#include "format_state.h"

namespace kx::orvelle {
namespace {

constexpr size_t kTimeBytes = sizeof(uint64_t);
constexpr size_t kSiTimes = 4;     // standard information: created, written, record changed, read
constexpr size_t kFnFirstTime = 8; // file name: the same four times after the parent reference
constexpr size_t kFnTimes = 4;
constexpr uint32_t kStandardInformation = 0x10;
constexpr uint64_t kMaxPairs = uint64_t{1} << 22;  // overlapping pairs looked at in one search
constexpr uint64_t kLiveChunkRecords = 64;          // live MFT records read at a time
constexpr uint64_t kMaxLiveRecords = uint64_t{1} << 24;

uint64_t latestTime(ByteView value, size_t first, size_t count)
{
    uint64_t latest = 0;
    for (size_t i = 0; i < count; ++i)
        latest = std::max<uint64_t>(latest, value.le64(first + i * kTimeBytes).value_or(0));
    return latest;
}

struct Claim {
    uint64_t start = 0;
    uint64_t end = 0;
    const NTFS_FORMAT_INFO_t* record = nullptr;
    bool data = false;
};

// Claims of one record as partition byte ranges, through the geometry its data is read with.
void addClaims(const NTFS_FORMAT_INFO_t* r, std::vector<Claim>& out)
{
    const RecordFacts& f = recordFacts(r);
    if (f.runs.empty())
        return;
    const std::optional<RecordGeometry> g = recordGeometry(r);
    if (!g)
        return;
    for (const ClaimRun& run : f.runs)
        out.push_back({g->base + run.lcn * g->clusterSize, g->base + (run.lcn + run.length) * g->clusterSize, r,
                       run.data});
}

// Two finds of one record (a mirror's copy, a record met twice) claim alike: no conflict.
bool sameClaims(const RecordFacts& a, const RecordFacts& b)
{
    if (a.changed != b.changed || a.runs.size() != b.runs.size())
        return false;
    for (size_t i = 0; i < a.runs.size(); ++i)
        if (a.runs[i].lcn != b.runs[i].lcn || a.runs[i].length != b.runs[i].length)
            return false;
    return true;
}

// Whether a deleted record may belong to a volume formatted later than the
// one whose record was in use, over the same MFT place. A later volume writes
// its records over the start of that MFT, so the older records that survive
// lie after all of its own; and it made its files after the older volume's
// were named. A deleted record lying after the one in use, or created before
// that one's names, is of the same volume or an older one.
bool mayBeLaterVolume(const NTFS_FORMAT_INFO_t* deleted, const NTFS_FORMAT_INFO_t* inUse, const RecordFacts& fu)
{
    const uint8_t slot = slotOf(inUse);
    const std::optional<uint64_t> nd = recordNumber(slot, deleted->offset);
    const std::optional<uint64_t> nu = recordNumber(slot, inUse->offset);
    if (nd && nu && *nd > *nu)
        return false;
    return deleted->creation_time == 0 || fu.linked == 0 || deleted->creation_time > fu.linked;
}

enum class Holder { First, Second, Neither };

// Which of two records whose claims overlap wrote the clusters last. Within
// one former volume, a record in use at its format held its clusters then: a
// deleted one lost them to it, whatever their times say (a file grown into
// freed clusters need not show a later time). Otherwise the later change holds
// them; equal times show neither.
Holder holderOf(const NTFS_FORMAT_INFO_t* a, const RecordFacts& fa, const NTFS_FORMAT_INFO_t* b,
                const RecordFacts& fb)
{
    const Holder byTime = fa.changed > fb.changed ? Holder::First
        : fb.changed > fa.changed                 ? Holder::Second
                                                  : Holder::Neither;
    const bool oneVolume = slotOf(a) == slotOf(b) && slotOf(a) < NTFS_FORMAT_SLOTS;
    if (!oneVolume || fa.inUse == fb.inUse)
        return byTime;
    const Holder inUse = fa.inUse ? Holder::First : Holder::Second;
    const bool later = fa.inUse ? mayBeLaterVolume(b, a, fa) : mayBeLaterVolume(a, b, fb);
    // A deleted record of a later volume would hold them: only the times can
    // tell, and where they name the deleted one, nothing does.
    if (!later || byTime == inUse)
        return inUse;
    return Holder::Neither;
}

void resolve(const Claim& a, const Claim& b)
{
    FormatState& st = formatState();
    const RecordFacts& fa = recordFacts(a.record);
    const RecordFacts& fb = recordFacts(b.record);
    if (sameClaims(fa, fb))
        return;
    const uint64_t start = std::max(a.start, b.start);
    const uint64_t bytes = std::min(a.end, b.end) - start;
    const Holder holder = holderOf(a.record, fa, b.record, fb);
    if (a.data && holder != Holder::First)
        st.conflicts[a.record].emplace_back(start, bytes);
    if (b.data && holder != Holder::Second)
        st.conflicts[b.record].emplace_back(start, bytes);
}

void findConflicts()
{
    FormatState& st = formatState();
    st.conflicts.clear();
    std::vector<Claim> claims;
    for (NTFS_FORMAT_INFO_t* r = st.head; r; r = r->next)
        addClaims(r, claims);
    std::sort(claims.begin(), claims.end(), [](const Claim& x, const Claim& y) { return x.start < y.start; });
    std::vector<const Claim*> open;
    uint64_t pairs = 0;
    for (const Claim& c : claims) {
        open.erase(std::remove_if(open.begin(), open.end(), [&](const Claim* o) { return o->end <= c.start; }),
                   open.end());
        for (const Claim* o : open) {
            if (o->record == c.record)
                continue;
            if (++pairs > kMaxPairs)
                return;
            resolve(*o, c);
        }
        open.push_back(&c);
    }
}

}  // namespace

RecordFacts factsOfRecord(ByteView record, const FileName& name)
{
    RecordFacts f;
    f.known = true;
    f.sequence = record.le(rec::kSequence).value_or(0);
    f.inUse = recordFlags(record) & rec::kFlagInUse;
    f.parentSequence = static_cast<uint16_t>(name.parent >> kSequenceShift);
    forEachAttribute(record, [&](const AttrRef& a) {
        if (a.type == kStandardInformation && !a.nonResident)
            f.changed = std::max(f.changed, latestTime(a.value, 0, kSiTimes));
        if (a.type == attr::kFileName && !a.nonResident) {
            const uint64_t t = latestTime(a.value, kFnFirstTime, kFnTimes);
            f.linked = std::max(f.linked, t);
            f.changed = std::max(f.changed, t);
        }
        if (a.nonResident)
            for (const Run& r : decodeRunList(a.runList, a.lowestVcn, 0))
                if (r.lcn >= 0)
                    f.runs.push_back({static_cast<uint64_t>(r.lcn), r.length, a.type == attr::kData && a.name.size() == 0});
        return true;
    });
    return f;
}

const RecordFacts& recordFacts(const NTFS_FORMAT_INFO_t* r)
{
    FormatState& st = formatState();
    const auto known = st.facts.find(r);
    if (known != st.facts.end())
        return known->second;
    RecordFacts f;
    std::vector<uint8_t> copy(st.recordSize);
    if (st.partition && readPartition(st.partition, r->offset, copy.data(), copy.size()) == copy.size()
        && Ntfs_Fixup_Record(copy.data(), copy.size())) {
        const ByteView record(copy.data(), copy.size());
        if (checkRecord(record) == Status::Ok)
            if (const std::optional<FileName> fn = pickFileName(record))
                f = factsOfRecord(record, *fn);
    }
    // Not kept without a partition: it may be set after a reload.
    return st.facts[st.partition ? r : nullptr] = std::move(f);
}

bool parentMatches(const NTFS_FORMAT_INFO_t* child, const NTFS_FORMAT_INFO_t* parent)
{
    const RecordFacts& c = recordFacts(child);
    const RecordFacts& p = recordFacts(parent);
    if (!c.known || !p.known)
        return true;
    // Freeing a record advances its number, so a deleted folder also matches one behind.
    const bool sequence = c.parentSequence == 0 || p.sequence == c.parentSequence
        || (!p.inUse && static_cast<uint16_t>(p.sequence - 1) == c.parentSequence);
    return sequence && (c.linked == 0 || parent->creation_time <= c.linked);
}

bool claimLiveDeleted()
{
    FormatState& st = formatState();
    const std::unique_ptr<Volume> vol = Volume::open(st.partition);
    if (!vol)
        return false;
    const Geometry& g = vol->geometry();
    const AttrData& mft = vol->mft();
    // Up to the MFT's data size: the records past it were never the live volume's.
    const uint64_t records = std::min({mft.size() / g.recordSize, vol->recordCount(), kMaxLiveRecords});
    std::vector<uint8_t> chunk(static_cast<size_t>(kLiveChunkRecords * g.recordSize));
    bool whole = true;
    for (uint64_t first = 0; first < records && whole && !kx::ProgressMeter::stopRequested();
         first += kLiveChunkRecords) {
        const uint64_t want = std::min(kLiveChunkRecords, records - first) * g.recordSize;
        const uint64_t got = mft.Ntfs_Read_Attribute(st.partition, first * g.recordSize, chunk.data(), want);
        for (uint64_t at = 0; at + g.recordSize <= got; at += g.recordSize) {
            uint8_t* rec = chunk.data() + at;
            if (!Ntfs_Fixup_Record(rec, g.recordSize))
                continue;
            const ByteView record(rec, g.recordSize);
            if (checkRecord(record) != Status::Ok || (recordFlags(record) & rec::kFlagInUse))
                continue;
            forEachAttribute(record, [&](const AttrRef& a) {
                if (!a.nonResident)
                    return true;
                // A later extent names no size: all its runs were written.
                const auto data = AttrData::Ntfs_Prepare_Attribute_Context(a, g);
                const std::vector<Run> runs =
                    a.lowestVcn != 0 ? decodeRunList(a.runList, a.lowestVcn, 0) : data ? runsRead(*data) : std::vector<Run>{};
                for (const Run& run : runs)
                    if (run.lcn >= 0)
                        st.live.claim(kLiveDeletedOwner, static_cast<uint64_t>(run.lcn), run.length, 0);
                return true;
            });
        }
        whole = got == want;
    }
    st.live.finishClaims();
    // Records past where the MFT can be followed may have claimed any cluster.
    return whole && vol->shortfall().unread == 0;
}

bool conflictOver(const NTFS_FORMAT_INFO_t* r, uint64_t start, uint64_t bytes)
{
    FormatState& st = formatState();
    if (!st.conflictsReady) {
        st.conflictsReady = true;
        findConflicts();
    }
    const auto it = st.conflicts.find(r);
    if (it == st.conflicts.end())
        return false;
    for (const auto& [at, n] : it->second)
        if (start < at + n && at < start + bytes)
            return true;
    return false;
}

}  // namespace kx::orvelle
