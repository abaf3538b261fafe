// Implementation notes: two sweeps that no caller selects. The signature mode
// runs the signature-scan engine over the partition and keeps the finds that
// start on a block boundary outside the volume's special files. The catalog
// sweep walks the live catalog file's first-extent nodes like the journal
// parse does and keeps the first record of each ID.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "hfs_layout.h"
#include "kx/checked.h"
#include "module_state.h"

#include <algorithm>
#include "Marlowen/Marlowen.h"
#include "kx/progress_meter.h"

namespace kx::torbellin {
namespace L = layout;
namespace {

constexpr size_t kTypeChars = 4;

bool insideSpecialFile(uint64_t block)
{
    const ModuleState& s = state();
    for (const auto& file : s.special)
        for (const auto& e : file)
            if (e.end > e.start && block >= e.start && block < e.end)
                return true;
    return false;
}

}  // namespace

static void addSignatureFind(const char* type, uint64_t offset, uint64_t size, uint64_t counter)
{
    ModuleState& s = state();
    const uint32_t bs = s.header ? s.header->blockSize() : 0;
    if (!type || !*type || bs == 0 || offset % bs != 0 || insideSpecialFile(offset / bs))
        return;
    auto* f = reinterpret_cast<hfsp_signature_file*>(MALLOC(sizeof(hfsp_signature_file)));
    char ext[kTypeChars + 1] = {};
    std::memcpy(ext, type, strnlen(type, kTypeChars));
    std::snprintf(f->name, sizeof f->name, "LostFile(%" PRIu64 ").%s", counter, ext);
    f->size = size;
    f->start_block = offset / bs;
    f->prev = s.sigTail;
    if (s.sigTail)
        s.sigTail->next = f;
    else
        s.sigHead = f;
    s.sigTail = f;
}

hfsp_signature_file* signatureSweep()
{
    ModuleState& s = state();
    s.mode = kModeSignature;
    if (!s.partition)
        return nullptr;
    Search_FileHeadRceoverMian(s.partition);
    uint64_t counter = 0;
    for (const search_space_node* n = list_search_space; n; n = n->next)
        addSignatureFind(n->type, n->offset, n->size, counter++);
    return s.sigHead;
}

void releaseSignatureEngine()
{
    Search_FileHeadRceoverMian_exit();
}

int readSignatureBlock(hfsp_signature_file* f, uint32_t* count, uint64_t* position, void* buffer)
{
    const ModuleState& s = state();
    const uint32_t bs = s.header ? s.header->blockSize() : 0;
    if (!f || !count || !position || !buffer || bs == 0)
        return -1;
    std::memset(buffer, 0, bs);
    const auto block = kx::checkedAdd(f->start_block, *position);
    const auto at = block ? kx::checkedMul(*block, bs) : std::nullopt;
    const int32_t got = at ? readVolume(*at, bs, buffer) : -1;
    *count = got > 0 ? static_cast<uint32_t>(got) : 0;
    *position += 1;
    return got;
}

// The extents need not lie side by side.
bool readExtentBytes(const std::vector<ForkExtent>& extents, uint64_t blockSize, uint64_t pos, uint32_t len,
                     uint8_t* out, VolumeReader read)
{
    uint64_t start = 0;
    uint32_t done = 0;
    for (const ForkExtent& ext : extents) {
        const uint64_t bytes = uint64_t{ext.count} * blockSize;
        if (bytes == 0)
            break;
        while (done < len && pos + done < start + bytes && pos + done >= start) {
            const uint64_t inExt = pos + done - start;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(len - done, bytes - inExt));
            if (read(uint64_t{ext.start} * blockSize + inExt, n, out + done) != static_cast<int32_t>(n))
                return false;
            done += n;
        }
        start += bytes;
    }
    return done == len;
}

bool readForkBytes(const VolumeHeader::Fork& fork, uint64_t blockSize, uint64_t pos, uint32_t len, uint8_t* out,
                   VolumeReader read)
{
    std::vector<ForkExtent> extents;
    for (const auto& ext : fork.extents)
        extents.push_back({ext[0], ext[1]});
    return readExtentBytes(extents, blockSize, pos, len, out, read);
}

hfsp_file_list_Journal* catalogSweep()
{
    ModuleState& s = state();
    s.mode = kModeJournal;
    ExportsData_Reset();
    if (s.header && s.nodeSize) {
        // Every extent of the catalog: a fragmented catalog keeps records past the first.
        const auto& fork = s.header->forks[L::vh::kCatalogForkIndex];
        const uint64_t bs = s.header->blockSize();
        uint64_t bytes = 0;
        for (const auto& ext : fork.extents) {
            if (ext[1] == 0)
                break;
            bytes += uint64_t{ext[1]} * bs;
        }
        std::vector<uint8_t> node(s.nodeSize);
        kx::ProgressMeter meter(bytes);
        for (uint64_t pos = 0; pos + s.nodeSize <= bytes;) {
            if (!readForkBytes(fork, bs, pos, s.nodeSize, node.data()))
                break;
            // The first record of each ID is kept; later copies are left out.
            const int taken = parseLeafNode(kx::ByteView(node.data(), node.size()), true, SCAN_NTFS_FORMAT, false);
            pos += taken > 0 ? s.nodeSize : L::kSector;
            if (!meter.advance(pos))
                break;
        }
    }
    ExportsData_Finish();
    return s.head;
}

}  // namespace kx::torbellin
