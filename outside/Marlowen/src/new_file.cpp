// Implementation notes: where one file's walk runs into the next. Streams
// that carry no length of their own (MPEG audio, program and transport
// streams) are walked unit by unit, each unit's header giving its length. A
// stream cut short by another file has its last unit's length run into that
// file. Wherever a unit spans a sector start, the signatures are looked up
// there; when one matches and its sizer accepts a file that runs on past the
// unit, the stream ends at that sector and the file is carved on its own.
// The probe reads through the same blocks as the walk; its own sizer does not
// probe again, so the work stays one sizing per matching sector.
#include <atomic>
#include <cstring>
#include <vector>

#include "engine.h"

namespace kx::marlowen {

std::optional<uint64_t> Cursor::newFileWithin(uint64_t from, uint64_t to)
{
    if (m_probing || mapped() || to <= from)
        return std::nullopt;
    const size_t magic = headBytesNeeded();
    // Sector starts strictly inside the unit, as partition offsets.
    for (uint64_t at = (m_start + from) / kSector * kSector + kSector; at < m_start + to; at += kSector) {
        if (at >= m_src.size())
            break;
        countSteps(1);
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kHeadBytes, m_src.size() - at));
        const uint8_t* first = m_src.at(at, std::min(len, magic));
        if (!first)
            continue;
        const kx::ByteView probe(first, std::min(len, magic));
        bool matches = false;
        for (const Signature& s : signatures())
            matches = matches || (probe.size() > 0 && s.key == probe.data()[0] && probe.equals(s.magicOffset, s.magic));
        if (!matches)
            continue;
        const uint8_t* p = m_src.at(at, len);
        if (!p)
            continue;
        const std::vector<uint8_t> copy(p, p + len);  // the sizer's reads move the source's window
        const kx::ByteView head(copy.data(), copy.size());
        for (const Signature& s : signatures()) {
            if (!head.equals(s.magicOffset, s.magic))
                continue;
            Cursor other(m_src, at, head);
            other.m_probing = true;
            const auto v = s.sizer(other, head);
            if (v && v->size > 0 && at + v->size > m_start + to)
                return at - m_start;
        }
    }
    return std::nullopt;
}

}  // namespace kx::marlowen

namespace kx::marlowen {
namespace {
std::atomic<uint64_t> g_steps{0};
}  // namespace

void countSteps(uint64_t n) { g_steps.fetch_add(n, std::memory_order_relaxed); }
uint64_t stepsTaken() { return g_steps.load(std::memory_order_relaxed); }
void resetSteps() { g_steps.store(0, std::memory_order_relaxed); }

}  // namespace kx::marlowen
