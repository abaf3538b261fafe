// Implementation notes: a found file is read sequentially. The library keeps
// the record being read and the position in it; another record starts at 0,
// and reaching the logical size forgets the record so the next read starts
// over. The position maps to the disk through the record's data extents.
// Bytes beyond those extents (a file whose later extents lived in the
// overflow file, or a damaged record) are delivered as zeros: reading the
// volume's first bytes in their place would put foreign data into a
// recovered file. The position always advances by the length asked.
#include <algorithm>
#include <cstring>

#include "hfs_layout.h"
#include "kx/checked.h"
#include "module_state.h"

namespace kx::torbellin {
namespace L = layout;
namespace {

struct Mapped {
    uint64_t diskOffset = 0;
    uint64_t runBytes = 0;  // bytes left in this extent from the position
};

// Where a file position lies on the volume; nothing beyond the data extents.
std::optional<Mapped> mapPosition(const hfsp_file_list_Journal* r, uint64_t position, uint32_t blockSize)
{
    const kx::ByteView ext = extentBytes(r);
    const uint64_t block = position / blockSize;
    const uint64_t inBlock = position % blockSize;
    uint64_t before = 0;
    const uint64_t totalBlocks = state().header ? state().header->totalBlocks() : 0;
    for (size_t i = 0; i < r->data_extents; ++i) {
        const uint64_t start = *ext.be32(i * HFSP_EXTENT_BYTES);
        const uint64_t count = *ext.be32(i * HFSP_EXTENT_BYTES + 4);
        if (block < before + count) {
            // An extent outside the volume maps to nothing.
            if (!kx::rangeFits(start, count, totalBlocks))
                return std::nullopt;
            const uint64_t diskBlock = start + (block - before);
            Mapped m;
            m.diskOffset = diskBlock * blockSize + inBlock;
            m.runBytes = (before + count - block) * blockSize - inBlock;
            return m;
        }
        before += count;
    }
    return std::nullopt;
}

}  // namespace

int readFoundFile(hfsp_file_list_Journal* r, uint8_t* buffer, uint32_t length)
{
    ModuleState& s = state();
    if (r != s.reading) {
        s.reading = r;
        s.readPosition = 0;
    }
    std::memset(buffer, 0, length);
    const uint32_t blockSize = s.header ? s.header->blockSize() : 0;
    bool failed = false;
    uint32_t done = 0;
    while (done < length && blockSize) {
        const auto m = mapPosition(r, s.readPosition + done, blockSize);
        if (!m)
            break;  // the rest stays zero
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, m->runBytes));
        const int32_t got = readVolume(m->diskOffset, n, buffer + done);
        if (got < 0)
            failed = true;
        done += n;
    }
    s.readPosition += length;
    if (s.readPosition >= r->size) {
        s.reading = nullptr;
        s.readPosition = 0;
    }
    return failed ? -1 : static_cast<int>(length);
}

}  // namespace kx::torbellin
