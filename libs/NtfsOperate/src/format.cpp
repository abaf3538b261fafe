// Implementation notes: format recovery. A quick format writes a new MFT, but
// the old one's records stay wherever the new volume did not overwrite them.
// The sweep reads the partition once and takes every sector that begins an
// MFT record with a file name, or a file's base record with data whose name
// did not survive (listed as "LostFile(N)"). A record named "$MFT" is the
// start of some volume's MFT (or of its mirror): from its data runs and its
// position it gives that volume's cluster size and base, kept in one of 16
// slots. After the pass every record is matched to the slot whose MFT runs
// hold it, which numbers it within its volume, so a record's parent number
// finds the parent folder's record and a file's runs are read from its own
// volume's base.
//
// Bounds: at most 16 slots; the folder tables hold only found folders (never
// one entry per possible record); every run list is decoded with the decoder's
// checks; a record's runs and names never leave the record copy.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "format_state.h"

namespace kx::orvelle {
namespace {

constexpr uint64_t kChunkSectors = 128;
constexpr uint64_t kTailSectors = 10;     // an MFT start this close to the end is reread whole
constexpr uint64_t kKnownMftSkip = 8;     // sectors passed over after an MFT copy already known
constexpr uint64_t kNewMftSkip = 24;      // and after a new one
constexpr uint32_t kSlotShift = 2;
constexpr uint8_t kFolderBit = 1;
constexpr uint8_t kTransientBit = 2;
constexpr uint64_t kRootFolder = 5;
constexpr char16_t kMftName[] = u"$MFT";
constexpr size_t kMftNameUnits = 4;
constexpr std::u16string_view kMirrorName = u"$MFTMirr";
constexpr uint64_t kMinClusterSize = 512;
constexpr uint64_t kMaxClusterSize = uint64_t{2} << 20;
constexpr uint64_t kMirrorRecords = 4;     // records a mirror copies when its own size says nothing usable
constexpr uint64_t kMaxMirrorRecords = 16;
constexpr uint32_t kLiveMftRecord = 0;
constexpr uint32_t kLiveMirrorRecord = 1;
constexpr uint32_t kLiveBitmapRecord = 6;
constexpr uint64_t kMaxLiveBitmap = uint64_t{512} << 20;
constexpr uint64_t kBitsPerByte = 8;

bool stopRequested()
{
    return kx::ProgressMeter::stopRequested();
}

bool isMftName(const FileName& fn)
{
    if (fn.units.size() != kMftNameUnits)
        return false;
    for (size_t i = 0; i < kMftNameUnits; ++i)
        if (fn.units[i] != kMftName[i])
            return false;
    return true;
}

bool isMirrorName(const std::optional<FileName>& fn)
{
    return fn && std::u16string_view(reinterpret_cast<const char16_t*>(fn->units.data()), fn->units.size()) == kMirrorName;
}

// The unnamed data attribute of a record copy, prepared for reading.
std::unique_ptr<AttrData> dataOf(ByteView record, uint32_t clusterSize)
{
    std::unique_ptr<AttrData> out;
    Geometry g;
    g.clusterSize = clusterSize;
    forEachAttribute(record, [&](const AttrRef& a) {
        if (a.type == attr::kData && a.name.size() == 0) {
            out = AttrData::Ntfs_Prepare_Attribute_Context(a, g);
            return false;
        }
        return true;
    });
    return out;
}

struct DataFacts {
    bool present = false;
    bool nonResident = false;
    uint64_t size = 0;
    uint64_t allocated = 0;
    uint64_t initialized = 0;
    std::vector<Run> runs;
};

DataFacts dataFacts(ByteView record)
{
    DataFacts f;
    forEachAttribute(record, [&](const AttrRef& a) {
        if (a.type != attr::kData || a.name.size() != 0)
            return true;
        f.present = true;
        f.nonResident = a.nonResident;
        f.size = heldDataSize(a);
        f.allocated = a.allocatedSize;
        f.initialized = a.nonResident ? a.initializedSize : f.size;
        if (a.nonResident)
            f.runs = decodeRunList(a.runList, a.lowestVcn, 0);
        return false;
    });
    return f;
}

uint64_t totalClusters(const std::vector<Run>& runs)
{
    uint64_t n = 0;
    for (const Run& r : runs)
        n += r.length;
    return n;
}

int64_t firstLcn(const std::vector<Run>& runs)
{
    for (const Run& r : runs)
        if (r.lcn >= 0)
            return r.lcn;
    return -1;
}

// The cluster size a record's own non-resident attributes agree on: each
// one's allocated size over the clusters its runs cover, which must also be
// its last VCN + 1. kNoRuns when all are resident, 0 when they contradict
// each other or imply no cluster size a volume can have.
uint32_t impliedClusterSize(ByteView record)
{
    uint64_t implied = 0;
    bool contradicted = false;
    forEachAttribute(record, [&](const AttrRef& a) {
        if (!a.nonResident || a.lowestVcn != 0)
            return true;
        const uint64_t clusters = totalClusters(decodeRunList(a.runList, 0, 0));
        if (clusters == 0 && a.allocatedSize == 0)
            return true;
        const uint64_t size = clusters ? a.allocatedSize / clusters : 0;
        contradicted = clusters == 0 || a.highestVcn + 1 != clusters || a.allocatedSize % clusters != 0
            || size < kMinClusterSize || size > kMaxClusterSize || (size & (size - 1)) != 0
            || (implied != 0 && implied != size);
        implied = size;
        return !contradicted;
    });
    if (contradicted)
        return 0;
    return implied ? static_cast<uint32_t>(implied) : kNoRuns;
}

bool inLiveSpans(uint64_t offset)
{
    for (const auto& [start, bytes] : formatState().liveSpans)
        if (offset >= start && offset - start < bytes)
            return true;
    return false;
}

// One live system record, read through the live boot sector's geometry; empty when it is not there.
std::vector<uint8_t> liveRecord(const Geometry& g, uint32_t number)
{
    FormatState& st = formatState();
    std::vector<uint8_t> copy(g.recordSize);
    const uint64_t at = g.mftCluster * g.clusterSize + uint64_t{number} * g.recordSize;
    if (readPartition(st.partition, at, copy.data(), copy.size()) != copy.size())
        return {};
    if (!Ntfs_Fixup_Record(copy.data(), copy.size()))
        return {};
    const ByteView record(copy.data(), copy.size());
    if (checkRecord(record) != Status::Ok || record.le(rec::kOwnNumber).value_or(UINT32_MAX) != number)
        return {};
    return copy;
}

// The live MFT's runs: record 0's own and those its attribute list places in
// extension records (an MFT of many runs), so no live record is taken for a lost one.
std::vector<Run> liveMftRuns(const Geometry& g, ByteView record0, std::vector<Run> own)
{
    const auto joined = joinMftExtents(record0, dataOf(record0, g.clusterSize), g, formatState().partition, 0);
    return joined && !joined->resident() ? joined->runs() : own;
}

// The byte ranges one live system file has written; false when its record
// cannot be read. Only its data up to the initialized size: the clusters an
// MFT holds in reserve past it still carry the old volume's records, which the
// live volume never wrote (they are lost records like any other).
bool addLiveSpans(const Geometry& g, uint32_t number)
{
    FormatState& st = formatState();
    const std::vector<uint8_t> copy = liveRecord(g, number);
    if (copy.empty())
        return false;
    DataFacts d = dataFacts(ByteView(copy.data(), copy.size()));
    if (number == kLiveMftRecord)
        d.runs = liveMftRuns(g, ByteView(copy.data(), copy.size()), std::move(d.runs));
    const uint64_t writtenClusters = (d.initialized + g.clusterSize - 1) / g.clusterSize;
    for (const Run& r : d.runs) {
        if (r.lcn < 0 || r.vcn >= writtenClusters)
            continue;
        const uint64_t from = r.vcn * g.clusterSize;
        const uint64_t bytes = r.length < writtenClusters - r.vcn ? r.length * g.clusterSize : d.initialized - from;
        st.liveSpans.emplace_back(static_cast<uint64_t>(r.lcn) * g.clusterSize, bytes);
    }
    return d.present && !d.runs.empty();
}

// The live cluster bitmap, read piece by piece: a piece the partition cannot
// give (an image cut short, a bad sector) leaves its clusters unknown rather
// than free. The bound is what the live volume's cluster count needs, not the
// partition's size: a partition cut short still holds a whole volume's bitmap.
// False when not all of it could be read.
bool loadLiveBitmap(const Geometry& g)
{
    FormatState& st = formatState();
    const std::vector<uint8_t> copy = liveRecord(g, kLiveBitmapRecord);
    const auto data = copy.empty() ? nullptr : dataOf(ByteView(copy.data(), copy.size()), g.clusterSize);
    const uint64_t bytes = data ? data->size() : 0;
    const uint64_t needed = (g.totalClusters + kBitsPerByte - 1) / kBitsPerByte;
    const uint64_t bound = (needed + g.clusterSize - 1) / g.clusterSize * g.clusterSize;
    if (bytes == 0 || bytes > kMaxLiveBitmap || bytes > bound)
        return false;
    BitmapPieces pieces = readBitmapPieces(*data, st.partition, bytes);
    const bool whole = bytes >= needed && pieces.whole;
    st.live.setBitmap(std::move(pieces.bits), std::move(pieces.read), BitmapPieces::kPiece, g.totalClusters);
    return whole;
}

// The volume the partition holds now: its MFT and mirror records are live,
// not lost, and its bitmap and its deleted records tell which old clusters it
// wrote over. Without an
// NTFS boot sector there is no live NTFS volume; with one, whatever of it
// cannot be read leaves the live use of clusters unknown.
void findLiveSpans()
{
    FormatState& st = formatState();
    st.liveSpans.clear();
    st.live.clear();
    st.liveClusterSize = 0;
    st.liveVolume = false;
    st.liveComplete = true;
    std::vector<uint8_t> boot(st.sectorSize);
    if (readPartition(st.partition, 0, boot.data(), boot.size()) != boot.size())
        return;
    const Expected<Geometry> g = parseBootSector(ByteView(boot.data(), boot.size()));
    if (!g || g->clusterSize == 0 || g->recordSize == 0)
        return;
    st.liveVolume = true;
    st.liveClusterSize = g->clusterSize;
    // Until its bitmap is read, every cluster of the live volume is of unknown use.
    st.live.setBitmap({}, {}, BitmapPieces::kPiece, g->totalClusters);
    const bool mft = addLiveSpans(*g, kLiveMftRecord);
    const bool mirror = addLiveSpans(*g, kLiveMirrorRecord);
    const bool bitmap = loadLiveBitmap(*g);
    // Where the live MFT's deleted records cannot all be read, any cluster the
    // bitmap calls free may have been written by one of them.
    const bool deleted = claimLiveDeleted();
    if (!deleted)
        st.live.setBitmap({}, {}, BitmapPieces::kPiece, g->totalClusters);
    st.liveComplete = mft && mirror && bitmap && deleted;
}

NTFS_FORMAT_INFO_t* makeFound(const FileName& fn, bool folder, uint64_t size, uint64_t offset)
{
    const size_t units = std::min<size_t>(fn.units.size(), UINT8_MAX);
    auto* r = reinterpret_cast<NTFS_FORMAT_INFO_t*>(MALLOC(sizeof(NTFS_FORMAT_INFO_t) + units * sizeof(uint16_t)));
    r->flags = folder ? kFolderBit : 0;
    r->name_length = static_cast<uint8_t>(units);
    if (units)
        std::memcpy(r->name, fn.units.data(), units * sizeof(uint16_t));
    r->parent = static_cast<uint32_t>(fn.parent & UINT32_MAX);
    r->creation_time = fn.creation;
    r->size = folder ? 0 : size;
    r->offset = offset;
    return r;
}

}  // namespace

FormatState& formatState()
{
    static FormatState s;
    return s;
}

uint8_t slotOf(const NTFS_FORMAT_INFO_t* r)
{
    return static_cast<uint8_t>(r->flags >> kSlotShift);
}

void setSlot(NTFS_FORMAT_INFO_t* r, uint8_t slot)
{
    r->flags = static_cast<uint8_t>((r->flags & (kFolderBit | kTransientBit)) | (slot << kSlotShift));
}

bool slotFilled(int slot)
{
    return slot >= 0 && slot < NTFS_FORMAT_SLOTS && MTFinfo[slot].record && MTFinfo[slot].cluster_size;
}

void clearSlot(int slot)
{
    FormatState& st = formatState();
    delete MTFinfo[slot].context;
    std::free(MTFinfo[slot].record);
    MTFinfo[slot] = NTFS_FORMAT_MTF_INFO{};
    st.runTables[slot].clear();
    st.folders[slot].clear();
}

void clearSlots()
{
    for (int i = 0; i < NTFS_FORMAT_SLOTS; ++i)
        clearSlot(i);
}

// Fills a slot from a copy of an MFT's record 0; false when it has no data runs.
bool fillSlot(int slot, ByteView record0, uint32_t clusterSize, uint64_t found, uint64_t second, uint64_t base)
{
    auto data = dataOf(record0, clusterSize);
    if (!data || data->resident() || data->runs().empty())
        return false;
    // Where the old MFT goes on in extension records that are still there, they are followed.
    Geometry g;
    g.clusterSize = clusterSize;
    g.recordSize = formatState().recordSize;
    data = joinMftExtents(record0, std::move(data), g, formatState().partition, base);
    clearSlot(slot);
    NTFS_FORMAT_MTF_INFO& m = MTFinfo[slot];
    m.record = MALLOC(record0.size());
    std::memcpy(m.record, record0.data(), record0.size());
    m.context = new NTFS_ATTR_CONTEXT;
    m.context->data = std::move(data);
    m.context->partition = formatState().partition;
    m.cluster_size = clusterSize;
    m.found_offset = found;
    m.second_copy_offset = second;
    m.volume_base = base;
    return true;
}

bool offsetInSlot(int slot, uint64_t offset)
{
    if (!slotFilled(slot) || !MTFinfo[slot].context || !MTFinfo[slot].context->data)
        return false;
    const NTFS_FORMAT_MTF_INFO& m = MTFinfo[slot];
    for (const Run& r : m.context->data->runs()) {
        if (r.lcn < 0)
            continue;
        const uint64_t start = m.volume_base + static_cast<uint64_t>(r.lcn) * m.cluster_size;
        if (offset >= start && offset - start < r.length * m.cluster_size)
            return true;
    }
    return false;
}

namespace {

// A record named "$MFT" at offset: a known copy, a new slot, or the end of the sweep.
enum class MftSeen { Ignored, Known, New, SlotsFull };

// A copy of record 0 in a mirror is followed by the mirror's few records and
// then by whatever lies behind; in the MFT itself the record after them names
// itself by its number. An MFT overwritten by a new format leaves only its
// mirror, which must not be taken for the MFT (its base would be wrong).
bool continuesAsMft(uint64_t offset, uint64_t mirrorBytes)
{
    const FormatState& st = formatState();
    uint64_t records = mirrorBytes / st.recordSize;
    if (records == 0 || records > kMaxMirrorRecords)
        records = kMirrorRecords;
    std::vector<uint8_t> next(st.recordSize);
    if (readPartition(st.partition, offset + records * st.recordSize, next.data(), next.size()) != next.size())
        return false;
    if (!Ntfs_Fixup_Record(next.data(), next.size()))
        return false;
    const ByteView r(next.data(), next.size());
    return checkRecord(r) == Status::Ok && r.le(rec::kOwnNumber).value_or(0) == records;
}

// A data attribute's allocated size over the clusters its runs cover; 0 when none.
uint32_t clustersRatio(const DataFacts& d)
{
    const uint64_t clusters = totalClusters(d.runs);
    if (!d.nonResident || clusters == 0)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(d.allocated / clusters, UINT32_MAX));
}

bool hasAttributeList(ByteView record)
{
    bool found = false;
    forEachAttribute(record, [&found](const AttrRef& a) {
        found = a.type == attr::kAttributeList;
        return !found;
    });
    return found;
}

// Record 0 of an MFT whose name and later runs went to extension records: a
// base record numbered 0 with an attribute list (takeMft checks record 1).
bool nameInExtension(ByteView record)
{
    return record.le(rec::kOwnNumber).value_or(UINT32_MAX) == 0 && record.le(rec::kBaseReference).value_or(1) == 0
        && hasAttributeList(record);
}

MftSeen takeMft(ByteView record, uint64_t offset)
{
    FormatState& st = formatState();
    const DataFacts d0 = dataFacts(record);
    if (clustersRatio(d0) == 0)
        return MftSeen::Ignored;
    for (int i = 0; i < NTFS_FORMAT_SLOTS; ++i)
        if (slotFilled(i) && MTFinfo[i].second_copy_offset == offset)
            return MftSeen::Known;
    int free = -1;
    for (int i = 0; i < NTFS_FORMAT_SLOTS && free < 0; ++i)
        if (!MTFinfo[i].record)
            free = i;
    if (free < 0)
        return MftSeen::SlotsFull;
    // Record 1 ($MFTMirr) follows; its first cluster and record 0's tell where the volume began.
    std::vector<uint8_t> next(st.recordSize);
    readPartition(st.partition, offset + st.recordSize, next.data(), next.size());
    const bool fixed = Ntfs_Fixup_Record(next.data(), next.size());
    const ByteView r1(next.data(), next.size());
    const bool sound1 = fixed && checkRecord(r1) == Status::Ok;
    const DataFacts d1 = sound1 ? dataFacts(r1) : DataFacts{};
    // Record 0 of an MFT of many runs keeps its name in an extension record:
    // record 1, the mirror's, names it then.
    if (!pickFileName(record) && !(sound1 && isMirrorName(pickFileName(r1))))
        return MftSeen::Ignored;
    // An MFT that goes on in extension records maps only part of its
    // allocation in record 0; the mirror's data, one extent, gives the size.
    const uint32_t clusterSize = hasAttributeList(record) ? clustersRatio(d1) : clustersRatio(d0);
    if (clusterSize == 0)
        return MftSeen::Ignored;
    const int64_t lcn0 = firstLcn(d0.runs);
    const int64_t lcn1 = firstLcn(d1.runs);
    if (lcn0 < 0 || lcn1 < 0)
        return MftSeen::Ignored;
    const uint64_t atMft = static_cast<uint64_t>(lcn0) * clusterSize;
    const uint64_t atMirror = static_cast<uint64_t>(lcn1) * clusterSize;
    const bool mirror = offset >= atMirror && (offset < atMft || !continuesAsMft(offset, d1.size));
    if (!mirror && offset < atMft)
        return MftSeen::Ignored;
    const uint64_t base = offset - (mirror ? atMirror : atMft);
    const uint64_t other = base + (mirror ? atMft : atMirror);
    if (!fillSlot(free, record, clusterSize, offset, other, base))
        return MftSeen::Ignored;
    return MftSeen::New;
}

void report(NTFS_FORMAT_INFO_t* r)
{
    FormatState& st = formatState();
    NotifyFoundFile(r, SCAN_NTFS_FORMAT);
    (st.tail ? st.tail->next : st.head) = r;
    st.tail = r;
}

// One record at offset. Gives the sectors to pass over after it, or nothing
// when the sweep must end.
std::optional<uint64_t> takeRecord(std::vector<uint8_t>& copy, uint64_t offset)
{
    FormatState& st = formatState();
    if (!Ntfs_Fixup_Record(copy.data(), copy.size()))
        return 1;
    const ByteView record(copy.data(), copy.size());
    if (checkRecord(record) != Status::Ok)
        return 1;
    std::optional<FileName> fn = pickFileName(record);
    if (fn ? isMftName(*fn) : nameInExtension(record)) {
        switch (takeMft(record, offset)) {
        case MftSeen::Known: return kKnownMftSkip;
        case MftSeen::New: return kNewMftSkip;
        case MftSeen::SlotsFull: return std::nullopt;
        case MftSeen::Ignored: return 1;
        }
    }
    if (inLiveSpans(offset))
        return 1;
    const bool folder = recordFlags(record) & rec::kFlagDirectory;
    const DataFacts d = dataFacts(record);
    if (!folder && !d.present)
        return 1;
    // A file's base record whose name went with an extension record its
    // deletion emptied: "LostFile(N)" by the number it gives itself, as the
    // sweep lists it.
    if (!fn) {
        if (folder || record.le(rec::kBaseReference).value_or(1) != 0)
            return 1;
        fn = lostName(record, record.le(rec::kOwnNumber).value_or(0));
    }
    NTFS_FORMAT_INFO_t* r = makeFound(*fn, folder, d.size, offset);
    st.facts[r] = factsOfRecord(record, *fn);
    const uint32_t implied = impliedClusterSize(record);
    st.impliedClusters[r] = implied;
    uint8_t slot = NTFS_FORMAT_NO_SLOT;
    for (int i = NTFS_FORMAT_SLOTS - 1; i >= 0; --i) {
        if (slotFilled(i)) {
            // A slot whose cluster size the record's runs contradict is left to the post-pass.
            if (offsetInSlot(i, offset) && (implied == kNoRuns || implied == MTFinfo[i].cluster_size)) {
                slot = static_cast<uint8_t>(i);
                if (st.input < 0)
                    st.input = i;
            }
            break;
        }
    }
    setSlot(r, slot);
    if (slot == NTFS_FORMAT_NO_SLOT)
        st.ownNumbers[r] = *record.le(rec::kOwnNumber);
    report(r);
    return 1;
}

void advanceProgress(uint64_t position)
{
    FormatState& st = formatState();
    st.meter.advance(position);
}

void sweep()
{
    FormatState& st = formatState();
    const uint64_t sector = st.sectorSize;
    const uint64_t chunkBytes = kChunkSectors * sector;
    // Each chunk is read with one record more, so a record across its end is whole.
    std::vector<uint8_t> chunk(chunkBytes + st.recordSize);
    std::vector<uint8_t> copy(st.recordSize);
    uint64_t pos = 0;
    while (pos < st.partitionBytes && !stopRequested()) {
        const uint64_t want = std::min<uint64_t>(chunk.size(), st.partitionBytes - pos);
        std::memset(chunk.data(), 0, chunk.size());
        if (readPartition(st.partition, pos, chunk.data(), want) == 0)
            break;
        uint64_t next = pos + chunkBytes;
        for (uint64_t s = 0; s < kChunkSectors && pos + s * sector < st.partitionBytes;) {
            const uint8_t* at = chunk.data() + s * sector;
            if (std::memcmp(at, rec::kMagicFile.data(), rec::kMagicFile.size()) != 0) {
                ++s;
                continue;
            }
            std::memcpy(copy.data(), at, copy.size());
            const std::optional<uint64_t> skip = takeRecord(copy, pos + s * sector);
            if (!skip)
                return;
            if (*skip > 1 && s + kTailSectors >= kChunkSectors) {
                // An MFT start near the chunk's end: continue from it so its neighbours are read whole.
                next = pos + (s + *skip) * sector;
                break;
            }
            s += *skip;
            if (s >= kChunkSectors) {
                next = pos + s * sector;
                break;
            }
        }
        pos = next;
        advanceProgress(pos);
    }
}

}  // namespace

