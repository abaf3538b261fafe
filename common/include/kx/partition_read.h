#pragma once
// The one short-read policy. A request is cut into chunks the device takes;
// a chunk that delivers less leaves zeros for the rest of it and the reading
// goes on with the next chunk, so a bad stretch costs only its own bytes.
// The caller learns whether everything came, part of it, or nothing.
#include <cstdint>
#include <functional>

namespace kx {

enum class ReadOutcome {
    Complete,  // every byte delivered
    Partial,   // some bytes delivered; the others are zeros
    Nothing,   // nothing delivered (past the end, or the device refused); all zeros
};

struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Nothing;
    uint64_t delivered = 0;  // bytes the device delivered, in all
    uint64_t prefix = 0;     // bytes delivered before the first shortfall
    bool complete() const { return outcome == ReadOutcome::Complete; }
};

// read(dst, n, offset) gives the bytes it delivered, or a negative value.
using ChunkRead = std::function<int32_t(uint8_t* dst, uint32_t n, uint64_t offset)>;

constexpr uint32_t kDefaultReadChunk = 1u << 20;

// Fills dst[0, length) from offset. Offsets that would pass 2^64 deliver nothing.
ReadResult readAll(const ChunkRead& read, uint8_t* dst, uint64_t length, uint64_t offset,
                   uint32_t chunk = kDefaultReadChunk);

}  // namespace kx
