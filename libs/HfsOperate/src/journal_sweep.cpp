// Implementation notes: the journal sweep does not replay transactions; it
// looks at every 512-byte position of the journal for a buffer that is a
// catalog leaf node (the journal keeps whole node copies, at sector but not
// necessarily node boundaries) and takes every folder and file record from
// it. A buffer counts as a node only after its descriptor, record count and
// record offsets pass the checks below; a recognised node is skipped whole,
// anything else advances one sector. The journal is read in large chunks.
// Where the journal's header can be read, the walk follows the journal's own
// order: its buffer is circular, so it starts at the oldest byte (the header's
// end offset, where the next transaction goes) and wraps from the journal's
// last byte to the first one after the header; a node copy that runs across
// that end is read across it, and a later copy is a newer one. A header that
// fails its checks leaves the journal walked as it lies.
//
//   node:  | descriptor 14 | record 0 | record 1 | ... | free | off[n] ... off[1] off[0] |
//   checks: off[0] == 14 <= off[1] < ... < off[n] <= start of the offset table
#include <algorithm>
#include <vector>

#include "hfs_layout.h"
#include "kx/checked.h"
#include "module_state.h"
#include "kx/progress_meter.h"

namespace kx::torbellin {
namespace L = layout;
namespace {

constexpr uint64_t kChunkBytes = 1u << 20;

}  // namespace

std::optional<RecordData> parseCatalogRecord(kx::ByteView r)
{
    const auto keyLength = r.be(L::catkey::kKeyLength);
    const auto nameLength = r.be(L::catkey::kNameLength);
    if (!keyLength || !nameLength || *nameLength == 0 || *nameLength > L::catkey::kMaxNameUnits)
        return std::nullopt;
    const size_t dataAt = L::catkey::kName + 2 * size_t{*nameLength};
    // A catalog key is exactly parent, length and name; other trees' keys fail here.
    if (size_t{*keyLength} + 2 != dataAt)
        return std::nullopt;
    const kx::ByteView d = r.tail(dataAt);
    const auto type = d.be(L::cat::kType);
    if (!type || (*type != L::cat::kFolder && *type != L::cat::kFile))
        return std::nullopt;
    if (!d.has(0, *type == L::cat::kFolder ? L::cat::kFolderSize : L::cat::kFileSize))
        return std::nullopt;
    RecordData out;
    out.type = *type;
    out.id = *d.be(L::cat::kId);
    if (out.id < L::kFirstListedId)
        return std::nullopt;
    out.parent = *r.be(L::catkey::kParentId);
    out.createDate = *d.be(L::cat::kCreateDate);
    out.modDate = *d.be(L::cat::kContentModDate);
    for (size_t i = 0; i < *nameLength; ++i)
        out.name.push_back(*r.be16(L::catkey::kName + 2 * i));
    if (out.type == L::cat::kFile) {
        const kx::ByteView data = d.tail(L::cat::kDataFork);
        const kx::ByteView rsrc = d.tail(L::cat::kResourceFork);
        out.size = *data.be(L::fork::kLogicalSize);
        out.dataTotal = *data.be(L::fork::kTotalBlocks);
        out.rsrcTotal = *rsrc.be(L::fork::kTotalBlocks);
        data.copyTo(L::fork::kExtents, out.dataExtents, sizeof out.dataExtents);
        rsrc.copyTo(L::fork::kExtents, out.rsrcExtents, sizeof out.rsrcExtents);
    }
    return out;
}

// Checked record spans of a leaf node of any tree; empty when it is none.
std::vector<LeafRecord> leafRecords(kx::ByteView node)
{
    std::vector<LeafRecord> out;
    const size_t size = node.size();
    if (size < L::node::kMinNodeSize || *node.be16(size - 2) != L::node::kFirstRecordOffset)
        return out;
    if (static_cast<int8_t>(*node.be(L::node::kKind)) != L::node::kKindLeaf)
        return out;
    const uint16_t count = *node.be(L::node::kNumRecords);
    const size_t tableBytes = 2 * (size_t{count} + 1);
    if (count == 0 || tableBytes > size - L::node::kDescriptorSize)
        return out;
    const size_t tableStart = size - tableBytes;
    size_t prev = *node.be16(size - 2);
    for (size_t i = 1; i <= count; ++i) {
        const size_t off = *node.be16(size - 2 * (i + 1));
        if (off <= prev || off > tableStart) {
            out.clear();
            return out;
        }
        out.push_back({prev, off - prev});
        prev = off;
    }
    return out;
}

int parseLeafNode(kx::ByteView node, bool report, int scanType, bool replaceDuplicates, uint64_t copy)
{
    const auto records = leafRecords(node);
    if (records.empty())
        return 0;
    for (const auto& span : records) {
        const auto data = parseCatalogRecord(*node.sub(span.offset, span.length));
        if (!data)
            continue;
        if (copy && replaceDuplicates)
            state().copyOf[data->id] = copy;
        hfsp_file_list_Journal* r = buildRecord(*data);
        // Only new entries are reported: a replacing copy was reported as its first copy.
        if (addRecord(r, replaceDuplicates) && report && r->type == L::cat::kFile)
            NotifyFoundFile(r, scanType);
    }
    return static_cast<int>(records.size());
}

uint32_t journalChecksum(const uint8_t* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = (sum << 8) ^ (sum + p[i]);
    return ~sum;
}

namespace {

// The journal's header, read in the byte order its endian mark shows. Its
// circular buffer is taken only when the header holds together:
//   sector <= header size < size == the info block's size,
//   header size <= start, end < size, end on the buffer's sector grid,
//   and the checksum over the header's first bytes matches.
void placeBuffer(JournalPlace& p)
{
    uint8_t raw[L::kSector] = {};
    if (readVolume(p.offset, sizeof raw, raw) != static_cast<int32_t>(sizeof raw))
        return;
    const kx::ByteView h(raw, sizeof raw);
    const bool little = *h.le32(L::jhdr::kMagic) == L::jhdr::kMagicValue &&
                        *h.le32(L::jhdr::kEndian) == L::jhdr::kEndianValue;
    const bool big = *h.be32(L::jhdr::kMagic) == L::jhdr::kMagicValue &&
                     *h.be32(L::jhdr::kEndian) == L::jhdr::kEndianValue;
    if (!little && !big)
        return;
    const auto u32 = [&](size_t at) { return little ? *h.le32(at) : *h.be32(at); };
    const auto u64 = [&](size_t at) { return little ? *h.le64(at) : *h.be64(at); };
    const uint64_t start = u64(L::jhdr::kStart), end = u64(L::jhdr::kEnd), size = u64(L::jhdr::kSize);
    const uint64_t headerSize = u32(L::jhdr::kHeaderSize);
    if (size != p.size || headerSize < L::kSector || headerSize % L::kSector != 0 || headerSize >= size ||
        start < headerSize || start >= size || end < headerSize || end >= size || (end - headerSize) % L::kSector != 0)
        return;
    uint8_t summed[L::jhdr::kChecksumBytes];
    std::copy(raw, raw + sizeof summed, summed);
    std::fill(summed + L::jhdr::kChecksum, summed + L::jhdr::kChecksum + sizeof(uint32_t), 0);
    if (journalChecksum(summed, sizeof summed) != u32(L::jhdr::kChecksum))
        return;
    p.bufferStart = headerSize;
    p.oldest = end;
    p.pendingStart = start;
    p.little = little;
    p.blockListSize = u32(L::jhdr::kBlockListSize);
}

// Reads len bytes at position pos of the journal's order (see JournalPlace).
bool readJournal(const JournalPlace& j, uint64_t pos, uint32_t len, uint8_t* out)
{
    if (!j.circular())
        return readVolume(j.offset + pos, len, out) == static_cast<int32_t>(len);
    const uint64_t ring = j.size - j.bufferStart;
    return readJournalAt(j, j.bufferStart + (j.oldest - j.bufferStart + pos) % ring, len, out);
}

}  // namespace

bool readJournalAt(const JournalPlace& j, uint64_t at, uint32_t len, uint8_t* out)
{
    if (!j.circular() || at < j.bufferStart || at >= j.size || len > j.size - j.bufferStart)
        return false;
    // len never exceeds the ring: at most one wrap.
    while (len > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(len, j.size - at));
        if (readVolume(j.offset + at, n, out) != static_cast<int32_t>(n))
            return false;
        out += n;
        len -= n;
        at = j.bufferStart;
    }
    return true;
}

