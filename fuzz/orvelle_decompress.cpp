// NTFS compressed data: one compression unit decoded from its stored bytes.
// The first input byte picks the unit's size in chunks (its low bit a unit
// half a chunk short, as a damaged unit size could give); the rest is the
// stored clusters.
#include <vector>

#include "core.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kMaxChunks = 32;
constexpr size_t kShortBy = kx::orvelle::lznt1::kChunkSize / 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || kx::fuzz::tooLarge(size))
        return -1;
    const size_t chunks = (data[0] >> 1) % kMaxChunks + 1;
    size_t unitSize = chunks * kx::orvelle::lznt1::kChunkSize;
    if (data[0] & 1)
        unitSize -= kShortBy;
    std::vector<uint8_t> unit(unitSize);
    kx::orvelle::decodeCompressionUnit(kx::ByteView(data + 1, size - 1), kx::MutableByteView(unit.data(), unit.size()));
    return 0;
}
