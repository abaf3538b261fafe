// Implementation notes: the journal sweep does not replay transactions; it
// looks at every 512-byte position of the journal for a buffer that is a
// catalog leaf node (the journal keeps whole node copies, at sector but not
// necessarily node boundaries) and takes every folder and file record from
// it. A buffer counts as a node only after its descriptor, record count and
// record offsets pass the checks below; a recognised node is skipped whole,
// anything else advances one sector. The journal is read in large chunks.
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

// Name, IDs, dates, size and extents of one folder or file record.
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

}  // namespace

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

int parseLeafNode(kx::ByteView node, bool report, int scanType, bool replaceDuplicates)
{
    const auto records = leafRecords(node);
    if (records.empty())
        return 0;
    for (const auto& span : records) {
        const auto data = parseCatalogRecord(*node.sub(span.offset, span.length));
        if (!data)
            continue;
        hfsp_file_list_Journal* r = buildRecord(*data);
        // Only new entries are reported: a replacing copy was reported as its first copy.
        if (addRecord(r, replaceDuplicates) && report && r->type == L::cat::kFile)
            NotifyFoundFile(r, scanType);
    }
    return static_cast<int>(records.size());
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
    uint64_t pos = 0;
    while (pos + nodeSize <= j.size) {
        const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), j.size - pos));
        if (readVolume(j.offset + pos, len, chunk.data()) != static_cast<int32_t>(len))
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

hfsp_file_list_Journal* journalSweep()
{
    ModuleState& s = state();
    s.mode = kModeJournal;
    ExportsData_Reset();
    if (const auto j = locateJournal()) {
        kx::ProgressMeter meter(j->size);
        walkJournal(*j, s.nodeSize, [](kx::ByteView node) { return parseLeafNode(node, true, SCAN_HFSP, true) > 0; },
                    &meter);
    }
    ExportsData_Finish();
    return s.head;
}

}  // namespace kx::torbellin
