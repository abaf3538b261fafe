#pragma once
// Reads one stream out of a compound document (versions 3 and 4) held in
// memory. The file is untrusted: every sector number, chain and size is
// checked, a chain that loops ends the read, and damage gives an error text.
#include <cstdint>
#include <string>
#include <vector>

#include "kx/byte_view.h"

namespace biff8 {

// Refuses files larger than this before reading them.
constexpr uint64_t kMaxCompoundFileBytes = uint64_t{1} << 30;

// Copies the first stream whose name equals one of `names` (ASCII letters of
// any case) into `out`. False with a reason in `error` when the file is not a
// compound document, is damaged or holds no such stream.
bool readCompoundStream(kx::ByteView file, const std::vector<std::u16string>& names, std::vector<uint8_t>& out,
                        std::string& error);

}  // namespace biff8
