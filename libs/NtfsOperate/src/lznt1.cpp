// Implementation notes: the LZNT1 decoder of compressed attributes (published
// in the Windows compression formats documentation). A compression unit's
// stored clusters hold a row of chunks; each chunk stands for the next 4096
// bytes of the unit:
//
//   +--------+--------------------------------------------+
//   | header | body: (header & 0x0FFF) + 1 bytes           |
//   +--------+--------------------------------------------+
//   header bit 15: compressed; bits 12..14: signature 3; a zero header or the
//   end of the stored bytes ends the unit (the rest of it is zeros).
//
// A compressed body is groups of one flag byte and up to eight tokens (bit i
// of the flag for token i): 0 a literal byte, 1 a 16-bit back-reference whose
// split between offset and length bits depends on how far into its 4096-byte
// window the chunk has got. Every field is checked against what remains of
// the body, and every copy against the window and what it has produced, so a
// damaged chunk is refused rather than decoded into other bytes.
#include "core.h"

#include <algorithm>
#include <cstring>

namespace kx::orvelle {

namespace {

constexpr uint16_t kSignatureMask = 0x7000;
constexpr uint16_t kSignature = 0x3000;
constexpr size_t kTokensPerFlag = 8;
constexpr size_t kBackRefBytes = sizeof(uint16_t);
constexpr unsigned kMaxLengthBits = 12;
constexpr size_t kMinMatch = 3;
// The offset field grows by one bit each time the chunk's output doubles past 16 bytes.
constexpr size_t kSplitStart = 16;

// The offset and length of a back-reference met pos bytes into its window.
void splitBackRef(uint16_t token, size_t pos, size_t& offset, size_t& length)
{
    unsigned lengthBits = kMaxLengthBits;
    for (size_t p = pos - 1; p >= kSplitStart && lengthBits > 0; p >>= 1)
        --lengthBits;
    offset = (size_t{token} >> lengthBits) + 1;
    length = (size_t{token} & ((1u << lengthBits) - 1)) + kMinMatch;
}

// One compressed body into window (at most lznt1::kChunkSize bytes); the count
// produced, or nothing for a damaged body.
std::optional<size_t> decodeChunkBody(ByteView body, uint8_t* window, size_t windowSize)
{
    size_t in = 0, out = 0;
    // Each flag byte consumes at least one body byte: the body's size bounds the walk.
    while (in < body.size()) {
        const uint8_t flags = *body.u8(in++);
        for (size_t t = 0; t < kTokensPerFlag && in < body.size(); ++t) {
            if (!((flags >> t) & 1)) {
                if (out >= windowSize)
                    return std::nullopt;
                window[out++] = *body.u8(in++);
                continue;
            }
            const auto token = body.le16(in);
            if (!token || out == 0)
                return std::nullopt;
            in += kBackRefBytes;
            size_t offset = 0, length = 0;
            splitBackRef(*token, out, offset, length);
            if (offset > out || length > windowSize - out)
                return std::nullopt;
            // Byte by byte: a reference may overlap what it is producing.
            for (size_t i = 0; i < length; ++i, ++out)
                window[out] = window[out - offset];
        }
    }
    return out;
}

}  // namespace

Status decodeCompressionUnit(ByteView stored, MutableByteView unit)
{
    std::memset(unit.data(), 0, unit.size());
    size_t in = 0;
    // Every chunk stands for the next window of the unit: the unit bounds the walk.
    for (size_t window = 0; window < unit.size(); window += lznt1::kChunkSize) {
        const auto header = stored.le16(in);
        if (!header || *header == 0)
            return Status::Ok;
        if ((*header & kSignatureMask) != kSignature)
            return Status::Corrupt;
        const size_t bodySize = static_cast<size_t>(*header & lznt1::kChunkSizeMask) + 1;
        const auto body = stored.sub(in + lznt1::kChunkHeader, bodySize);
        if (!body)
            return Status::Corrupt;
        in += lznt1::kChunkHeader + bodySize;
        const size_t room = std::min(lznt1::kChunkSize, unit.size() - window);
        if (*header & lznt1::kChunkCompressed) {
            if (!decodeChunkBody(*body, unit.data() + window, room))
                return Status::Corrupt;
        } else {
            // A stored chunk holds its window as it is.
            if (bodySize > room)
                return Status::Corrupt;
            std::memcpy(unit.data() + window, body->data(), bodySize);
        }
    }
    // Stored bytes left over past the unit's last window end it as well.
    return Status::Ok;
}

}  // namespace kx::orvelle
