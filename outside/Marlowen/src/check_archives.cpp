// Implementation notes: checks of the formats that carry CRCs over their
// data: ZIP members (and the packages built on ZIP), gzip members, PNG
// chunks, RAR headers and stored files, 7z headers and stored streams.
// Every walk is bounded by the find's size and a step limit; compressed data
// is inflated in steps through a fixed output buffer, so memory stays small
// whatever the file claims. A CRC that does not match is evidence the bytes
// are not the file's; a method this check cannot decode leaves that part
// unchecked, never damaged.
#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "format_check.h"
#include "kx/checked.h"

namespace kx::marlowen {
namespace {

constexpr size_t kStep = 256 * kKiB;
constexpr size_t kInflateOut = 256 * kKiB;

std::string at(uint64_t pos) { return std::to_string(pos); }

// Inflates [from, to) of the find; gives the CRC-32 and length of what came
// out, and where the deflate stream ended. Nothing when the data is not a
// complete deflate stream.
struct Inflated {
    uint32_t crc = 0;
    uint64_t length = 0;
    uint64_t end = 0;
};
std::optional<Inflated> inflateRange(Cursor& c, uint64_t from, uint64_t to, uint64_t* brokeAt = nullptr)
{
    Inflated r;
    r.crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    const auto end = inflateRaw(
        c, from, to,
        [&r](const uint8_t* p, size_t n) {
            r.crc = static_cast<uint32_t>(crc32(r.crc, p, static_cast<uInt>(n)));
            r.length += n;
        },
        brokeAt);
    if (!end)
        return std::nullopt;
    r.end = *end;
    return r;
}

}  // namespace

std::optional<uint64_t> inflateRaw(Cursor& c, uint64_t from, uint64_t to, const ByteSink& sink, uint64_t* brokeAt)
{
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    // Fresh memory costs a page fault a page on every call: each thread keeps its buffer.
    thread_local std::vector<uint8_t> out(kInflateOut);
    int rc = Z_OK;
    uint64_t pos = from;
    while (rc == Z_OK && pos < to) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kStep, to - pos));
        const auto v = c.view(pos, len);
        if (!v)
            break;
        zs.next_in = const_cast<Bytef*>(v->data());
        zs.avail_in = static_cast<uInt>(len);
        while (zs.avail_in > 0 && rc == Z_OK) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            const size_t n = out.size() - zs.avail_out;
            if (sink)
                sink(out.data(), n);
            if (!spendDecoded(n))
                rc = Z_MEM_ERROR;  // past the check's budget: no end is found
        }
        pos += len - zs.avail_in;
    }
    inflateEnd(&zs);
    if (rc == Z_STREAM_END)
        return pos;
    if (brokeAt)
        *brokeAt = pos;
    return std::nullopt;
}

namespace {

// Deflate (RFC 1951) walked without its output: codes are decoded and
// lengths added up, copies never made, so a stream costs what its own
// bytes cost whatever it expands to. It refuses what zlib refuses: block
// type 3, stored lengths that disagree, code sets over-subscribed or
// incomplete (but for a set of one code), no end-of-block code, symbols and
// distances past the tables or past the output so far.
class DeflateWalk {
public:
    DeflateWalk(Cursor& c, uint64_t from, uint64_t to) : m_c(c), m_next(from), m_to(to) {}
    // Where the stream ends; nothing when it breaks (read() says how far).
    std::optional<uint64_t> run();
    uint64_t read() const { return m_next - (m_chunk.size() - m_at) - m_count / 8; }

private:
    struct Huffman {
        uint16_t count[16] = {};
        uint16_t symbol[288] = {};
    };
    static constexpr unsigned kMaxBits = 15;
    bool need(unsigned n);
    uint32_t take(unsigned n)
    {
        const uint32_t v = static_cast<uint32_t>(m_bits & ((uint64_t{1} << n) - 1));
        m_bits >>= n;
        m_count -= n;
        return v;
    }
    std::optional<uint32_t> bits(unsigned n)
    {
        if (!need(n))
            return std::nullopt;
        return take(n);
    }
    static int build(Huffman& h, const uint8_t* lengths, unsigned n);
    std::optional<unsigned> decode(const Huffman& h);
    bool stored();
    bool codes(const Huffman& lit, const Huffman& dist);
    bool dynamic();
    bool fixed();