// The slot's MFT runs as partition byte ranges, each with its first record number.
void buildRunTable(int slot)
{
    FormatState& st = formatState();
    std::vector<RunSpan>& table = st.runTables[slot];
    table.clear();
    const NTFS_FORMAT_MTF_INFO& m = MTFinfo[slot];
    if (!m.context || !m.context->data)
        return;
    for (const Run& r : m.context->data->runs()) {
        if (r.lcn < 0)
            continue;
        RunSpan span;
        span.start = m.volume_base + static_cast<uint64_t>(r.lcn) * m.cluster_size;
        span.bytes = r.length * m.cluster_size;
        span.firstRecord = r.vcn * m.cluster_size / st.recordSize;
        table.push_back(span);
    }
}

std::optional<uint64_t> recordNumber(int slot, uint64_t offset)
{
    const FormatState& st = formatState();
    for (const RunSpan& span : st.runTables[slot])
        if (offset >= span.start && offset - span.start < span.bytes)
            return (offset - span.start) / st.recordSize + span.firstRecord;
    return std::nullopt;
}

namespace {

// Where a slot's record 0 lies: the start of its MFT's first run.
std::optional<uint64_t> recordZero(int slot)
{
    const std::vector<RunSpan>& table = formatState().runTables[slot];
    if (table.empty() || table.front().firstRecord != 0)
        return std::nullopt;
    return table.front().start;
}

// A new format writes a short MFT over the old one's start, and the old
// records past it lie outside every run the new record 0 describes. A record
// that names itself number N and lies N records after a slot's record 0
// continues that MFT: it belongs to that slot.
std::optional<int> slotByOwnNumber(const NTFS_FORMAT_INFO_t* r)
{
    const FormatState& st = formatState();
    const auto own = st.ownNumbers.find(r);
    if (own == st.ownNumbers.end())
        return std::nullopt;
    for (int i = 0; i < NTFS_FORMAT_SLOTS; ++i) {
        const std::optional<uint64_t> zero = slotFilled(i) ? recordZero(i) : std::nullopt;
        if (zero && r->offset >= *zero && r->offset - *zero == uint64_t{own->second} * st.recordSize)
            return i;
    }
    return std::nullopt;
}

// Records of a slot past its runs (placed by their own numbers, or saved so)
// extend its first run: the MFT is taken as contiguous up to the last of them.
void extendRunTables()
{
    FormatState& st = formatState();
    for (NTFS_FORMAT_INFO_t* r = st.head; r; r = r->next) {
        const uint8_t slot = slotOf(r);
        if (slot >= NTFS_FORMAT_SLOTS || recordNumber(slot, r->offset))
            continue;
        const std::optional<uint64_t> zero = recordZero(slot);
        if (!zero || r->offset < *zero)
            continue;
        RunSpan& first = st.runTables[slot].front();
        first.bytes = std::max<uint64_t>(first.bytes, r->offset - *zero + st.recordSize);
    }
}

}  // namespace