namespace {

// Journal position from the journal info block, checked against the volume.
std::optional<JournalPlace> locateJournal(kx::ByteView vh, uint32_t blockSize, uint32_t nodeSize)
{
    const uint32_t attributes = *vh.be(L::vh::kAttributes);
    if (!(attributes & L::vh::kJournaled) || nodeSize < blockSize)
        return std::nullopt;
    const auto infoAt = kx::checkedMul(*vh.be(L::vh::kJournalInfoBlock), blockSize);
    uint8_t info[L::kSector] = {};
    if (!infoAt || readVolume(*infoAt, sizeof info, info) != static_cast<int32_t>(sizeof info))
        return std::nullopt;
    const kx::ByteView jib(info, sizeof info);
    JournalPlace p{*jib.be(L::jib::kOffset), *jib.be(L::jib::kSize)};
    const Partiton_Struct* part = state().partition;
    const uint64_t volumeBytes = uint64_t{*vh.be(L::vh::kTotalBlocks)} * blockSize;
    const uint64_t limit = (part && part->size) ? std::min<uint64_t>(part->size, volumeBytes) : volumeBytes;
    if (p.size < nodeSize || !kx::rangeFits(p.offset, p.size, limit))
        return std::nullopt;
    placeBuffer(p);
    if (p.walkBytes() < nodeSize)
        return std::nullopt;
    return p;
}

}  // namespace

