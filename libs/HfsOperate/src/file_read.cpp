// Implementation notes: a found file is read sequentially. The library keeps
// the record being read, its data-fork extents (the record's own and those of
// the extents-overflow records found for it) and the position in it; another
// record starts at 0, and reaching the logical size forgets the record so the
// next read starts over. Bytes of the file that no extent maps, that an
// extent outside the volume would map, or that the device did not give are
// zeros and make the read fail: the caller tells the file as not written
// whole. Reading the volume's first bytes in their place would put foreign
// data into a recovered file. The position always advances by the length
// asked.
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

// Where a file position lies on the volume; nothing beyond the extents or
// in an extent outside the volume. Reads go forward, so the search starts at
// the extent the last one ended in: a file of many extents costs no more per
// block than one of few.
std::optional<Mapped> mapPosition(ReadCursor& cursor, const std::vector<ForkExtent>& extents, uint64_t position,
                                  uint32_t blockSize)
{
    const uint64_t block = position / blockSize;
    const uint64_t inBlock = position % blockSize;
    if (block < cursor.before)
        cursor = {};
    const uint64_t totalBlocks = state().header ? state().header->totalBlocks() : 0;
    for (; cursor.index < extents.size(); cursor.before += extents[cursor.index].count, ++cursor.index) {
        const ForkExtent& e = extents[cursor.index];
        if (block < cursor.before + e.count) {
            if (!kx::rangeFits(e.start, e.count, totalBlocks))
                return std::nullopt;
            Mapped m;
            m.diskOffset = (e.start + (block - cursor.before)) * blockSize + inBlock;
            m.runBytes = (cursor.before + e.count - block) * blockSize - inBlock;
            return m;
        }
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
        s.readExtents = dataForkExtents(r);
        s.readCursor = {};
    }
    std::memset(buffer, 0, length);
    const uint32_t blockSize = s.header ? s.header->blockSize() : 0;
    bool failed = false;
    uint32_t done = 0;
    while (done < length) {
        const uint64_t position = s.readPosition + done;
        const auto m = blockSize ? mapPosition(s.readCursor, s.readExtents, position, blockSize) : std::nullopt;
        if (!m) {
            // Past the logical size nothing is lost; before it, the rest is.
            failed = position < r->size;
            break;
        }
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, m->runBytes));
        if (readVolume(m->diskOffset, n, buffer + done) != static_cast<int32_t>(n))
            failed = true;
        done += n;
    }
    s.readPosition += length;
    if (s.readPosition >= r->size) {
        s.reading = nullptr;
        s.readPosition = 0;
        s.readExtents.clear();
    }
    return failed ? -1 : static_cast<int>(length);
}

}  // namespace kx::torbellin