namespace {

// The cluster size the record's own runs imply, read again when a reload left it unknown.
uint32_t impliedOf(const NTFS_FORMAT_INFO_t* r)
{
    FormatState& st = formatState();
    const auto known = st.impliedClusters.find(r);
    if (known != st.impliedClusters.end())
        return known->second;
    if (!st.partition)
        return 0;  // not kept: the partition may be set after a reload
    uint32_t implied = 0;
    std::vector<uint8_t> copy(st.recordSize);
    if (readPartition(st.partition, r->offset, copy.data(), copy.size()) == copy.size()) {
        const bool fixed = Ntfs_Fixup_Record(copy.data(), copy.size());
        const ByteView record(copy.data(), copy.size());
        if (fixed && checkRecord(record) == Status::Ok)
            implied = impliedClusterSize(record);
    }
    st.impliedClusters[r] = implied;
    return implied;
}

// The records a slot's MFT mirror holds: copies of its first records.
bool inSlotMirror(int slot, uint64_t offset)
{
    const NTFS_FORMAT_MTF_INFO& m = MTFinfo[slot];
    const std::optional<uint64_t> zero = recordZero(slot);
    if (!zero)
        return false;
    const uint64_t mirror = m.found_offset == *zero ? m.second_copy_offset : m.found_offset;
    return offset >= mirror && offset - mirror < kMirrorRecords * formatState().recordSize;
}

// The slot a record belongs to, by the MFT runs, its own number or a mirror;
// among several, one whose cluster size the record's own runs agree with.
std::optional<int> placeRecord(const NTFS_FORMAT_INFO_t* r)
{
    std::optional<int> any;
    std::optional<int> agreeing;
    const auto consider = [&](int slot) {
        if (!any)
            any = slot;
        if (!agreeing) {
            const uint32_t implied = impliedOf(r);
            if (implied == kNoRuns || implied == MTFinfo[slot].cluster_size)
                agreeing = slot;
        }
    };
    for (int i = 0; i < NTFS_FORMAT_SLOTS && !agreeing; ++i)
        if (slotFilled(i) && recordNumber(i, r->offset))
            consider(i);
    if (!agreeing)
        if (const std::optional<int> slot = slotByOwnNumber(r))
            consider(*slot);
    for (int i = 0; i < NTFS_FORMAT_SLOTS && !any; ++i)
        if (slotFilled(i) && inSlotMirror(i, r->offset))
            consider(i);
    return agreeing ? agreeing : any;
}

}  // namespace