    Cursor& m_c;
    uint64_t m_next, m_to;
    kx::ByteView m_chunk;
    size_t m_at = 0;
    uint64_t m_bits = 0;
    unsigned m_count = 0;
    uint64_t m_out = 0;
};

bool DeflateWalk::need(unsigned n)
{
    while (m_count < n) {
        if (m_at == m_chunk.size()) {
            const size_t len = static_cast<size_t>(std::min<uint64_t>(kStep, m_to - std::min(m_to, m_next)));
            const auto v = len ? m_c.view(m_next, len) : std::nullopt;
            if (!v)
                return false;
            m_chunk = *v;
            m_at = 0;
            m_next += len;
        }
        m_bits |= static_cast<uint64_t>(m_chunk.data()[m_at++]) << m_count;
        m_count += 8;
    }
    return true;
}

// Canonical codes from their lengths: what is left of the code space
// (negative: over-subscribed, positive: incomplete).
int DeflateWalk::build(Huffman& h, const uint8_t* lengths, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        ++h.count[lengths[i]];
    if (h.count[0] == n)
        return 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        left = left * 2 - h.count[len];
        if (left < 0)
            return left;
    }
    uint16_t offs[kMaxBits + 1] = {};
    for (unsigned len = 1; len < kMaxBits; ++len)
        offs[len + 1] = static_cast<uint16_t>(offs[len] + h.count[len]);
    for (unsigned i = 0; i < n; ++i)
        if (lengths[i])
            h.symbol[offs[lengths[i]]++] = static_cast<uint16_t>(i);
    return left;
}

std::optional<unsigned> DeflateWalk::decode(const Huffman& h)
{
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
        if (!need(1))
            return std::nullopt;
        code |= static_cast<int>(take(1));
        const int count = h.count[len];
        if (code - count < first)
            return h.symbol[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return std::nullopt;
}

bool DeflateWalk::stored()
{
    take(m_count % 8);
    const auto len = bits(16), nlen = bits(16);
    if (!len || !nlen || (*len ^ 0xFFFF) != *nlen)
        return false;
    uint64_t left = *len;
    for (; left > 0 && m_count >= 8; --left)
        take(8);
    while (left > 0) {
        if (m_at == m_chunk.size() && !need(8))
            return false;
        if (m_count >= 8) {
            take(8);
            --left;
            continue;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, m_chunk.size() - m_at));
        m_at += n;
        left -= n;
    }
    m_out += *len;
    return true;
}

bool DeflateWalk::codes(const Huffman& lit, const Huffman& dist)
{
    static constexpr uint16_t kLenBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
                                              67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr uint16_t kDistBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385,
                                               513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
        const auto symbol = decode(lit);
        if (!symbol)
            return false;
        if (*symbol < 256) {
            ++m_out;
            continue;
        }
        if (*symbol == 256)
            return true;
        const unsigned l = *symbol - 257;
        if (l >= 29)
            return false;
        const auto extra = bits(kLenExtra[l]);
        const auto d = decode(dist);
        if (!extra || !d || *d >= 30)
            return false;
        const auto dextra = bits(kDistExtra[*d]);
        if (!dextra || kDistBase[*d] + *dextra > m_out)
            return false;
        m_out += kLenBase[l] + *extra;
    }
}

bool DeflateWalk::fixed()
{
    static const auto tables = [] {
        std::pair<Huffman, Huffman> t;
        uint8_t lengths[288];
        for (unsigned i = 0; i < 288; ++i)
            lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        build(t.first, lengths, 288);
        std::fill(lengths, lengths + 30, uint8_t{5});
        build(t.second, lengths, 30);
        return t;
    }();
    return codes(tables.first, tables.second);
}

