// Implementation notes: all state of the library lives here. Records are
// allocated with the base library's MALLOC (zero-filled) in one block with
// room for their extents; names in a second block. A record that a later
// journal copy replaces leaves the list but not memory: the callbacks and the
// windows may still point at it, so it is released with everything else.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hfs_layout.h"
#include "kx/checked.h"
#include "module_state.h"
#include "kx/device_read.h"

namespace kx::torbellin {
namespace L = layout;

ModuleState& state()
{
    static ModuleState s;
    return s;
}

int32_t readVolume(uint64_t offset, uint32_t length, void* buffer)
{
    const ModuleState& s = state();
    if (!s.partition || !s.partition->device || !s.partition->device->ops || !s.partition->device->ops->read
        || length > static_cast<uint32_t>(INT32_MAX))
        return -1;
    // Callers compare with the length: a short read gives the bytes before the shortfall.
    const kx::ReadResult r = kx::readPartitionDevice(s.partition, static_cast<uint8_t*>(buffer), length, offset);
    if (r.outcome == kx::ReadOutcome::Nothing)
        return -1;
    return static_cast<int32_t>(r.prefix);
}

int forkExtentCount(uint32_t total, kx::ByteView extents)
{
    if (total == 0)
        return 0;
    uint64_t sum = 0;
    for (size_t n = 0; n < L::fork::kExtentCount; ++n) {
        const auto count = extents.tail(L::fork::kExtentSize * n).be(L::extent::kBlockCount);
        if (!count)
            break;
        sum += *count;
        if (sum == total)
            return static_cast<int>(n + 1);
    }
    return static_cast<int>(L::fork::kExtentCount);
}

size_t extentCount(const hfsp_file_list_Journal* r)
{
    return size_t{r->data_extents} + r->rsrc_extents;
}

kx::ByteView extentBytes(const hfsp_file_list_Journal* r)
{
    return kx::ByteView(r->extents, std::max<size_t>(1, extentCount(r)) * HFSP_EXTENT_BYTES);
}

hfsp_file_list_Journal* buildRecord(const RecordData& d)
{
    const bool file = d.type == L::cat::kFile;
    const int dataN = file ? forkExtentCount(d.dataTotal, kx::ByteView(d.dataExtents, sizeof d.dataExtents)) : 0;
    const int rsrcN = file ? forkExtentCount(d.rsrcTotal, kx::ByteView(d.rsrcExtents, sizeof d.rsrcExtents)) : 0;
    const size_t slots = std::max(1, dataN + rsrcN);
    auto* r = reinterpret_cast<hfsp_file_list_Journal*>(
        MALLOC(offsetof(hfsp_file_list_Journal, extents) + slots * HFSP_EXTENT_BYTES));
    r->name_length = static_cast<uint8_t>(d.name.size());
    r->type = d.type;
    r->data_extents = static_cast<uint8_t>(dataN);
    r->rsrc_extents = static_cast<uint8_t>(rsrcN);
    r->size = file ? d.size : 0;
    r->mod_date = d.modDate;
    r->create_date = d.createDate;
    r->parent_id = d.parent;
    r->id = d.id;
    r->name = reinterpret_cast<uint16_t*>(MALLOC((d.name.size() + 1) * sizeof(uint16_t)));
    if (!d.name.empty())
        std::memcpy(r->name, d.name.data(), d.name.size() * sizeof(uint16_t));
    // The extents run past the declared 8-byte field into the record's tail:
    // address them from the record's base, not by indexing the field.
    uint8_t* extents = reinterpret_cast<uint8_t*>(r) + offsetof(hfsp_file_list_Journal, extents);
    std::memcpy(extents, d.dataExtents, size_t(dataN) * HFSP_EXTENT_BYTES);
    std::memcpy(extents + size_t(dataN) * HFSP_EXTENT_BYTES, d.rsrcExtents, size_t(rsrcN) * HFSP_EXTENT_BYTES);
    return r;
}

void freeRecord(hfsp_file_list_Journal* r)
{
    if (!r)
        return;
    std::free(r->name);
    std::free(r);
}

void appendRecord(hfsp_file_list_Journal* r)
{
    ModuleState& s = state();
    r->prev = s.tail;
    r->next = nullptr;
    if (s.tail)
        s.tail->next = r;
    else
        s.head = r;
    s.tail = r;
    s.byId[r->id] = r;
}

bool addRecord(hfsp_file_list_Journal* r, bool replaceDuplicates)
{
    ModuleState& s = state();
    const auto it = s.byId.find(r->id);
    if (it == s.byId.end()) {
        appendRecord(r);
        return true;
    }
    if (!replaceDuplicates) {
        freeRecord(r);  // the first copy stays
        return false;
    }
    // The newer copy takes the older one's place; the older stays allocated.
    hfsp_file_list_Journal* old = it->second;
    r->prev = old->prev;
    r->next = old->next;
    if (old->prev)
        old->prev->next = r;
    else
        s.head = r;
    if (old->next)
        old->next->prev = r;
    else
        s.tail = r;
    it->second = r;
    s.replaced.push_back(old);
    return false;
}

void releaseResults()
{
    ModuleState& s = state();
    for (hfsp_file_list_Journal* r = s.head; r;) {
        hfsp_file_list_Journal* next = r->next;
        freeRecord(r);
        r = next;
    }
    for (hfsp_file_list_Journal* r : s.replaced)
        freeRecord(r);
    s.replaced.clear();
    s.byId.clear();
    s.copyOf.clear();
    s.copyOrderLearned = false;
    s.head = s.tail = nullptr;
    s.reading = nullptr;
    s.readPosition = 0;
    s.readExtents.clear();
    for (hfsp_signature_file* f = s.sigHead; f;) {
        hfsp_signature_file* next = f->next;
        std::free(f);
        f = next;
    }
    s.sigHead = s.sigTail = nullptr;
}

namespace {

VolumeHeader parseVolumeHeader(kx::ByteView v)
{
    VolumeHeader h;
    h.signature = *v.be(L::vh::kSignature);
    h.version = *v.be(L::vh::kVersion);
    for (size_t i = 0; i < L::vh::kWordCount; ++i)
        h.words[i] = *v.be32(L::vh::kFirstWord + L::vh::kWordSize * i);
    h.encodings = *v.be(L::vh::kEncodings);
    // Finder information is kept as one reversed block, as the header's host copy always was.
    for (size_t i = 0; i < L::vh::kFinderInfoSize; ++i)
        h.finderInfo[i] = *v.u8(L::vh::kFinderInfo + L::vh::kFinderInfoSize - 1 - i);
    for (size_t f = 0; f < L::vh::kForkCount; ++f) {
        const kx::ByteView fork = v.tail(L::vh::kForks + f * L::fork::kSize);
        h.forks[f].logicalSize = *fork.be(L::fork::kLogicalSize);
        h.forks[f].clumpSize = *fork.be(L::fork::kClumpSize);
        h.forks[f].totalBlocks = *fork.be(L::fork::kTotalBlocks);
        for (size_t e = 0; e < L::fork::kExtentCount; ++e) {
            const kx::ByteView extent = fork.tail(L::fork::kExtents + L::fork::kExtentSize * e);
            h.forks[f].extents[e][0] = *extent.be(L::extent::kStartBlock);
            h.forks[f].extents[e][1] = *extent.be(L::extent::kBlockCount);
        }
    }
    return h;
}

// The shared header rules, and a block size this scanner can buffer.
bool plausibleHeader(kx::ByteView raw)
{
    const kx::hfsplus::HeaderResult r = kx::hfsplus::parseHfsPlusHeader(raw);
    if (!r.ok()) {
        Diagnostic(DIAGNOSTIC_WARNING, "Torbellin", "volume header refused: %s", kx::hfsplus::rejectName(r.reason));
        return false;
    }
    if (r.geometry.blockSize > kMaxBlockSize) {
        Diagnostic(DIAGNOSTIC_WARNING, "Torbellin", "volume header refused: block size %u past %u", r.geometry.blockSize,
                   static_cast<unsigned>(kMaxBlockSize));
        return false;
    }
    return true;
}

}  // namespace

kx::Status openVolumeState(Partiton_Struct* part)
{
    ModuleState& s = state();
    closeBrowse();
    s.partition = part;
    s.header.reset();
    s.nodeSize = 0;
    s.reading = nullptr;
    s.readPosition = 0;
    s.readExtents.clear();
    resetOverflowIndex();
    forgetLive();
    forgetPending();
    std::memset(s.special, 0, sizeof s.special);
    uint8_t raw[L::vh::kSize] = {};
    if (readVolume(L::vh::kOffset, sizeof raw, raw) != static_cast<int32_t>(sizeof raw))
        return kx::Status::IoError;
    if (!plausibleHeader(kx::ByteView(raw, sizeof raw)))
        return kx::Status::NotThisFs;
    const VolumeHeader h = parseVolumeHeader(kx::ByteView(raw, sizeof raw));
    s.header = h;
    s.blockSize = h.blockSize();
    for (size_t f = 0; f < L::vh::kForkCount; ++f)
        for (size_t e = 0; e < L::fork::kExtentCount; ++e) {
            const uint64_t end = uint64_t{h.forks[f].extents[e][0]} + h.forks[f].extents[e][1];
            s.special[f][e] = {h.forks[f].extents[e][0], static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX))};
        }
    // The catalog's header node names the node size.
    uint8_t first[L::kSector] = {};
    const uint64_t at = uint64_t{h.forks[L::vh::kCatalogForkIndex].extents[0][0]} * h.blockSize();
    if (readVolume(at, sizeof first, first) != static_cast<int32_t>(sizeof first))
        return kx::Status::IoError;
    const uint16_t nodeSize = *kx::ByteView(first, sizeof first).tail(L::node::kDescriptorSize).be(L::header::kNodeSize);
    if (kx::isPowerOfTwo(nodeSize) && nodeSize >= L::node::kMinNodeSize && nodeSize <= L::node::kMaxNodeSize)
        s.nodeSize = nodeSize;
    return s.nodeSize ? kx::Status::Ok : kx::Status::Corrupt;
}

}  // namespace kx::torbellin