std::optional<JournalPlace> locateJournal()
{
    const ModuleState& s = state();
    const Partiton_Struct* part = s.partition;
    if (!part || !part->probe || !s.header || !s.nodeSize)
        return std::nullopt;
    return locateJournal(kx::ByteView(part->probe, L::vh::kSize), s.header->blockSize(), s.nodeSize);
}

bool walkJournal(const JournalPlace& j, uint32_t nodeSize, const std::function<bool(kx::ByteView)>& take,
                 kx::ProgressMeter* meter)
{
    std::vector<uint8_t> chunk(kChunkBytes + nodeSize);
    const uint64_t total = j.walkBytes();
    uint64_t pos = 0;
    while (pos + nodeSize <= total) {
        const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), total - pos));
        if (!readJournal(j, pos, len, chunk.data()))
            return false;  // a short read ends the walk
        uint64_t local = 0;
        while (local + nodeSize <= len && local < kChunkBytes) {
            local += take(kx::ByteView(chunk.data() + local, nodeSize)) ? nodeSize : L::kSector;
            if (meter && !meter->advance(pos + local))
                return false;  // stop request
        }
        pos += local;
    }
    return true;
}

void learnCopyOrder()
{
    ModuleState& s = state();
    if (s.copyOrderLearned)
        return;
    s.copyOrderLearned = true;
    const auto j = locateJournal();
    if (!j || !j->circular())
        return;
    uint64_t copies = 0;
    walkJournal(
        *j, s.nodeSize,
        [&](kx::ByteView node) {
            const auto records = leafRecords(node);
            if (records.empty())
                return false;
            ++copies;
            for (const auto& span : records) {
                const auto data = parseCatalogRecord(*node.sub(span.offset, span.length));
                if (!data || data->type != L::cat::kFile)
                    continue;
                const auto it = s.byId.find(data->id);
                if (it == s.byId.end())
                    continue;
                const hfsp_file_list_Journal* r = it->second;
                const size_t bytes = size_t{r->data_extents} * HFSP_EXTENT_BYTES;
                if (r->size == data->size && bytes <= sizeof data->dataExtents &&
                    std::equal(data->dataExtents, data->dataExtents + bytes, extentBytes(r).data()))
                    s.copyOf[data->id] = copies;
            }
            return true;
        },
        nullptr);
}

hfsp_file_list_Journal* journalSweep()
{
    ModuleState& s = state();
    s.mode = kModeJournal;
    ExportsData_Reset();
    if (const auto j = locateJournal()) {
        kx::ProgressMeter meter(j->walkBytes());
        // Copies are counted only where the walk follows the journal's order.
        uint64_t copies = 0;
        const bool ordered = j->circular();
        walkJournal(
            *j, s.nodeSize,
            [&](kx::ByteView node) {
                if (parseLeafNode(node, true, SCAN_HFSP, true, ordered ? copies + 1 : 0) == 0)
                    return false;
                ++copies;
                return true;
            },
            &meter);
    }
    ExportsData_Finish();
    return s.head;
}

}  // namespace kx::torbellin