bool DeflateWalk::dynamic()
{
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const auto hlit = bits(5), hdist = bits(5), hclen = bits(4);
    if (!hlit || !hdist || !hclen || *hlit + 257 > 286 || *hdist + 1 > 30)
        return false;
    const unsigned nlen = *hlit + 257, ndist = *hdist + 1;
    uint8_t lengths[320] = {};
    for (unsigned i = 0; i < *hclen + 4; ++i) {
        const auto l = bits(3);
        if (!l)
            return false;
        lengths[kOrder[i]] = static_cast<uint8_t>(*l);
    }
    Huffman lencode;
    if (build(lencode, lengths, 19) != 0)
        return false;
    for (unsigned i = 0; i < nlen + ndist;) {
        const auto symbol = decode(lencode);
        if (!symbol)
            return false;
        if (*symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(*symbol);
            continue;
        }
        uint8_t value = 0;
        std::optional<uint32_t> repeat;
        if (*symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = bits(2);
            repeat = repeat ? std::optional<uint32_t>(*repeat + 3) : std::nullopt;
        } else if (*symbol == 17) {
            repeat = bits(3);
            repeat = repeat ? std::optional<uint32_t>(*repeat + 3) : std::nullopt;
        } else {
            repeat = bits(7);
            repeat = repeat ? std::optional<uint32_t>(*repeat + 11) : std::nullopt;
        }
        if (!repeat || i + *repeat > nlen + ndist)
            return false;
        for (uint32_t k = 0; k < *repeat; ++k)
            lengths[i++] = value;
    }
    if (lengths[256] == 0)
        return false;
    Huffman lit, dist;
    // An incomplete set is only one code of one bit.
    auto refused = [](int left, const Huffman& h, unsigned n) {
        return left < 0 || (left > 0 && !(h.count[1] == 1 && n - h.count[0] == 1));
    };
    if (refused(build(lit, lengths, nlen), lit, nlen) || refused(build(dist, lengths + nlen, ndist), dist, ndist))
        return false;
    return codes(lit, dist);
}

std::optional<uint64_t> DeflateWalk::run()
{
    for (bool last = false; !last;) {
        const auto header = bits(3);
        if (!header)
            return std::nullopt;
        last = *header & 1;
        const unsigned type = *header >> 1;
        const bool ok = type == 0 ? stored() : type == 1 ? fixed() : type == 2 ? dynamic() : false;
        if (!ok)
            return std::nullopt;
    }
    return read();
}

}  // namespace

std::optional<uint64_t> deflateEnd(Cursor& c, uint64_t from, uint64_t to, uint64_t* brokeAt)
{
    DeflateWalk walk(c, from, to);
    const auto end = walk.run();
    if (!end && brokeAt)
        *brokeAt = walk.read();
    return end;
}

std::optional<uint32_t> crcOfRange(Cursor& c, uint64_t from, uint64_t length)
{
    uint32_t crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    for (uint64_t done = 0; done < length;) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kStep, length - done));
        const auto v = c.view(from + done, len);
        if (!v)
            return std::nullopt;
        crc = static_cast<uint32_t>(crc32(crc, v->data(), static_cast<uInt>(len)));
        done += len;
    }
    return crc;
}

// ---- gzip (RFC 1952): the trailer's CRC-32 and length of the inflated data.

namespace {
constexpr uint8_t kGzFHcrc = 0x02, kGzFExtra = 0x04, kGzFName = 0x08, kGzFComment = 0x10, kGzReserved = 0xE0;
constexpr uint64_t kGzHeader = 10, kGzTrailer = 8;
constexpr size_t kGzMaxMembers = 1u << 16;
constexpr uint64_t kGzMaxText = 64 * kKiB;
}  // namespace

std::optional<uint64_t> gzipDataStart(Cursor& c, uint64_t member, uint64_t limit)
{
    const auto flags = c.u8(member + 3);
    if (!c.equals(member, "\x1F\x8B\x08") || !flags || (*flags & kGzReserved))
        return std::nullopt;
    uint64_t pos = member + kGzHeader;
    if (*flags & kGzFExtra) {
        const auto xlen = c.le16(pos);
        if (!xlen)
            return std::nullopt;
        pos += 2 + *xlen;
    }
    for (uint8_t f : {kGzFName, kGzFComment})
        if (*flags & f) {
            const auto z = pos < limit ? c.find(pos, std::min(limit, pos + kGzMaxText), std::string_view("\0", 1))
                                       : std::nullopt;
            if (!z)
                return std::nullopt;
            pos = *z + 1;
        }
    if (*flags & kGzFHcrc)
        pos += 2;
    if (pos > limit)
        return std::nullopt;
    return pos;
}