LiveUse liveUse(uint64_t start, uint64_t bytes)
{
    const FormatState& st = formatState();
    if (!st.liveVolume || bytes == 0)
        return LiveUse::Free;
    const uint64_t first = start / st.liveClusterSize;
    const uint64_t last = (start + bytes - 1) / st.liveClusterSize;
    // The view puts nothing of the live volume past its last cluster.
    switch (st.live.use(first, last - first + 1)) {
    case kx::LiveAllocation::Use::Used:
        return LiveUse::Used;
    case kx::LiveAllocation::Use::Unknown:
        return LiveUse::Unknown;
    case kx::LiveAllocation::Use::Free:
        break;
    }
    // A deleted file of the live volume wrote them after the format.
    if (st.live.claimedByOthers(kNoClaimOwner, first, last - first + 1, 0) > 0)
        return LiveUse::Used;
    return LiveUse::Free;
}

// Whether the live volume uses, or may use, any cluster of the partition byte range [start, start + bytes).
bool liveUses(uint64_t start, uint64_t bytes)
{
    return liveUse(start, bytes) != LiveUse::Free;
}

bool liveComplete()
{
    return formatState().liveComplete;
}

// After the pass (also after a stop or a reload): place records that had no
// slot yet, and enter every folder in its slot's folder table.
void placeRecords()
{
    FormatState& st = formatState();
    for (int i = 0; i < NTFS_FORMAT_SLOTS; ++i) {
        st.folders[i].clear();
        if (slotFilled(i))
            buildRunTable(i);
    }
    for (NTFS_FORMAT_INFO_t* r = st.head; r; r = r->next) {
        if (slotOf(r) != NTFS_FORMAT_NO_SLOT)
            continue;
        if (const std::optional<int> slot = placeRecord(r))
            setSlot(r, static_cast<uint8_t>(*slot));
    }
    st.ownNumbers.clear();
    st.conflictsReady = false;
    extendRunTables();
    for (NTFS_FORMAT_INFO_t* r = st.head; r; r = r->next) {
        const uint8_t slot = slotOf(r);
        if (!(r->flags & kFolderBit) || slot >= NTFS_FORMAT_SLOTS)
            continue;
        if (const std::optional<uint64_t> n = recordNumber(slot, r->offset))
            st.folders[slot].emplace(*n, r);
    }
}

