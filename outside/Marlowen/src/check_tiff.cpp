// Implementation notes: the TIFF check (TIFF 6.0). Compressed strips are
// decoded as far as their length goes and must give the rows the image
// declares: LZW (section 13), Deflate (the zlib stream of Adobe's
// extension) and PackBits (section 9: each row packed on its own). Nothing
// is kept of what they decode:
// LZW codes are followed by their string lengths, PackBits by its counts,
// Deflate through a small scratch buffer. Strips that name one stretch are
// decoded once; strips that lie over part of another are damage.
// Uncompressed strips are pixels,
// with nothing to check; other compressions are left unchecked.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "format_check.h"
#include "kx/checked.h"

namespace kx::marlowen {
namespace {

constexpr size_t kMaxIfds = 64;
constexpr uint16_t kMaxEntries = 1024;
constexpr uint32_t kMaxStrips = 1u << 16;
constexpr uint64_t kMaxStripOut = 256 * kMiB;
constexpr uint16_t kTagWidth = 256, kTagHeight = 257, kTagBits = 258, kTagCompression = 259;
constexpr uint16_t kTagStripOffsets = 273, kTagSamples = 277, kTagRowsPerStrip = 278, kTagStripCounts = 279;
constexpr uint16_t kTagPlanar = 284;
constexpr uint16_t kLzw = 5, kDeflate = 8, kDeflateOld = 32946, kPackBits = 32773;
constexpr uint16_t kShort = 3, kLong = 4;

struct Tiff {
    Cursor& c;
    bool little;
    std::optional<uint16_t> u16(uint64_t o) { return little ? c.le16(o) : c.be16(o); }
    std::optional<uint32_t> u32(uint64_t o) { return little ? c.le32(o) : c.be32(o); }
    // Value i of a SHORT or LONG entry, inline or at its offset.
    std::optional<uint32_t> value(uint64_t entry, uint32_t i)
    {
        const auto type = u16(entry + 2);
        const auto count = u32(entry + 4);
        if (!type || !count || (*type != kShort && *type != kLong) || i >= *count)
            return std::nullopt;
        const uint32_t unit = *type == kShort ? 2 : 4;
        uint64_t base = entry + 8;
        if (uint64_t{*count} * unit > 4) {
            const auto off = u32(entry + 8);
            if (!off)
                return std::nullopt;
            base = *off;
        }
        if (*type == kShort) {
            const auto v = u16(base + 2ull * i);
            return v ? std::optional<uint32_t>(*v) : std::nullopt;
        }
        return u32(base + 4ull * i);
    }
};

// Bytes an LZW strip decodes to (codes MSB first, 9 to 12 bits, early
// change); nothing when a code is one the table cannot hold yet.
std::optional<uint64_t> lzwLength(Cursor& c, uint64_t from, uint64_t length, uint64_t want)
{
    constexpr uint32_t kClear = 256, kEoi = 257, kFirst = 258, kMaxCode = 4096;
    std::vector<uint32_t> lengths(kMaxCode, 1);
    uint32_t next = kFirst, width = 9;
    int64_t previous = -1;
    uint64_t out = 0, bitBuffer = 0;
    unsigned bits = 0;
    for (uint64_t pos = from; pos < from + length || bits >= width;) {
        while (bits < width && pos < from + length) {
            const auto b = c.u8(pos++);
            if (!b)
                return std::nullopt;
            bitBuffer = (bitBuffer << 8) | *b;
            bits += 8;
        }
        if (bits < width)
            break;
        const uint32_t code = static_cast<uint32_t>((bitBuffer >> (bits - width)) & ((1u << width) - 1));
        bits -= width;
        if (code == kEoi)
            return out;
        if (code == kClear) {
            next = kFirst;
            width = 9;
            previous = -1;
            continue;
        }
        uint32_t len;
        if (code < next && (code < kClear || code >= kFirst))
            len = lengths[code];
        else if (code == next && previous >= 0)
            len = lengths[static_cast<uint32_t>(previous)] + 1;
        else
            return std::nullopt;
        if (previous >= 0 && next < kMaxCode)
            lengths[next++] = lengths[static_cast<uint32_t>(previous)] + 1;
        previous = code;
        out += len;
        if (!spendDecoded(len))
            return std::nullopt;
        if (out >= want)
            return out;
        // Early change: the width grows one code before the table fills it.
        if (next + 1 >= (1u << width) && width < 12)
            ++width;
    }
    return out;
}

// Whether a PackBits strip decodes to exactly its rows, each packed on its
// own: TIFF packs every row separately, so a run across a row's end, or
// bytes too few or too many, show damaged counts.
bool packBitsHolds(Cursor& c, uint64_t from, uint64_t length, uint64_t rowBytes, uint64_t want)
{
    uint64_t out = 0;
    for (uint64_t pos = from; pos < from + length;) {
        const auto n = c.u8(pos++);
        if (!n)
            return false;
        const int8_t count = static_cast<int8_t>(*n);
        uint64_t run = 0;
        if (count >= 0) {
            run = uint64_t(count) + 1;
            pos += run;
        } else if (count != -128) {
            run = uint64_t(1 - count);
            ++pos;
        }
        if (run > rowBytes - out % rowBytes || pos > from + length)
            return false;
        out += run;
    }
    return out == want;
}

// Bytes a Deflate strip inflates to, up to want; nothing when it is not deflate data.
std::optional<uint64_t> deflateLength(Cursor& c, uint64_t from, uint64_t length, uint64_t want)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return std::nullopt;
    std::array<uint8_t, 64 * 1024> out{};
    uint64_t produced = 0;
    int rc = Z_OK;
    constexpr size_t kStep = 256 * kKiB;
    for (uint64_t pos = from; rc == Z_OK && pos < from + length && produced < want;) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kStep, from + length - pos));
        const auto v = c.view(pos, len);
        if (!v)
            break;
        zs.next_in = const_cast<Bytef*>(v->data());
        zs.avail_in = static_cast<uInt>(len);
        while (zs.avail_in > 0 && rc == Z_OK && produced < want) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            produced += out.size() - zs.avail_out;
            if (!spendDecoded(out.size() - zs.avail_out))
                rc = Z_MEM_ERROR;
        }
        pos += len - zs.avail_in;
    }
    inflateEnd(&zs);
    if (rc != Z_OK && rc != Z_STREAM_END)
        return std::nullopt;
    return produced;
}

