// Implementation notes: index node walk. The chain checked before the walk:
//   hdr + 16 <= node size, entries start >= 16, hdr + index length <= node size
// and then per entry: 16 <= entry length <= what remains. A length of 0 or an
// entry running past the node ends the walk, so no input can loop it.
#include "core.h"

#include "kx/checked.h"

namespace kx::orvelle {

bool walkIndexEntries(ByteView node, size_t hdr, const std::function<bool(const IndexEntry&)>& fn)
{
    if (!node.has(hdr, idx::kHdrSize))
        return false;
    const ByteView header = node.tail(hdr);
    const uint32_t first = *header.le(idx::kHdrEntriesOffset);
    const uint32_t length = *header.le(idx::kHdrIndexLength);
    if (first < idx::kHdrSize || first > length)
        return false;
    // A node whose stated length passes its buffer is walked up to the buffer's end.
    const size_t end = rangeFits(hdr, length, node.size()) ? hdr + length : node.size();
    size_t off = hdr + first;
    for (size_t steps = 0; steps < idx::kMaxEntries; ++steps) {
        if (off >= end || end - off < idx::kEntMin)
            return true;
        const ByteView entry = node.tail(off);
        const uint16_t entLen = *entry.le(idx::kEntLength);
        const uint16_t flags = *entry.le(idx::kEntFlags);
        if (entLen < idx::kEntMin || entLen > end - off)
            return true;
        if (flags & idx::kEntLast)
            return true;
        IndexEntry e;
        e.reference = *entry.le(idx::kEntReference);
        e.flags = flags;
        const uint16_t keyLen = *entry.le(idx::kEntKeyLength);
        e.key = *node.sub(off + idx::kEntKey, std::min<size_t>(keyLen, entLen - idx::kEntKey));
        if (!fn(e))
            return true;
        off += entLen;
    }
    return true;
}

}  // namespace kx::orvelle