NTFS_FORMAT_INFO_t* search(Partiton_Struct* part)
{
    FormatState& st = formatState();
    ExportsData_Reset();
    if (!part || !part->device || !part->device->ops)
        return nullptr;
    freeFound(st.head);
    st.head = st.tail = nullptr;
    clearSlots();
    st.partition = part;
    st.partitionBytes = part->size;
    st.sectorSize = part->device->sector_size > 0 ? static_cast<uint32_t>(part->device->sector_size) : 512;
    st.recordSize = 2 * st.sectorSize;
    st.input = -1;
    st.meter.reset(st.partitionBytes);
    st.Ntfs_Read_Mft_Record = nullptr;
    st.impliedClusters.clear();
    st.facts.clear();
    st.conflicts.clear();
    findLiveSpans();
    if (st.partitionBytes)
        sweep();
    placeRecords();
    ExportsData_Finish();
    GlobSaveFormatInfo = st.head;
    return st.head;
}

NTFS_FORMAT_INFO_t* parentStep(NTFS_FORMAT_INFO_t* r, NTFS_MFT_ParentID_Name& out)
{
    FormatState& st = formatState();
    const uint8_t slot = slotOf(r);
    std::memset(&out, 0, sizeof out);
    out.format_slot = slot;
    if (slot < NTFS_FORMAT_SLOTS) {
        const auto it = st.folders[slot].find(r->parent);
        if (it != st.folders[slot].end() && it->second != r && parentMatches(r, it->second)) {
            NTFS_FORMAT_INFO_t* p = it->second;
            out.parent_reference = r->parent;
            out.flags = rec::kFlagInUse | rec::kFlagDirectory;
            const size_t units = std::min<size_t>(p->name_length, NTFS_NAME_BYTES / sizeof(uint16_t));
            out.name_length = static_cast<uint8_t>(units);
            std::memcpy(out.name, p->name, units * sizeof(uint16_t));
            return p;
        }
    }
    out.parent_reference = r->parent == kRootFolder ? kRootFolder : 0;
    return nullptr;
}