// Each member in turn (a file of several members is one file, RFC 1952 2.2).
FormatCheck checkGzip(Cursor& c, uint64_t size)
{
    if (size < kGzHeader + kGzTrailer)
        return {};
    uint64_t member = 0;
    for (size_t n = 0; n < kGzMaxMembers && member < size; ++n) {
        const auto pos = gzipDataStart(c, member, size);
        if (!pos || *pos + kGzTrailer > size)
            return n == 0 ? FormatCheck{} : damagedFrom(member, "its gzip member at byte " + at(member) + " is not valid");
        uint64_t broke = *pos;
        const auto data = inflateRange(c, *pos, size, &broke);
        if (!data) {
            // Its first bytes are the file's; past where its deflate data breaks, nothing is.
            const uint64_t from = std::max(broke, *pos);
            FormatCheck f = damagedFrom(from, "its compressed data breaks at byte " + at(from));
            f.cutThere = true;
            return f;
        }
        if (data->end + kGzTrailer > size)
            return damagedFrom(data->end, "its trailer is not whole");
        const auto crc = c.le32(data->end);
        const auto length = c.le32(data->end + 4);
        if (!crc || !length)
            return {};
        if (data->crc != *crc || static_cast<uint32_t>(data->length) != *length)
            return damagedFrom(*pos, "its compressed data does not match the CRC in its trailer");
        member = data->end + kGzTrailer;
    }
    return member == size ? wholeFind(size) : FormatCheck{};
}

// ---- PNG (ISO 15948): every chunk's CRC over its type and data.

namespace {
constexpr uint64_t kPngSig = 8;
constexpr uint32_t kPngMaxChunk = 0x7FFFFFFF;
constexpr size_t kPngMaxChunks = 1u << 20;
}  // namespace

namespace {
// Walks the chunks of the PNG file at [start, size); the first that fails.
FormatCheck pngChunks(Cursor& c, uint64_t start, uint64_t size)
{
    uint64_t pos = start + kPngSig;
    for (size_t n = 0; n < kPngMaxChunks && pos + 12 <= size; ++n) {
        const auto len = c.be32(pos);
        if (!len || *len > kPngMaxChunk || *len > size - pos - 12)
            return damagedFrom(pos, "its PNG chunk at byte " + at(pos) + " runs past its end");
        const auto crc = crcOfRange(c, pos + 4, 4 + uint64_t{*len});
        const auto stored = c.be32(pos + 8 + *len);
        if (!crc || !stored)
            return {};
        if (*crc != *stored)
            return damagedFrom(pos, "its PNG chunk at byte " + at(pos) + " fails its CRC");
        const bool end = c.equals(pos + 4, "IEND");
        pos += 12 + uint64_t{*len};
        if (end)
            return wholeFind(size);
    }
    return {};
}

// Icon resource file: the directory's entries (16 bytes each after a 6-byte header).
constexpr uint64_t kIcoHeader = 6, kIcoEntry = 16, kIcoSizeAt = 8, kIcoOffsetAt = 12;
constexpr uint16_t kIcoMaxImages = 64;
constexpr std::string_view kPngMagic{"\x89PNG\r\n\x1A\n", 8};
}  // namespace

FormatCheck checkPng(Cursor& c, uint64_t size)
{
    return pngChunks(c, 0, size);
}

// An icon's PNG images carry chunk CRCs; its bitmaps are pixels.
FormatCheck checkIco(Cursor& c, uint64_t size)
{
    const auto count = c.le16(4);
    if (!count || *count > kIcoMaxImages)
        return {};
    for (uint16_t i = 0; i < *count; ++i) {
        const uint64_t e = kIcoHeader + kIcoEntry * i;
        const auto length = c.le32(e + kIcoSizeAt), offset = c.le32(e + kIcoOffsetAt);
        if (!length || !offset || *offset > size || *length > size - *offset)
            return {};
        if (!c.equals(*offset, kPngMagic))
            continue;
        FormatCheck f = pngChunks(c, *offset, *offset + *length);
        if (f.outcome == FormatCheck::Outcome::Damaged)
            return f;
    }
    return wholeFind(size);
}

// ---- ZIP (APPNOTE 6.3): each member where its central entry says, and the
// CRC-32 and length of its stored or deflated data.

