#pragma once
// Visited set for walks over chains, runs and trees: a dense bitmap over a
// known bound (cluster or node count). A number at or past the bound is
// refused by visit(), so callers never index past what they sized.
#include <cstdint>
#include <algorithm>
#include <vector>

namespace kx {

class VisitedSet {
public:
    explicit VisitedSet(uint64_t bound = 0) : m_bound(bound), m_bits((bound + 63) / 64, 0) {}
    uint64_t bound() const { return m_bound; }
    bool contains(uint64_t n) const { return n < m_bound && (m_bits[n / 64] >> (n % 64)) & 1; }
    // True when n was new and is now marked; false when already seen or out of range.
    bool visit(uint64_t n)
    {
        if (n >= m_bound)
            return false;
        uint64_t& word = m_bits[n / 64];
        const uint64_t bit = uint64_t{1} << (n % 64);
        if (word & bit)
            return false;
        word |= bit;
        return true;
    }
    void clear() { std::fill(m_bits.begin(), m_bits.end(), 0); }

private:
    uint64_t m_bound;
    std::vector<uint64_t> m_bits;
};

}  // namespace kx