// The slot's geometry when the record's own runs agree with it. Otherwise the
// cluster size they imply, over the slot's base: the old MFT began where the
// slot's record 0 lies (the record was placed there), which must then fall on
// a cluster of that size. Either way every run must stay inside the partition.
std::optional<RecordGeometry> recordGeometry(const NTFS_FORMAT_INFO_t* r)
{
    const FormatState& st = formatState();
    const uint8_t slot = slotOf(r);
    if (slot >= NTFS_FORMAT_SLOTS || !slotFilled(slot))
        return std::nullopt;
    const NTFS_FORMAT_MTF_INFO& m = MTFinfo[slot];
    const uint32_t implied = impliedOf(r);
    if (implied == 0)
        return std::nullopt;
    RecordGeometry g{m.cluster_size, m.volume_base};
    if (implied != kNoRuns && implied != m.cluster_size) {
        const std::optional<uint64_t> zero = recordZero(slot);
        if (!zero || *zero < m.volume_base || (*zero - m.volume_base) % implied != 0)
            return std::nullopt;
        g.clusterSize = implied;
    }
    // Every run of the record's attributes must lie inside the partition with this geometry.
    const RecordFacts& f = recordFacts(r);
    if (!f.known)
        return std::nullopt;
    const uint64_t clusters = (st.partitionBytes - std::min(st.partitionBytes, g.base)) / g.clusterSize;
    for (const ClaimRun& run : f.runs) {
        const uint64_t end = run.lcn + run.length;
        if (end < run.length || end > clusters)
            return std::nullopt;
    }
    return g;
}

