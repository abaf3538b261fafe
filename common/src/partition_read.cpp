#include "kx/partition_read.h"

#include <algorithm>
#include <cstring>

namespace kx {

ReadResult readAll(const ChunkRead& read, uint8_t* dst, uint64_t length, uint64_t offset, uint32_t chunk)
{
    ReadResult r;
    if (!dst || length == 0) {
        r.outcome = length == 0 ? ReadOutcome::Complete : ReadOutcome::Nothing;
        return r;
    }
    if (!read || chunk == 0) {
        std::memset(dst, 0, length);
        return r;
    }
    bool shortfall = false;
    for (uint64_t done = 0; done < length;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, chunk));
        if (offset + done < offset) {  // past 2^64: nothing there
            std::memset(dst + done, 0, length - done);
            break;
        }
        const int32_t got = read(dst + done, n, offset + done);
        const uint64_t took = got > 0 ? std::min<uint64_t>(static_cast<uint64_t>(got), n) : 0;
        if (took < n)
            std::memset(dst + done + took, 0, n - took);  // whatever the device left there
        r.delivered += took;
        if (!shortfall)
            r.prefix += took;
        shortfall = shortfall || took < n;
        done += n;
    }
    r.outcome = r.delivered == length ? ReadOutcome::Complete
                : r.delivered     ? ReadOutcome::Partial
                                  : ReadOutcome::Nothing;
    return r;
}

}  // namespace kx
