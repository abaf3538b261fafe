#pragma once
// Implementation notes: which reading of a candidate holds. On an ext volume
// a candidate that starts a block is read through its pointer blocks; two
// doubts are settled by sizing (and checking) it a second way:
// - a block taken for its indirect block that ext did not allocate with the
//   data after it may be the file's own data (a block that starts with a
//   small number and zeros): it is, when reading straight sizes the file and
//   the pointer reading does not, or numbers other than the blocks the file
//   still needs;
// - older ext3 drivers zero the pointer blocks of a file they delete, so an
//   all-zero block at the indirect block's place may stand where a pointer
//   block stood: it is passed over (with the zero blocks at the later places)
//   when the file's own format fails with it and is whole without it (or
//   nothing can be sized with it); it is the file's when its format is whole
//   with it; where the format cannot tell, the find is told. A stream whose
//   check walks its frames cannot tell either: it is read past the zeros
//   where it goes on there, and told where it does not. So is a find that
//   ends in the block before such a zero block, where it goes on past it.
// A candidate past its twelfth block that no pointer block maps (none at the
// indirect block's place, none elsewhere that names the block after the
// twelfth) is read straight on, and told unless its format finds it whole so.
#include <optional>

#include "engine.h"
#include "format_check.h"
#include "results.h"

namespace kx::marlowen {

class CandidateReading {
public:
    CandidateReading(Source& src, uint64_t at, kx::ByteView head);
    struct Sizing {
        std::optional<Verdict> verdict;
        std::optional<FormatCheck> check;  // the holding reading's own check, when made
        std::optional<Damage> told;        // why the reading could not be settled
    };
    // Sizes the candidate with `s` and settles which reading holds.
    Sizing size(const Signature& s);
    // The reading that holds (after size()).
    Cursor& cursor() { return m_other ? *m_other : m_pointers; }

private:
    std::optional<Verdict> sizeAgain(const Signature& s, ExtReading reading);
    void settleZeroedPointers(const Signature& s, Sizing& sizing);
    void sizePastZeroedPointers(const Signature& s, Sizing& sizing);
    void tellStraight(const Signature& s, Sizing& sizing);
    bool endsBeforeZeroedIndirect(uint64_t size);
    bool readOnPastZeros(const Signature& s, Sizing& sizing);

    Source& m_src;
    uint64_t m_at;
    kx::ByteView m_head;
    Cursor m_pointers;
    std::optional<Cursor> m_other;
};

}  // namespace kx::marlowen
