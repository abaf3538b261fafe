// Implementation notes: the sweep. The partition is read in blocks of
// Source::kBlock bytes (plus kHeadBytes of overlap so a candidate near a
// block's end still sees its whole head); every sector start is looked up in a table
// indexed by its first byte, so random data costs one table probe a sector.
// Finds are reported on the calling thread, in offset order, without the
// engine lock held (the window's callback blocks on the GUI thread, which may
// call back into the engine). A find whose size is only a cap is held back
// until the next find or the end of its cap, and shortened to the next find.
// Walked streams (MPEG audio, program and transport streams) repeat their
// headers throughout; a header inside the last find of its own type is skipped.
#include <array>
#include <string>

#include "engine.h"
#include "candidate_reading.h"
#include "format_check.h"
#include "kx/progress_meter.h"
#include "results.h"
#include "saved_scan.h"

namespace kx::marlowen {
namespace {

constexpr uint64_t kChunk = Source::kBlock;
// How often the stop request is looked at inside a chunk.
constexpr uint64_t kCheckEvery = 1 * kMiB;

using Index = std::array<std::vector<const Signature*>, 256>;

const Index& signatureIndex()
{
    static const Index index = [] {
        Index ix;
        for (const Signature& s : signatures())
            ix[s.key].push_back(&s);
        return ix;
    }();
    return index;
}

// The find's own format has its say before it is called whole. A find
// whose format shows where its own bytes end is cut there (and still told:
// it is not all of the file); any other damage keeps the size and is told.
// A capped size is a guess the next find may shorten, and a find whose
// pointer blocks lead elsewhere is told already: neither is checked here.
// `known`: the check, when it was made already to settle how to read the find.
std::optional<Damage> checkFind(Cursor& cursor, const std::string& type, const Verdict& v, uint64_t& size,
                                uint64_t own, const std::optional<FormatCheck>& known)
{
    if (v.capped || own < size)
        return std::nullopt;
    const FormatCheck check = known ? *known : checkFormat(type, cursor, size);
    if (check.outcome != FormatCheck::Outcome::Damaged)
        return std::nullopt;
    if (check.cutThere && check.validBytes > 0 && check.validBytes < size)
        size = check.validBytes;
    return Damage{check.validBytes, check.reason};
}

struct Pending {
    bool held = false;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string type;
    std::vector<Extent> pieces;
    // The partition offset past the last of its bytes.
    uint64_t end() const
    {
        if (pieces.empty())
            return offset + size;
        uint64_t last = offset;
        for (const Extent& e : pieces)
            last = std::max(last, e.at + e.length);
        return last;
    }
    // Ends the find where its bytes reach partition offset `at`; false when
    // `at` holds none of them (it lies between its pieces).
    bool cutAt(uint64_t at)
    {
        if (pieces.empty()) {
            size = at - offset;
            return true;
        }
        uint64_t logical = 0;
        for (size_t i = 0; i < pieces.size() && logical < size; ++i) {
            const Extent& e = pieces[i];
            if (at >= e.at && at - e.at < e.length) {
                size = std::min(size, logical + (at - e.at));
                pieces.resize(i + 1);
                pieces.back().length = at - e.at;
                if (pieces.back().length == 0)
                    pieces.pop_back();
                return true;
            }
            logical += e.length;
        }
        return false;
    }
};

class Sweep {
public:
    explicit Sweep(Partiton_Struct* part) : m_part(part), m_src(part) {}
    int run();
    // The finds the sweep makes at these partition offsets (rising), handed
    // back instead of reported.
    std::vector<FreshFind> readAt(const std::vector<uint64_t>& offsets);

private:
    void testSector(uint64_t pos, size_t off, size_t len);
    void report(uint64_t offset, uint64_t size, const std::string& type, std::vector<Extent> pieces,
                uint64_t own = UINT64_MAX, const std::optional<Damage>& damage = std::nullopt);
    void flushPendingBefore(uint64_t offset);