namespace {
constexpr std::string_view kZipLocal{"PK\x03\x04", 4};
constexpr std::string_view kZipCentral{"PK\x01\x02", 4};
constexpr std::string_view kZipEnd{"PK\x05\x06", 4};
constexpr uint64_t kLocalHeader = 30, kCentralHeader = 46, kEndRecord = 22;
constexpr uint64_t kMaxComment = 0xFFFF;
constexpr size_t kMaxMembers = 1u << 20;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr uint16_t kZip64Extra = 0x0001;

struct Member {
    std::string name;
    uint16_t flags = 0, method = 0;
    uint32_t crc = 0;
    uint64_t packed = 0, unpacked = 0, local = 0;
};

// Sizes and offset from the ZIP64 extra field where the fixed fields hold the marker.
bool readZip64(Cursor& c, uint64_t extra, uint16_t extraLen, Member& m, bool bigPacked, bool bigUnpacked, bool bigLocal)
{
    for (uint64_t p = extra; p + 4 <= extra + extraLen;) {
        const auto id = c.le16(p);
        const auto len = c.le16(p + 2);
        if (!id || !len)
            return false;
        if (*id == kZip64Extra) {
            uint64_t q = p + 4;
            for (auto [big, field] : {std::pair{bigUnpacked, &m.unpacked}, {bigPacked, &m.packed}, {bigLocal, &m.local}})
                if (big) {
                    const auto v = c.le64(q);
                    if (!v)
                        return false;
                    *field = *v;
                    q += 8;
                }
            return true;
        }
        p += 4 + *len;
    }
    return !bigPacked && !bigUnpacked && !bigLocal;
}

// Central directory entry fields (APPNOTE 4.3.12).
constexpr uint64_t kCdFlags = 8, kCdMethod = 10, kCdCrc = 16, kCdPacked = 20, kCdUnpacked = 24;
constexpr uint64_t kCdNameLength = 28, kCdExtraLength = 30, kCdCommentLength = 32, kCdLocal = 42;
// Local header fields (4.3.7).
constexpr uint64_t kLhNameLength = 26, kLhExtraLength = 28;

std::optional<Member> centralEntry(Cursor& c, uint64_t pos)
{
    const auto flags = c.le16(pos + kCdFlags);
    const auto method = c.le16(pos + kCdMethod);
    const auto crc = c.le32(pos + kCdCrc);
    const auto packed = c.le32(pos + kCdPacked);
    const auto unpacked = c.le32(pos + kCdUnpacked);
    const auto nameLen = c.le16(pos + kCdNameLength);
    const auto extra = c.le16(pos + kCdExtraLength);
    const auto local = c.le32(pos + kCdLocal);
    if (!flags || !method || !crc || !packed || !unpacked || !nameLen || !extra || !local)
        return std::nullopt;
    Member m{"", *flags, *method, *crc, *packed, *unpacked, *local};
    if (const auto name = c.view(pos + kCentralHeader, *nameLen))
        m.name.assign(reinterpret_cast<const char*>(name->data()), name->size());
    if (!readZip64(c, pos + kCentralHeader + *nameLen, *extra, m, *packed == kZip64Marker, *unpacked == kZip64Marker,
                   *local == kZip64Marker))
        return std::nullopt;
    return m;
}

// The member's data: nothing when the local header is not where the entry says.
std::optional<uint64_t> memberData(Cursor& c, const Member& m, uint64_t size)
{
    if (m.local > size - std::min(size, kLocalHeader) || !c.equals(m.local, kZipLocal))
        return std::nullopt;
    const auto nameLen = c.le16(m.local + kLhNameLength);
    const auto extra = c.le16(m.local + kLhExtraLength);
    if (!nameLen || !extra)
        return std::nullopt;
    const uint64_t data = m.local + kLocalHeader + *nameLen + *extra;
    if (data > size || m.packed > size - data)
        return std::nullopt;
    return data;
}

std::string quoted(const std::string& name)
{
    std::string safe;
    for (char ch : name.substr(0, 128))
        safe += (ch >= 0x20 && ch <= 0x7E) ? ch : '?';
    return "\"" + safe + "\"";
}

// The end record: the last one, as the sizer took it, just before the end.
std::optional<uint64_t> zipEnd(Cursor& c, uint64_t size)
{
    const uint64_t from = size > kEndRecord + kMaxComment ? size - kEndRecord - kMaxComment : 0;
    const auto e = c.findLast(from, size, kZipEnd);
    if (!e)
        return std::nullopt;
    const auto comment = c.le16(*e + 20);
    return comment && *e + kEndRecord + *comment == size ? e : std::nullopt;
}

}  // namespace

