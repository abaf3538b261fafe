/*
 * Builds NTFS MFT records and index entries byte by byte, in little-endian order, as input for
 * tests. The builder's setters return the builder for chaining, and each attribute is encoded as
 * soon as it is added and kept in call order. Nothing is assembled until build(), which writes the
 * record header, copies the attributes after it, adds the end marker and, on request, passes the
 * result to ntfsProtect. That step must come last, because it moves the final two bytes of each
 * 512-byte stride into the update sequence array.
 */
#include "kx/ntfs_record_builder.h"

#include <cstring>

namespace kx::test {
namespace {

constexpr size_t kStride = 512;
// The 8 bytes from here to the first attribute at 56 hold the update sequence number and the saved
// stride endings. A 1024-byte record uses 6 of them: one number and two saved words.
constexpr uint16_t kUsaOffset = 48;
constexpr uint16_t kFirstAttr = 56;

void put16(std::vector<uint8_t>& b, size_t off, uint16_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t off, uint64_t v)
{
    for (size_t i = 0; i < 8; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
size_t align8(size_t n)
{
    // Rounds up to a multiple of 8, so 37 becomes 40 and 40 stays 40.
    return (n + 7) & ~size_t{7};
}
void putName(std::vector<uint8_t>& b, size_t off, const std::u16string& name)
{
    for (size_t i = 0; i < name.size(); ++i)
        put16(b, off + 2 * i, static_cast<uint16_t>(name[i]));
}

}  // namespace

std::vector<uint8_t> ntfsFileNameValue(const NtfsName& n)
{
    // 66 fixed bytes, then the name at two bytes per UTF-16 unit. Fields not written below stay
    // zero, including the other three timestamps.
    std::vector<uint8_t> v(66 + 2 * n.name.size());
    put64(v, 0, n.parent);
    put64(v, 8, n.creation);
    put64(v, 40, n.realSize);
    put64(v, 48, n.realSize);
    put32(v, 56, n.fileFlags);
    // The length counts UTF-16 units, not bytes, and has one byte to fit in, so a name can have at
    // most 255.
    v[64] = static_cast<uint8_t>(n.name.size());
    v[65] = n.nameSpace;
    putName(v, 66, n.name);
    return v;
}

std::vector<uint8_t> ntfsIndexEntry(uint64_t reference, const NtfsName& n)
{
    const std::vector<uint8_t> key = ntfsFileNameValue(n);
    // A five-unit name gives a 76-byte key; with the 16-byte header that is 92, padded to 96.
    // Offset 8 then stores 96 and offset 10 the unpadded 76.
    std::vector<uint8_t> e(align8(16 + key.size()));
    put64(e, 0, reference);
    put16(e, 8, static_cast<uint16_t>(e.size()));
    put16(e, 10, static_cast<uint16_t>(key.size()));
    std::memcpy(e.data() + 16, key.data(), key.size());
    return e;
}

std::vector<uint8_t> ntfsLastIndexEntry()
{
    std::vector<uint8_t> e(16);
    put16(e, 8, 16);
    // Flag 2 marks the end of the entry list, so this entry is a bare header without a key.
    put16(e, 12, 2);
    return e;
}

MftRecordBuilder::MftRecordBuilder(uint32_t size, uint32_t number) : m_size(size), m_number(number) {}

MftRecordBuilder& MftRecordBuilder::flags(uint16_t f)
{
    m_flags = f;
    return *this;
}

MftRecordBuilder& MftRecordBuilder::baseReference(uint64_t ref)
{
    m_base = ref;
    return *this;
}

MftRecordBuilder& MftRecordBuilder::fileName(const NtfsName& n)
{
    return resident(0x30, ntfsFileNameValue(n));
}

MftRecordBuilder& MftRecordBuilder::resident(uint32_t type, const std::vector<uint8_t>& value,
                                             const std::u16string& name)
{
    const size_t nameOff = 24;
    // The value starts on an 8-byte boundary after the name: a four-unit name ends at 32, and a
    // 5-byte value there makes the attribute 40 bytes long. The header keeps both the padded total
    // and the exact value length.
    const size_t valueOff = align8(nameOff + 2 * name.size());
    std::vector<uint8_t> a(align8(valueOff + value.size()));
    put32(a, 0, type);
    put32(a, 4, static_cast<uint32_t>(a.size()));
    a[9] = static_cast<uint8_t>(name.size());
    put16(a, 10, static_cast<uint16_t>(nameOff));
    put32(a, 16, static_cast<uint32_t>(value.size()));
    put16(a, 20, static_cast<uint16_t>(valueOff));
    putName(a, nameOff, name);
    if (!value.empty())
        std::memcpy(a.data() + valueOff, value.data(), value.size());
    m_attrs.push_back(std::move(a));
    return *this;
}

MftRecordBuilder& MftRecordBuilder::nonResident(uint32_t type, const std::vector<uint8_t>& runList, uint64_t dataSize,
                                                uint64_t lowestVcn, uint64_t highestVcn, const std::u16string& name)
{
    const size_t nameOff = 64;
    const size_t runOff = align8(nameOff + 2 * name.size());
    // The extra byte guarantees at least one zero after the run list, which is its terminator.
    // Eight bytes of runs without a name need 64 + 8 + 1 = 73, rounded to 80.
    std::vector<uint8_t> a(align8(runOff + runList.size() + 1));
    put32(a, 0, type);
    put32(a, 4, static_cast<uint32_t>(a.size()));
    a[8] = 1;
    a[9] = static_cast<uint8_t>(name.size());
    put16(a, 10, static_cast<uint16_t>(nameOff));
    put64(a, 16, lowestVcn);
    put64(a, 24, highestVcn);
    put16(a, 32, static_cast<uint16_t>(runOff));
    put64(a, 40, dataSize);
    put64(a, 48, dataSize);
    put64(a, 56, dataSize);
    putName(a, nameOff, name);
    std::memcpy(a.data() + runOff, runList.data(), runList.size());
    m_attrs.push_back(std::move(a));
    return *this;
}

size_t MftRecordBuilder::attributeOffset(size_t n) const
{
    // Follows the same packing as build(), so tests can find an attribute to patch. An n past the
    // last attribute yields the offset just behind them all.
    size_t off = kFirstAttr;
    for (size_t i = 0; i < n && i < m_attrs.size(); ++i)
        off += m_attrs[i].size();
    return off;
}

std::vector<uint8_t> MftRecordBuilder::build(bool protect) const
{
    std::vector<uint8_t> r(m_size);
    std::memcpy(r.data(), "FILE", 4);
    put16(r, 4, kUsaOffset);
    put16(r, 6, static_cast<uint16_t>(m_size / kStride + 1));
    put16(r, 16, 1);
    put16(r, 18, 1);
    put16(r, 20, kFirstAttr);
    put16(r, 22, m_flags);
    put64(r, 32, m_base);
    put32(r, 44, m_number);
    size_t off = kFirstAttr;
    for (const auto& a : m_attrs) {
        // Keeps 8 bytes free for the end marker and its padding. The first attribute that does not
        // fit ends the loop, so later ones are left out too, even small ones.
        if (off + a.size() + 8 > m_size)
            break;
        std::memcpy(r.data() + off, a.data(), a.size());
        off += a.size();
    }
    put32(r, off, 0xFFFFFFFF);
    put32(r, 24, static_cast<uint32_t>(off + 8));
    put32(r, 28, m_size);
    if (protect)
        ntfsProtect(r, kUsaOffset);
    return r;
}

void ntfsProtect(std::vector<uint8_t>& rec, uint16_t usaOffset, uint16_t usn)
{
    const size_t strides = rec.size() / kStride;
    put16(rec, usaOffset, usn);
    for (size_t i = 1; i <= strides; ++i) {
        // In a 1024-byte record with the array at 48, the words at 510 and 1022 move to 50 and 52,
        // and both places receive usn. A reader compares them with usn before putting the saved
        // words back.
        const size_t end = i * kStride - 2;
        rec[usaOffset + 2 * i] = rec[end];
        rec[usaOffset + 2 * i + 1] = rec[end + 1];
        put16(rec, end, usn);
    }
}

}  // namespace kx::test