struct Image {
    uint32_t width = 0, height = 0, rowsPerStrip = UINT32_MAX, samples = 1, bits = 0, compression = 1, planar = 1;
    std::optional<uint64_t> offsets, counts;
};

std::optional<Image> readIfd(Tiff& t, uint64_t ifd, uint16_t entries)
{
    Image im;
    for (uint16_t i = 0; i < entries; ++i) {
        const uint64_t e = ifd + 2 + 12ull * i;
        const auto tag = t.u16(e);
        if (!tag)
            return std::nullopt;
        const auto first = t.value(e, 0);
        switch (*tag) {
        case kTagWidth: im.width = first.value_or(0); break;
        case kTagHeight: im.height = first.value_or(0); break;
        case kTagBits: im.bits = first.value_or(0); break;
        case kTagCompression: im.compression = first.value_or(0); break;
        case kTagSamples: im.samples = first.value_or(1); break;
        case kTagRowsPerStrip: im.rowsPerStrip = first.value_or(UINT32_MAX); break;
        case kTagPlanar: im.planar = first.value_or(1); break;
        case kTagStripOffsets: im.offsets = e; break;
        case kTagStripCounts: im.counts = e; break;
        default: break;
        }
    }
    return im;
}

// What the strips of every image take, and what each stretch decoded to:
// strips that name one stretch are decoded once.
struct Strips {
    std::map<uint64_t, uint64_t> taken;
    std::map<std::pair<uint64_t, uint64_t>, std::optional<uint64_t>> decoded;
};

std::string stripAt(uint64_t at) { return "its TIFF strip at byte " + std::to_string(at); }

