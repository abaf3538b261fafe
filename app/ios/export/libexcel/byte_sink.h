#pragma once
// A growing little-endian byte buffer: every structure the workbook writer
// produces goes to its file through these appenders, field by field.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace biff8 {

class ByteSink {
public:
    void u8(uint8_t v) { m_bytes.push_back(v); }
    void le16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void le32(uint32_t v)
    {
        le16(static_cast<uint16_t>(v));
        le16(static_cast<uint16_t>(v >> 16));
    }
    void bytes(const uint8_t* p, size_t n) { m_bytes.insert(m_bytes.end(), p, p + n); }
    void zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    // Overwrites a 32-bit field already appended (offsets known only later).
    void patchLe32(size_t off, uint32_t v)
    {
        for (size_t i = 0; i < sizeof v; ++i)
            m_bytes.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    size_t size() const { return m_bytes.size(); }
    std::vector<uint8_t>& data() { return m_bytes; }
    const std::vector<uint8_t>& data() const { return m_bytes; }
    void clear() { m_bytes.clear(); }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace biff8
