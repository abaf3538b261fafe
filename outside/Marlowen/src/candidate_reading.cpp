// Implementation notes: see candidate_reading.h. A second reading is made
// only where the first is in doubt: a block at the indirect block's place
// that is no pointer block ext allocated with its data, and no pointer block
// elsewhere names the block after the twelfth (where the kernel puts the
// indirect block, apart from the data, the first reading holds).
#include "candidate_reading.h"

#include <string>

#include "ext_map.h"

namespace kx::marlowen {
namespace {

std::string typeOf(const Verdict& v, const Signature& s) { return v.type ? v.type : s.type; }

// A zero block at the indirect block's place that no check settles.
Damage zeroBlockUnsettled(uint64_t at)
{
    return Damage{at, "a block of zeros at byte " + std::to_string(at)
                          + " lies where the file system keeps a pointer block, and its format cannot show whether "
                            "that block is its own"};
}

// Streams whose check walks their frames or packets: a run of zeros that
// cut one ends its walk as the file's own end would, so the check cannot
// show that a zero block at a pointer block's place is not the file's.
bool blindToCuts(const std::string& type) { return type == "mp3" || type == "ts" || type == "flv"; }

}  // namespace

CandidateReading::CandidateReading(Source& src, uint64_t at, kx::ByteView head)
    : m_src(src), m_at(at), m_head(head), m_pointers(src, at, head)
{
}

std::optional<Verdict> CandidateReading::sizeAgain(const Signature& s, ExtReading reading)
{
    m_other.emplace(m_src, m_at, m_head, reading);
    auto v = s.sizer(*m_other, m_head);
    if (!v || v->size == 0)
        m_other.reset();
    return v;
}

CandidateReading::Sizing CandidateReading::size(const Signature& s)
{
    Sizing sizing;
    sizing.verdict = s.sizer(m_pointers, m_head);
    const std::optional<Verdict>& v = sizing.verdict;
    const bool inDoubt = m_pointers.tookIndirectBlock() && !m_pointers.indirectBlockInLine()
                         && (!v || (!v->capped && !m_pointers.indirectBlockAgreesWith(v->size)));
    if (inDoubt) {
        if (auto straight = sizeAgain(s, ExtReading::Straight); m_other)
            sizing.verdict = straight;
        return sizing;
    }
    if (v && v->size && !v->capped && m_pointers.zeroedIndirectWithin(v->size))
        settleZeroedPointers(s, sizing);
    else if ((!v || v->size == 0) && m_pointers.zeroedIndirectWithin(UINT64_MAX))
        sizePastZeroedPointers(s, sizing);
    else if (v && v->size && !v->capped && endsBeforeZeroedIndirect(v->size))
        readOnPastZeros(s, sizing);
    else if (v && v->size && m_pointers.readStraightWithin(v->size))
        tellStraight(s, sizing);
    return sizing;
}

// Bytes past the twelfth block that no pointer block maps: whole by the
// format's own check, they are the file's; damaged, the check tells; a
// format that cannot tell is told.
void CandidateReading::tellStraight(const Signature& s, Sizing& sizing)
{
    const Verdict& v = *sizing.verdict;
    if (!v.capped) {
        sizing.check = checkFormat(typeOf(v, s), m_pointers, v.size);
        if (sizing.check->outcome != FormatCheck::Outcome::Unchecked)
            return;
    }
    const uint64_t at = m_pointers.indirectOffset();
    sizing.told = Damage{at, "no pointer block of the file system maps its bytes past byte " + std::to_string(at)
                                 + ": they were read as they lie on the disk"};
}

void CandidateReading::settleZeroedPointers(const Signature& s, Sizing& sizing)
{
    const Verdict& v = *sizing.verdict;
    const FormatCheck with = checkFormat(typeOf(v, s), m_pointers, v.size);
    sizing.check = with;
    if (with.outcome == FormatCheck::Outcome::Whole && blindToCuts(typeOf(v, s))) {
        // Where the stream goes on past the zeros it is read so; else told.
        if (!readOnPastZeros(s, sizing))
            sizing.told = zeroBlockUnsettled(m_pointers.indirectOffset());
        return;
    }
    if (with.outcome == FormatCheck::Outcome::Whole)
        return;
    if (with.outcome == FormatCheck::Outcome::Unchecked) {
        sizing.told = zeroBlockUnsettled(m_pointers.indirectOffset());
        return;
    }
    const auto w = sizeAgain(s, ExtReading::ZeroedPointers);
    if (!m_other)
        return;
    const FormatCheck without = w->capped ? FormatCheck{} : checkFormat(typeOf(*w, s), *m_other, w->size);
    if (without.outcome != FormatCheck::Outcome::Whole) {
        m_other.reset();
        return;
    }
    sizing.verdict = w;
    sizing.check = without;
}

bool CandidateReading::endsBeforeZeroedIndirect(uint64_t size)
{
    const uint64_t at = m_pointers.indirectOffset();
    const uint64_t block = at / ExtFileMap::kDirectBlocks;
    return size <= at && size + block > at && m_pointers.zeroedIndirectWithin(UINT64_MAX);
}

// A find that ends in its last block before an all-zero block at the indirect
// block's place, or in that block, may have been cut there: sized past the
// zero blocks, a stream that goes on is read so (told unless its format finds
// it whole so); one that does not keeps its first reading.
bool CandidateReading::readOnPastZeros(const Signature& s, Sizing& sizing)
{
    const Verdict& v = *sizing.verdict;
    const auto w = sizeAgain(s, ExtReading::ZeroedPointers);
    if (!m_other)
        return false;
    const FormatCheck without =
        w->capped || w->size <= v.size ? FormatCheck{} : checkFormat(typeOf(*w, s), *m_other, w->size);
    if (w->capped || w->size <= v.size || without.outcome == FormatCheck::Outcome::Damaged) {
        m_other.reset();
        return false;
    }
    sizing.verdict = w;
    sizing.check = without;
    sizing.told = without.outcome == FormatCheck::Outcome::Whole
                      ? std::nullopt
                      : std::optional<Damage>(zeroBlockUnsettled(m_other->indirectOffset()));
    return true;
}

// Nothing could be sized with the zero block in: the file is sized past it
// (and past the zero blocks at the later places), told unless its format
// finds it whole so.
void CandidateReading::sizePastZeroedPointers(const Signature& s, Sizing& sizing)
{
    const auto w = sizeAgain(s, ExtReading::ZeroedPointers);
    if (!m_other)
        return;
    sizing.verdict = w;
    sizing.check = w->capped ? FormatCheck{} : checkFormat(typeOf(*w, s), *m_other, w->size);
    if (sizing.check->outcome == FormatCheck::Outcome::Unchecked)
        sizing.told = zeroBlockUnsettled(m_other->indirectOffset());
}

}  // namespace kx::marlowen