// The first strip that does not decode to its rows, or lies over another, if any.
std::optional<FormatCheck> badStrip(Tiff& t, const Image& im, uint64_t size, Strips& seen)
{
    if (!im.offsets || !im.counts || im.width == 0 || im.height == 0 || im.bits == 0 || im.rowsPerStrip == 0)
        return std::nullopt;
    if (im.compression != kLzw && im.compression != kDeflate && im.compression != kDeflateOld && im.compression != kPackBits)
        return std::nullopt;
    const uint32_t planes = im.planar == 2 ? im.samples : 1;
    const uint64_t rowBits = uint64_t{im.width} * im.bits * (im.planar == 2 ? 1 : im.samples);
    const uint64_t rowBytes = (rowBits + 7) / 8;
    const uint64_t perPlane = (uint64_t{im.height} + im.rowsPerStrip - 1) / im.rowsPerStrip;
    const auto strips = kx::checkedMul(perPlane, planes);
    const auto count = t.u32(*im.offsets + 4);
    if (!strips || !count || *count != *strips || *strips > kMaxStrips)
        return std::nullopt;
    for (uint32_t s = 0; s < *strips; ++s) {
        const auto off = t.value(*im.offsets, s);
        const auto len = t.value(*im.counts, s);
        if (!off || !len)
            return std::nullopt;
        const uint64_t row = (s % perPlane) * im.rowsPerStrip;
        const uint64_t rows = std::min<uint64_t>(im.rowsPerStrip, im.height - row);
        const uint64_t want = rows * rowBytes;
        if (want > kMaxStripOut)
            return std::nullopt;
        if (*off > size || *len > size - *off) {
            const uint64_t bad = std::min<uint64_t>(*off, size);
            return damagedFrom(bad, stripAt(bad) + " does not decode to its rows");
        }
        const auto known = seen.decoded.find({*off, *len});
        if (known != seen.decoded.end()) {
            if (!known->second || *known->second < want)
                return damagedFrom(*off, stripAt(*off) + " does not decode to its rows");
            continue;
        }
        if (*len > 0 && overlapsTaken(seen.taken, *off, *off + *len))
            return damagedFrom(*off, stripAt(*off) + " lies over another of its strips");
        std::optional<uint64_t> got;
        // LZW as written before TIFF 6.0 packs its codes the other way round:
        // it starts with a zero byte and a byte whose low bit is set.
        const auto b0 = t.c.u8(*off);
        const auto b1 = t.c.u8(*off + 1);
        if (im.compression == kLzw && b0 == uint8_t{0} && b1 && (*b1 & 1))
            return std::nullopt;
        if (im.compression == kLzw)
            got = lzwLength(t.c, *off, *len, want);
        else if (im.compression == kDeflate || im.compression == kDeflateOld)
            got = deflateLength(t.c, *off, *len, want);
        else if (im.compression == kPackBits)
            got = packBitsHolds(t.c, *off, *len, rowBytes, want) ? std::optional<uint64_t>(want) : std::nullopt;
        else
            return std::nullopt;
        seen.decoded.emplace(std::pair{*off, *len}, got);
        if (!got || *got < want)
            return damagedFrom(*off, stripAt(*off) + " does not decode to its rows");
    }
    return std::nullopt;
}

}  // namespace

FormatCheck checkTiff(Cursor& c, uint64_t size)
{
    Tiff t{c, c.equals(0, "II")};
    auto ifd = t.u32(4);
    const FormatCheck ok = wholeFind(size);
    Strips seen;
    for (size_t n = 0; n < kMaxIfds && ifd && *ifd != 0 && *ifd < size; ++n) {
        const auto entries = t.u16(*ifd);
        if (!entries || *entries == 0 || *entries > kMaxEntries)
            return {};
        const auto image = readIfd(t, *ifd, *entries);
        if (!image)
            return {};
        if (auto bad = badStrip(t, *image, size, seen))
            return std::move(*bad);
        const auto next = t.u32(*ifd + 2 + 12ull * *entries);
        if (!next || (*next != 0 && *next <= *ifd))
            return ok;
        ifd = next;
    }
    return ok;
}

}  // namespace kx::marlowen