FormatCheck checkZip(Cursor& c, uint64_t size)
{
    const auto end = zipEnd(c, size);
    if (!end)
        return {};
    const auto cdSize = c.le32(*end + 12);
    const auto cdOffset = c.le32(*end + 16);
    // ZIP64 directories are not walked: the sizer vouched for where they are.
    if (!cdSize || !cdOffset || *cdSize == kZip64Marker || *cdOffset == kZip64Marker || uint64_t{*cdOffset} > *end)
        return {};
    uint64_t pos = *cdOffset;
    // Every member where its entry says, and the bytes it takes from its
    // local header to its data's end, before any is decoded: a member over
    // another's (two entries naming one) is damage, and never decoded again.
    std::map<uint64_t, uint64_t> taken;
    std::vector<std::pair<Member, uint64_t>> members;
    for (size_t n = 0; n < kMaxMembers && pos + kCentralHeader <= *end && c.equals(pos, kZipCentral); ++n) {
        auto m = centralEntry(c, pos);
        const auto nameLen = c.le16(pos + kCdNameLength);
        const auto extra = c.le16(pos + kCdExtraLength);
        const auto comment = c.le16(pos + kCdCommentLength);
        if (!m || !nameLen || !extra || !comment)
            return {};
        pos += kCentralHeader + *nameLen + *extra + *comment;
        const auto data = memberData(c, *m, size);
        if (!data)
            return damagedFrom(std::min(m->local, size),
                           "its member " + quoted(m->name) + " is not where its directory says (byte " + at(m->local) + ")");
        if (overlapsTaken(taken, m->local, *data + m->packed))
            return damagedFrom(m->local, "its member " + quoted(m->name) + " lies over another of its members (byte "
                                             + at(m->local) + ")");
        m->name = quoted(m->name);
        members.emplace_back(std::move(*m), *data);
    }
    for (const auto& [m, data] : members) {
        if (m.flags & kFlagEncrypted)
            continue;
        std::optional<uint32_t> crc;
        uint64_t length = m.packed;
        if (m.method == kStored) {
            crc = crcOfRange(c, data, m.packed);
        } else if (m.method == kDeflated) {
            const auto out = inflateRange(c, data, data + m.packed);
            if (!out)
                return damagedFrom(data, "its member " + m.name + " does not inflate (from byte " + at(data) + ")");
            crc = out->crc;
            length = out->length;
        } else {
            continue;  // a method not decoded here stays unchecked
        }
        if (!crc)
            return {};
        if (*crc != m.crc || length != m.unpacked)
            return damagedFrom(data, "its member " + m.name + " fails its CRC (from byte " + at(data) + ")");
    }
    return wholeFind(size);
}

// ---- RAR: every header's CRC, and the data CRC of files stored unpacked.