    Partiton_Struct* m_part;
    Source m_src;
    const uint8_t* m_buf = nullptr;  // the block being swept
    Pending m_pending;
    // The bytes of the last find of each walked stream type: frame, pack or
    // packet headers among them that fall on a sector start are its own.
    struct StreamExtent {
        Sizer sizer;
        uint64_t offset = 0;
        uint64_t size = 0;
        std::vector<Extent> pieces;
        bool holds(uint64_t at) const { return holdsOffset(offset, size, pieces, at); }
    };
    std::array<StreamExtent, 3> m_streamEnds{{{sizeMp3, 0, 0, {}}, {sizeMpegPs, 0, 0, {}}, {sizeMpegTs, 0, 0, {}}}};
    StreamExtent* streamExtent(Sizer sizer);
    int m_count = 0;
    bool m_stop = false;
    std::vector<FreshFind>* m_fresh = nullptr;  // set: finds are handed back, not reported
};

void Sweep::report(uint64_t offset, uint64_t size, const std::string& type, std::vector<Extent> pieces, uint64_t own,
                   const std::optional<Damage>& damage)
{
    if (m_fresh) {
        m_fresh->push_back(FreshFind{offset, size, type, std::move(pieces), own, damage});
        return;
    }
    search_space_node* node;
    {
        std::lock_guard<std::mutex> guard(engineLock());
        node = addResult(offset, size, type, std::move(pieces), own);
        if (damage)
            setDamage(node, *damage);
    }
    ++m_count;
    NotifyFoundFile(node, SCAN_RAW);
    // The callback may have stored the stop request (the window's Stop runs while it waits).
    if (kx::ProgressMeter::stopRequested())
        m_stop = true;
}

void Sweep::flushPendingBefore(uint64_t offset)
{
    if (!m_pending.held)
        return;
    // A find that starts between its pieces (another file's blocks) leaves
    // it as it is; it is reported now, so finds stay in offset order.
    if (offset >= m_pending.end() || offset == UINT64_MAX || offset > m_pending.offset) {
        if (offset != UINT64_MAX && offset < m_pending.end())
            m_pending.cutAt(offset);
        m_pending.held = false;
        report(m_pending.offset, m_pending.size, m_pending.type, std::move(m_pending.pieces));
    }
}

Sweep::StreamExtent* Sweep::streamExtent(Sizer sizer)
{
    for (StreamExtent& e : m_streamEnds)
        if (e.sizer == sizer)
            return &e;
    return nullptr;
}

void Sweep::testSector(uint64_t pos, size_t off, size_t len)
{
    const uint64_t at = pos + off;
    const kx::ByteView rest(m_buf + off, len - off);
    for (const Signature* s : signatureIndex()[m_buf[off]]) {
        if (!rest.equals(s->magicOffset, s->magic))
            continue;
        StreamExtent* stream = streamExtent(s->sizer);
        if (stream && stream->holds(at))
            continue;
        const kx::ByteView head(rest.data(), std::min(kHeadBytes, rest.size()));
        CandidateReading reading(m_src, at, head);
        const CandidateReading::Sizing sized = reading.size(*s);
        const std::optional<Verdict>& v = sized.verdict;
        Cursor& cursor = reading.cursor();
        if (!v || v->size == 0)
            continue;
        const std::string type = v->type ? v->type : s->type;
        uint64_t size = v->size, own = UINT64_MAX;
        // A file whose own bytes end early (its pointer blocks cannot be
        // read, lead outside the volume or map no more) keeps its size, but
        // only its own bytes are read (a read past them fails, so it is never
        // written as whole); a length that was only a guess ends there.
        if (const auto cut = cursor.cutWithin(size)) {
            if (*cut == 0)
                continue;
            if (v->capped)
                size = *cut;
            else
                own = *cut;
        }
        // A size its own bytes fall short of is a claim: never more than the volume holds.
        if (own < size)
            size = std::min(size, m_src.size());
        std::optional<Damage> damage = checkFind(cursor, type, *v, size, own, sized.check);
        if (!damage)
            damage = sized.told;
        std::vector<Extent> pieces = cursor.piecesWithin(std::min(size, own));
        flushPendingBefore(at);
        if (stream)
            *stream = StreamExtent{stream->sizer, at, size, pieces};
        if (v->capped)
            m_pending = Pending{true, at, size, type, std::move(pieces)};
        else
            report(at, size, type, std::move(pieces), own, damage);
        return;
    }
}

int Sweep::run()
{
    const uint64_t size = m_part->size;
    bool stopped = false;
    kx::ProgressMeter meter(size);
    for (uint64_t pos = 0; pos < size && !stopped; pos += kChunk) {
        const kx::ByteView block = m_src.block(pos);
        const size_t len = block.size();
        const size_t scanLen = static_cast<size_t>(std::min<uint64_t>(kChunk, size - pos));
        m_buf = block.data();
        for (size_t off = 0; off < scanLen; off += kSector) {
            if (off % kCheckEvery == 0 && !meter.advance(pos + off))
                m_stop = true;
            if (m_stop) {
                stopped = true;
                break;
            }
            if (m_pending.held && pos + off >= m_pending.end())
                flushPendingBefore(pos + off);
            testSector(pos, off, len);
        }
    }
    flushPendingBefore(UINT64_MAX);
    if (!stopped)
        ExportsData_Finish();
    return m_count;
}

std::vector<FreshFind> Sweep::readAt(const std::vector<uint64_t>& offsets)
{
    std::vector<FreshFind> fresh;
    m_fresh = &fresh;
    uint64_t blockAt = UINT64_MAX;
    size_t len = 0;
    for (const uint64_t at : offsets) {
        if (at % kSector != 0 || at >= m_part->size)
            continue;
        const uint64_t pos = at - at % kChunk;
        if (pos != blockAt) {
            const kx::ByteView block = m_src.block(pos);
            m_buf = block.data();
            len = block.size();
            blockAt = pos;
        }
        if (m_pending.held && at >= m_pending.end())
            flushPendingBefore(at);
        if (at - pos < len)
            testSector(pos, static_cast<size_t>(at - pos), len);
    }
    flushPendingBefore(UINT64_MAX);
    m_fresh = nullptr;
    return fresh;
}

}  // namespace

std::vector<FreshFind> readFindsAt(Partiton_Struct* part, const std::vector<uint64_t>& offsets)
{
    if (!part || !part->device || !part->device->ops || part->size == 0)
        return {};
    Sweep sweep(part);
    return sweep.readAt(offsets);
}

int runScan(Partiton_Struct* part)
{
    ExportsData_Reset();
    resetSteps();
    {
        std::lock_guard<std::mutex> guard(engineLock());
        clearResults();
    }
    if (!part || !part->device || !part->device->ops || part->size == 0) {
        ExportsData_Finish();
        return 0;
    }
    Sweep sweep(part);
    return sweep.run();
}

}  // namespace kx::marlowen
