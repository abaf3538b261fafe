#pragma once
// Implementation notes: the only way libraries read bytes that came from a disk,
// a saved scan or a backup. Every accessor checks its range and reports failure
// through std::optional; byte order is part of the accessor's name. Nothing here
// casts a struct over a buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "kx/checked.h"

namespace kx {

// A named field of a layout: its offset; the width comes from the type.
template <typename T>
struct Field {
    size_t offset;
};

class ByteView {
public:
    constexpr ByteView() = default;
    constexpr ByteView(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    ByteView(const void* data, size_t size) : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool has(size_t off, size_t len) const { return rangeFits(off, len, m_size); }

    std::optional<ByteView> sub(size_t off, size_t len) const
    {
        if (!has(off, len))
            return std::nullopt;
        return ByteView(m_data + off, len);
    }
    // The bytes from off to the end (empty when off is past it).
    ByteView tail(size_t off) const { return off >= m_size ? ByteView() : ByteView(m_data + off, m_size - off); }

    std::optional<uint8_t> u8(size_t off) const
    {
        if (!has(off, 1))
            return std::nullopt;
        return m_data[off];
    }
    std::optional<uint16_t> le16(size_t off) const { return readLe<uint16_t>(off); }
    std::optional<uint32_t> le32(size_t off) const { return readLe<uint32_t>(off); }
    std::optional<uint64_t> le64(size_t off) const { return readLe<uint64_t>(off); }
    std::optional<uint16_t> be16(size_t off) const { return readBe<uint16_t>(off); }
    std::optional<uint32_t> be32(size_t off) const { return readBe<uint32_t>(off); }
    std::optional<uint64_t> be64(size_t off) const { return readBe<uint64_t>(off); }
    // Little-endian unsigned value of 1 to 8 bytes (run lists, 48-bit fields).
    // A layout field, read at the width its type carries.
    template <typename T>
    std::optional<T> le(Field<T> f) const
    {
        return readLe<T>(f.offset);
    }
    template <typename T>
    std::optional<T> be(Field<T> f) const
    {
        return readBe<T>(f.offset);
    }

    std::optional<uint64_t> leN(size_t off, size_t width) const
    {
        if (width == 0 || width > 8 || !has(off, width))
            return std::nullopt;
        uint64_t v = 0;
        for (size_t i = width; i-- > 0;)
            v = (v << 8) | m_data[off + i];
        return v;
    }
    // Sign-extended little-endian value of 1 to 8 bytes.
    std::optional<int64_t> leSignedN(size_t off, size_t width) const
    {
        auto v = leN(off, width);
        if (!v)
            return std::nullopt;
        if (width < 8 && (*v >> (width * 8 - 1)) & 1)
            *v |= ~uint64_t{0} << (width * 8);
        return static_cast<int64_t>(*v);
    }

    bool equals(size_t off, std::string_view bytes) const
    {
        return has(off, bytes.size()) && std::memcmp(m_data + off, bytes.data(), bytes.size()) == 0;
    }
    bool copyTo(size_t off, void* out, size_t len) const
    {
        if (!has(off, len))
            return false;
        if (len)
            std::memcpy(out, m_data + off, len);
        return true;
    }
    bool allZero() const
    {
        for (size_t i = 0; i < m_size; ++i)
            if (m_data[i])
                return false;
        return true;
    }

private:
    template <typename T>
    std::optional<T> readLe(size_t off) const
    {
        if (!has(off, sizeof(T)))
            return std::nullopt;
        T v = 0;
        for (size_t i = sizeof(T); i-- > 0;)
            v = static_cast<T>((v << 8) | m_data[off + i]);
        return v;
    }
    template <typename T>
    std::optional<T> readBe(size_t off) const
    {
        if (!has(off, sizeof(T)))
            return std::nullopt;
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            v = static_cast<T>((v << 8) | m_data[off + i]);
        return v;
    }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// Writable counterpart used by the serialisers of records that go to files.
class MutableByteView {
public:
    MutableByteView(uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    MutableByteView(void* data, size_t size) : m_data(static_cast<uint8_t*>(data)), m_size(size) {}
    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    ByteView view() const { return ByteView(m_data, m_size); }
    bool has(size_t off, size_t len) const { return rangeFits(off, len, m_size); }

    bool putU8(size_t off, uint8_t v) { return putLe(off, v); }
    bool putLe16(size_t off, uint16_t v) { return putLe(off, v); }
    bool putLe32(size_t off, uint32_t v) { return putLe(off, v); }
    bool putLe64(size_t off, uint64_t v) { return putLe(off, v); }
    bool putBe16(size_t off, uint16_t v) { return putBe(off, v); }
    bool putBe32(size_t off, uint32_t v) { return putBe(off, v); }
    bool putBe64(size_t off, uint64_t v) { return putBe(off, v); }
    bool putBytes(size_t off, const void* src, size_t len)
    {
        if (!has(off, len))
            return false;
        if (len)
            std::memcpy(m_data + off, src, len);
        return true;
    }
    bool fill(size_t off, uint8_t byte, size_t len)
    {
        if (!has(off, len))
            return false;
        std::memset(m_data + off, byte, len);
        return true;
    }

private:
    template <typename T>
    bool putLe(size_t off, T v)
    {
        if (!has(off, sizeof(T)))
            return false;
        for (size_t i = 0; i < sizeof(T); ++i)
            m_data[off + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
        return true;
    }
    template <typename T>
    bool putBe(size_t off, T v)
    {
        if (!has(off, sizeof(T)))
            return false;
        for (size_t i = 0; i < sizeof(T); ++i)
            m_data[off + sizeof(T) - 1 - i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
        return true;
    }

    uint8_t* m_data;
    size_t m_size;
};

}  // namespace kx