namespace {

// Whether the live volume, or an old record that claimed them later, has
// written over any cluster of bytes [pos, pos + n) of the record's data.
bool overwritten(const NTFS_FORMAT_INFO_t* rec, const AttrData& data, const RecordGeometry& g, uint64_t pos,
                 uint64_t n)
{
    if (data.resident() || n == 0)
        return false;
    uint64_t firstVcn = 0, lastVcn = 0;
    if (!data.sourceVcns(pos, n, firstVcn, lastVcn))
        return false;
    for (const Run& r : data.runs()) {
        if (r.lcn < 0 || r.vcn + r.length <= firstVcn || r.vcn > lastVcn)
            continue;
        const uint64_t from = std::max(r.vcn, firstVcn);
        const uint64_t to = std::min(r.vcn + r.length - 1, lastVcn);
        const uint64_t lcn = static_cast<uint64_t>(r.lcn) + (from - r.vcn);
        const uint64_t start = g.base + lcn * g.clusterSize;
        const uint64_t bytes = (to - from + 1) * g.clusterSize;
        if (liveUses(start, bytes) || conflictOver(rec, start, bytes))
            return true;
    }
    return false;
}

}  // namespace

int readData(NTFS_FORMAT_INFO_t* r, uint8_t* buf, uint32_t length)
{
    FormatState& st = formatState();
    std::memset(buf, 0, length);
    if (!st.partition)
        return kFormatFailed;
    if (r != st.Ntfs_Read_Mft_Record || r->offset != st.readOffset) {
        st.Ntfs_Read_Mft_Record = r;
        st.readOffset = r->offset;
        st.readPosition = 0;
        st.readData.reset();
        const std::optional<RecordGeometry> g = recordGeometry(r);
        if (!g)
            return kFormatFailed;
        st.readGeometry = *g;
        std::vector<uint8_t> copy(st.recordSize);
        if (readPartition(st.partition, r->offset, copy.data(), copy.size()) != copy.size())
            return kFormatFailed;
        if (!Ntfs_Fixup_Record(copy.data(), copy.size()))
            return kFormatFailed;
        const ByteView record(copy.data(), copy.size());
        if (checkRecord(record) != Status::Ok)
            return kFormatFailed;
        st.readData = dataOf(record, st.readGeometry.clusterSize);
        if (!st.readData)
            return kFormatFailed;
    }
    if (!st.readData)
        return kFormatFailed;
    const uint64_t size = st.readData->size();
    if (st.readPosition >= size)
        return kFormatAtEnd;
    const uint64_t n = std::min<uint64_t>(length, size - st.readPosition);
    if (overwritten(r, *st.readData, st.readGeometry, st.readPosition, n)) {
        st.readPosition += n;
        return kFormatFailed;
    }
    const uint64_t got = st.readData->Ntfs_Read_Attribute(st.partition, st.readPosition, buf, n, st.readGeometry.base);
    st.readPosition += n;
    return got == n ? kFormatDelivered : kFormatFailed;
}

