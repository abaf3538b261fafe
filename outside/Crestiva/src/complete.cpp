// Implementation notes: complete mode reads the whole disk once, front to
// back, in large chunks, and tests every 512-byte sector in memory. Hits are
// only collected during the pass; they are settled afterwards in disk order,
// so a backup is met after its primary and needs no confirming read, and the
// pass itself stays one sequential stream. A chunk that cannot be read is
// skipped (its sectors are lost, the rest of the disk is still searched).
#include <algorithm>
#include <vector>

#include "engine.h"
#include "layouts.h"
#include "kx/progress_meter.h"

namespace kx::crestiva {
namespace {

constexpr uint32_t kChunk = 8 * 1024 * 1024;

}  // namespace

bool completeSweep(Collector& col, DiskReader& rd)
{
    std::vector<uint8_t> chunk(kChunk);
    std::vector<Hit> hits;
    std::vector<EbrHit> ebrs;
    bool finished = true;
    const uint64_t size = rd.size() / layout::kSector * layout::kSector;
    kx::ProgressMeter meter(size);
    for (uint64_t off = 0; off < size;) {
        // Checked before each read, so a stop costs no further chunk.
        if (!meter.advance(off)) {
            finished = false;
            break;
        }
        const auto len = static_cast<uint32_t>(std::min<uint64_t>(kChunk, size - off));
        if (rd.read(off, chunk.data(), len))
            sweepBuffer(kx::ByteView(chunk.data(), len), off, rd.size(), rd.sectorSize(), hits, ebrs, kMaxHits);
        off += len;
    }
    for (const EbrHit& e : ebrs)
        col.addEbr(e);
    for (const Hit& h : hits)
        col.addHit(h);
    return finished;
}

}  // namespace kx::crestiva
