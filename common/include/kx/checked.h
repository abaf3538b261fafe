#pragma once
// Checked arithmetic on values read from a disk: every product of a count and
// a size, every end offset and every shift goes through one of these.
#include <cstdint>
#include <limits>
#include <optional>

namespace kx {

inline std::optional<uint64_t> checkedMul(uint64_t a, uint64_t b)
{
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

inline std::optional<uint64_t> checkedAdd(uint64_t a, uint64_t b)
{
    uint64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

inline constexpr bool isPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// True when [off, off + len) lies inside [0, size). Subtracts on the trusted side.
inline constexpr bool rangeFits(uint64_t off, uint64_t len, uint64_t size)
{
    return off <= size && len <= size - off;
}

// 1 << shift, or nothing when the shift would not fit the type.
inline std::optional<uint64_t> checkedShift(uint32_t shift)
{
    if (shift >= 64)
        return std::nullopt;
    return uint64_t{1} << shift;
}

}  // namespace kx