bool formatDataClaim(const NTFS_FORMAT_INFO_t* r, uint64_t& claimed, uint64_t& held)
{
    const FormatState& st = formatState();
    if (!st.partition)
        return false;
    std::vector<uint8_t> copy(st.recordSize);
    if (readPartition(st.partition, r->offset, copy.data(), copy.size()) != copy.size()
        || !Ntfs_Fixup_Record(copy.data(), copy.size()) || checkRecord(ByteView(copy.data(), copy.size())) != Status::Ok)
        return false;
    // Sizes do not depend on the cluster size the runs are read with.
    const auto data = dataOf(ByteView(copy.data(), copy.size()), static_cast<uint32_t>(kMinClusterSize));
    if (!data || !data->pastAllocated())
        return false;
    claimed = data->claimedSize();
    held = data->size();
    return true;
}

void freeFound(NTFS_FORMAT_INFO_t* head)
{
    FormatState& st = formatState();
    while (head) {
        NTFS_FORMAT_INFO_t* next = head->next;
        if (head == st.Ntfs_Read_Mft_Record)
            st.Ntfs_Read_Mft_Record = nullptr;
        st.ownNumbers.erase(head);
        st.impliedClusters.erase(head);
        st.facts.erase(head);
        st.conflicts.erase(head);
        std::free(head);
        head = next;
    }
}

}  // namespace kx::orvelle

NTFS_FORMAT_MTF_INFO MTFinfo[NTFS_FORMAT_SLOTS];
