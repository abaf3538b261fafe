#pragma once
// Implementation notes: a find is called whole only after its own format has
// had its say. A sizer finds where a file ends from its markers and lengths;
// the check reads what lies between them (entropy-coded data, CRCs, chains
// of records) the way the format's own readers do, so a file whose pieces
// were split by other bytes is told instead of written whole in silence.
// Formats that carry nothing to check (raw samples, pixels) stay Unchecked.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine.h"

namespace kx::marlowen {

// What a find's own format says of its bytes.
struct FormatCheck {
    enum class Outcome { Whole, Damaged, Unchecked };
    Outcome outcome = Outcome::Unchecked;
    // Whole: the find's size. Damaged: the bytes from its start that the
    // format still accepts (the damage shows at or after this offset).
    uint64_t validBytes = 0;
    // Damaged only: why, in words the user reads after the file's name.
    std::string reason;
    // Damaged only: the format shows that the file's own bytes end at
    // validBytes (what follows is another file's, or nothing of it).
    bool cutThere = false;
};

// `c` reads the find's logical bytes; `size` is the size the sizer gave.
FormatCheck checkFormat(std::string_view type, Cursor& c, uint64_t size);

// Per-format checks, used by checkFormat.
FormatCheck checkJpeg(Cursor& c, uint64_t size);

}  // namespace kx::marlowen