namespace {
constexpr uint64_t kRar4Sig = 7, kRar5Sig = 8;
constexpr uint8_t kRar4Mark = 0x72, kRar4File = 0x74, kRar4End = 0x7B;
constexpr uint16_t kRar4LongBlock = 0x8000, kRar4LargeFile = 0x0100;
constexpr uint8_t kRar4Stored = 0x30;
constexpr uint64_t kRar4FileFixed = 32;
constexpr uint64_t kRar5HeaderCrc = 4;
constexpr uint64_t kRar5File = 2, kRar5End = 5;
constexpr uint64_t kRar5FlagExtra = 0x01, kRar5FlagData = 0x02;
constexpr uint64_t kRar5FileCrc = 0x04;
constexpr uint64_t kRar5MethodMask = 0x0380, kRar5MethodShift = 7;
constexpr uint64_t kRar5MaxHeader = 2 * kMiB;
constexpr size_t kRarMaxBlocks = 1u << 20;

FormatCheck checkRar4(Cursor& c, uint64_t size)
{
    uint64_t pos = kRar4Sig;
    for (size_t n = 0; n < kRarMaxBlocks && pos + 7 <= size; ++n) {
        const auto crc = c.le16(pos);
        const auto type = c.u8(pos + 2);
        const auto flags = c.le16(pos + 3);
        const auto hsize = c.le16(pos + 5);
        if (!crc || !type || !flags || !hsize || *hsize < 7 || *hsize > size - pos)
            return damagedFrom(pos, "its RAR block at byte " + at(pos) + " is not whole");
        const auto sum = crcOfRange(c, pos + 2, *hsize - 2u);
        if (!sum)
            return {};
        // The mark block's CRC is a fixed value, not a sum over it.
        if (*type != kRar4Mark && static_cast<uint16_t>(*sum) != *crc)
            return damagedFrom(pos, "its RAR block at byte " + at(pos) + " fails its CRC");
        uint64_t data = 0;
        if (*flags & kRar4LongBlock) {
            const auto add = c.le32(pos + 7);
            if (!add)
                return {};
            data = *add;
            if (*type == kRar4File && (*flags & kRar4LargeFile)) {
                const auto high = c.le32(pos + kRar4FileFixed);
                if (!high)
                    return {};
                data += static_cast<uint64_t>(*high) << 32;
            }
        }
        if (data > size - pos - *hsize)
            return damagedFrom(pos, "its RAR block at byte " + at(pos) + " runs past its end");
        if (*type == kRar4File && c.u8(pos + 25) == kRar4Stored) {
            const auto fileCrc = c.le32(pos + 16);
            const auto dataCrc = crcOfRange(c, pos + *hsize, data);
            if (!fileCrc || !dataCrc)
                return {};
            if (*fileCrc != *dataCrc)
                return damagedFrom(pos + *hsize, "its stored file at byte " + at(pos + *hsize) + " fails its CRC");
        }
        pos += *hsize + data;
        if (*type == kRar4End)
            return wholeFind(size);
    }
    return {};
}

FormatCheck checkRar5(Cursor& c, uint64_t size)
{
    uint64_t pos = kRar5Sig;
    for (size_t n = 0; n < kRarMaxBlocks && pos + 7 <= size; ++n) {
        uint64_t p = pos + kRar5HeaderCrc;
        const auto headSize = readRarVint(c, p);
        const auto stored = c.le32(pos);
        if (!headSize || !stored || *headSize == 0 || *headSize > kRar5MaxHeader || p + *headSize > size)
            return damagedFrom(pos, "its RAR header at byte " + at(pos) + " is not whole");
        const uint64_t bodyEnd = p + *headSize;
        const auto sum = crcOfRange(c, pos + kRar5HeaderCrc, bodyEnd - pos - kRar5HeaderCrc);
        if (!sum)
            return {};
        if (*sum != *stored)
            return damagedFrom(pos, "its RAR header at byte " + at(pos) + " fails its CRC");
        const auto type = readRarVint(c, p);
        const auto flags = type ? readRarVint(c, p) : std::nullopt;
        if (!type || !flags)
            return {};
        uint64_t data = 0;
        if (*flags & kRar5FlagExtra && !readRarVint(c, p))
            return {};
        if (*flags & kRar5FlagData) {
            const auto d = readRarVint(c, p);
            if (!d)
                return {};
            data = *d;
        }
        if (data > size - bodyEnd)
            return damagedFrom(pos, "its RAR header at byte " + at(pos) + " runs past its end");
        // A file with an extra area may be encrypted, its CRC then keyed: not summed here.
        if (*type == kRar5File && !(*flags & kRar5FlagExtra)) {
            // File flags, unpacked size, attributes, [mtime], [data CRC], compression info.
            const auto fileFlags = readRarVint(c, p);
            const bool hasTime = fileFlags && (*fileFlags & 0x02);
            const bool hasCrc = fileFlags && (*fileFlags & kRar5FileCrc);
            if (!fileFlags || !readRarVint(c, p) || !readRarVint(c, p))
                return {};
            p += hasTime ? 4 : 0;
            const auto dataCrc = hasCrc ? c.le32(p) : std::nullopt;
            p += hasCrc ? 4 : 0;
            const auto method = readRarVint(c, p);
            if (dataCrc && method && ((*method & kRar5MethodMask) >> kRar5MethodShift) == 0) {
                const auto sum2 = crcOfRange(c, bodyEnd, data);
                if (sum2 && *sum2 != *dataCrc)
                    return damagedFrom(bodyEnd, "its stored file at byte " + at(bodyEnd) + " fails its CRC");
            }
        }
        pos = bodyEnd + data;
        if (*type == kRar5End)
            return wholeFind(size);
    }
    return {};
}

}  // namespace

std::optional<uint64_t> readRarVint(Cursor& c, uint64_t& pos)
{
    uint64_t v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        const auto b = c.u8(pos++);
        if (!b)
            return std::nullopt;
        v |= static_cast<uint64_t>(*b & 0x7F) << shift;
        if (!(*b & 0x80))
            return v;
    }
    return std::nullopt;
}

FormatCheck checkRar(Cursor& c, uint64_t size)
{
    if (c.equals(0, std::string_view("Rar!\x1A\x07\x00", 7)))
        return checkRar4(c, size);
    if (c.equals(0, std::string_view("Rar!\x1A\x07\x01\x00", 8)))
        return checkRar5(c, size);
    return {};
}

}  // namespace kx::marlowen
