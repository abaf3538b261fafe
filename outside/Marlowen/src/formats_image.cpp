// Implementation notes: pictures. Each sizer checks the header's fields
// (dimensions, depths, chunk lengths) before it walks the structure to the
// file's end, so random bytes that happen to carry a magic are refused early.
#include <algorithm>
#include <cstring>

#include "engine.h"

namespace kx::marlowen {
namespace {

// Upper bound on the size each walk may reach. Every sizer takes the smaller of its cap and
// c.avail(), so a result lies within both. Offsets count from the first byte of the picture, so a
// final position is also its size.
constexpr uint64_t kJpegCap = 128 * kMiB;
constexpr uint64_t kPngCap = 256 * kMiB;
constexpr uint64_t kGifCap = 64 * kMiB;
constexpr uint64_t kBmpCap = 512 * kMiB;
constexpr uint64_t kTiffCap = 512 * kMiB;
constexpr uint64_t kPsdCap = 1024 * kMiB;
// Window that skipEntropy views at a time. It has to be at least 2, because each full window
// advances the position by its length minus one.
constexpr size_t kEntropyStep = 256 * kKiB;

// JPEG markers (ITU T.81 table B.1).
constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDqt = 0xDB, kDht = 0xC4;
constexpr uint8_t kRst0 = 0xD0, kRst7 = 0xD7, kTem = 0x01;
constexpr uint8_t kSof0 = 0xC0, kSof15 = 0xCF, kDac = 0xCC;
constexpr size_t kJpegMaxSegments = 4096;

// Codes 0xC0 to 0xCF start a frame, except three in the same range: DHT (0xC4), the reserved 0xC8
// and DAC (0xCC).
bool isSof(uint8_t m) { return m >= kSof0 && m <= kSof15 && m != kDht && m != kDac && m != 0xC8; }

// Entropy-coded data ends at the first marker that is neither a stuffed 0xFF
// nor a restart marker. Gives the offset of that marker's 0xFF.
std::optional<uint64_t> skipEntropy(Cursor& c, uint64_t pos, uint64_t limit)
{
    // With at least two bytes left, len is at least 2, so the step at the bottom always moves
    // forward and the loop ends.
    while (pos + 1 < limit) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(kEntropyStep, limit - pos));
        auto v = c.view(pos, len);
        if (!v)
            return std::nullopt;
        const uint8_t* base = v->data();
        size_t i = 0;
        while (i + 1 < len) {
            // The search leaves out the window's last byte, so a hit always has its following byte
            // inside the window and base[i + 1] is readable.
            const void* hit = std::memchr(base + i, kMarkerPrefix, len - 1 - i);
            if (!hit)
                break;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
            const uint8_t next = base[i + 1];
            // Moving one byte, not two, matters for a run of 0xFF. In FF FF D9 the first FF is
            // passed over, the second is tested with D9, and the offset of the second is returned.
            if (next == 0 || next == kMarkerPrefix || (next >= kRst0 && next <= kRst7)) {
                ++i;
                continue;
            }
            return pos + i;
        }
        // Windows overlap by one byte. The last byte was never tested as a prefix, so it becomes
        // the first byte of the next window, and a marker split across two windows is still found.
        pos += len - 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Verdict> sizeJpeg(Cursor& c, kx::ByteView head)
{
    // SOI, then a marker segment right away.
    if (head.u8(2) != kMarkerPrefix)
        return std::nullopt;
    const uint64_t limit = std::min(kJpegCap, c.avail());
    // Starts behind the two SOI bytes. They are not read here, so the caller must have matched
    // them.
    uint64_t pos = 2;
    bool sawFrame = false, sawTables = false;
    // A marker needs two bytes: the end marker may be the limit's last two
    // (a segment's length is read only for markers that carry one).
    for (size_t seg = 0; seg < kJpegMaxSegments && pos + 2 <= limit; ++seg) {
        auto pre = c.u8(pos);
        auto m = c.u8(pos + 1);
        if (!pre || !m || *pre != kMarkerPrefix)
            return std::nullopt;
        // Any number of 0xFF may precede a marker code. Stepping one byte makes the second 0xFF
        // the new prefix, and each such step uses up one of the kJpegMaxSegments rounds.
        if (*m == kMarkerPrefix) {  // fill byte
            ++pos;
            continue;
        }
        // EOI carries no length field, so it must be handled before the length is read. The loop
        // condition already guarantees that pos + 2 is within the limit.
        if (*m == kEoi)
            return sawFrame ? std::optional<Verdict>(Verdict{pos + 2}) : std::nullopt;
        // These codes have no length field either. Restart markers belong inside entropy data,
        // where skipEntropy passes them, so meeting one between segments means the structure is
        // broken.
        if (*m == kSoi || *m == kTem || *m == 0 || (*m >= kRst0 && *m <= kRst7))
            return std::nullopt;
        // The length counts its own two bytes but not the marker, hence the minimum of 2 and the
        // advance of 2 + len below. A segment at 2 with length 16 puts the next marker at 20.
        auto len = c.be16(pos + 2);
        if (!len || *len < 2)
            return std::nullopt;
        if (isSof(*m)) {
            // Marker, length and the precision byte take five bytes, then come height, width and
            // component count. A height of 0 is let through, since JPEG allows the line count to
            // be given later by a DNL marker.
            auto h = c.be16(pos + 5);
            auto w = c.be16(pos + 7);
            auto comps = c.u8(pos + 9);
            if (!h || !w || !comps || *w == 0 || *comps == 0 || *comps > 4)
                return std::nullopt;
            sawFrame = true;
        }
        if (*m == kDqt || *m == kDht)
            sawTables = true;
        // This may land beyond the limit. The loop condition, or the one in skipEntropy after an
        // SOS, then ends the walk with a refusal.
        pos += 2 + *len;
        if (*m == kSos) {
            if (!sawFrame || !sawTables)
                return std::nullopt;
            auto next = skipEntropy(c, pos, limit);
            if (!next)
                return std::nullopt;
            // Points at the 0xFF of the marker that ended the scan, so the loop reads it as an
            // ordinary marker. Progressive files, with further tables and scans after the first,
            // are walked this way.
            pos = *next;
        }
    }
    return std::nullopt;
}

namespace {
// PNG (ISO 15948): chunk = length, type, data, CRC.
constexpr uint64_t kPngSigSize = 8;
constexpr uint32_t kPngMaxChunk = 0x7FFFFFFF;
constexpr uint32_t kIhdrLength = 13;
constexpr size_t kPngMaxChunks = 1u << 20;
bool isAlpha(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
}  // namespace

std::optional<Verdict> sizePng(Cursor& c, kx::ByteView head)
{
    // IHDR has to be the first chunk: its length is at 8, its type at 12 and its data at 16, which
    // fixes the offsets read below.
    if (!head.equals(kPngSigSize + 4, "IHDR") || head.be32(kPngSigSize) != kIhdrLength)
        return std::nullopt;
    auto w = head.be32(16);
    auto h = head.be32(20);
    auto depth = head.u8(24);
    auto colour = head.u8(25);
    if (!w || !h || *w == 0 || *h == 0 || *w > kPngMaxChunk || *h > kPngMaxChunk || !depth || !colour
        || *colour > 6 || (*depth != 1 && *depth != 2 && *depth != 4 && *depth != 8 && *depth != 16))
        return std::nullopt;
    const uint64_t limit = std::min(kPngCap, c.avail());
    uint64_t pos = kPngSigSize;
    // 12 bytes is the smallest chunk, one with no data, so a position with less room than that
    // cannot hold another.
    for (size_t n = 0; n < kPngMaxChunks && pos + 12 <= limit; ++n) {
        auto len = c.be32(pos);
        auto type = c.view(pos + 4, 4);
        if (!len || !type || *len > kPngMaxChunk)
            return std::nullopt;
        for (size_t i = 0; i < 4; ++i)
            if (!isAlpha(type->data()[i]))
                return std::nullopt;
        const bool end = type->equals(0, "IEND");
        // Length, type and CRC take 12 bytes around the data; the CRC is stepped over, not
        // computed. IHDR at 8 with 13 data bytes leads to 33.
        pos += 12 + static_cast<uint64_t>(*len);
        // The loop condition covered only an empty chunk. An IEND that declares data could still
        // run past the limit, so the end is compared again.
        if (end)
            return pos <= limit ? std::optional<Verdict>(Verdict{pos}) : std::nullopt;
    }
    return std::nullopt;
}

namespace {
// GIF89a: blocks after the logical screen descriptor.
constexpr uint8_t kGifImage = 0x2C, kGifExtension = 0x21, kGifTrailer = 0x3B;
constexpr uint8_t kGifColourTableFlag = 0x80, kGifColourTableBits = 0x07;
constexpr uint64_t kGifScreenEnd = 13;
constexpr size_t kGifMaxBlocks = 1u << 22;

uint64_t colourTableSize(uint8_t flags)
{
    // The low three bits n stand for 2^(n+1) colours of three bytes. Flags 0x80 give 6 bytes, 0x87
    // give 768, and without the top bit there is no table.
    return (flags & kGifColourTableFlag) ? 3u * (2u << (flags & kGifColourTableBits)) : 0;
}

// Data sub-blocks end with a zero-length block.
std::optional<uint64_t> skipSubBlocks(Cursor& c, uint64_t pos, uint64_t limit)
{
    // Since pos is below the limit when a length byte is read, the position returned after the
    // terminator never exceeds the limit. A block that overruns it ends the loop with a refusal.
    for (size_t n = 0; n < kGifMaxBlocks && pos < limit; ++n) {
        auto len = c.u8(pos);
        if (!len)
            return std::nullopt;
        pos += 1 + *len;
        if (*len == 0)
            return pos;
    }
    return std::nullopt;
}
}  // namespace

std::optional<Verdict> sizeGif(Cursor& c, kx::ByteView head)
{
    if (!head.equals(3, "87a") && !head.equals(3, "89a"))
        return std::nullopt;
    auto w = head.le16(6);
    auto h = head.le16(8);
    auto flags = head.u8(10);
    if (!w || !h || !flags || *w == 0 || *h == 0)
        return std::nullopt;
    const uint64_t limit = std::min(kGifCap, c.avail());
    // The global colour table, if there is one, follows the 13 bytes of signature and screen
    // descriptor. With flags 0xF7 the first block is at 13 + 768 = 781.
    uint64_t pos = kGifScreenEnd + colourTableSize(*flags);
    bool sawImage = false;
    for (size_t n = 0; n < kGifMaxBlocks && pos < limit; ++n) {
        auto kind = c.u8(pos);
        if (!kind)
            return std::nullopt;
        if (*kind == kGifTrailer)
            return sawImage ? std::optional<Verdict>(Verdict{pos + 1}) : std::nullopt;
        // Stays empty for a block kind that is neither extension nor image, so the test after the
        // branches refuses unknown kinds as well as broken sub-blocks.
        std::optional<uint64_t> next;
        if (*kind == kGifExtension) {
            // Skips the introducer and the label; all extension kinds then share the sub-block
            // layout. For 21 F9 04, four data bytes and 00, the next block is 8 bytes on.
            next = skipSubBlocks(c, pos + 2, limit);
        } else if (*kind == kGifImage) {
            // The image descriptor is 10 bytes with its flags last. An optional local colour table
            // comes next, then one byte of LZW code size, then the sub-blocks, hence the offsets
            // 9, 10 and 11.
            auto local = c.u8(pos + 9);
            auto lzw = local ? c.u8(pos + 10 + colourTableSize(*local)) : std::nullopt;
            if (!lzw || *lzw < 2 || *lzw > 11)
                return std::nullopt;
            next = skipSubBlocks(c, pos + 11 + colourTableSize(*local), limit);
            sawImage = true;
        }
        if (!next)
            return std::nullopt;
        pos = *next;
    }
    return std::nullopt;
}

namespace {
// BMP: file header (14 bytes) then a DIB header of a known size.
constexpr size_t kBmpFileSize = 2, kBmpReserved = 6, kBmpDataOffset = 10, kBmpDibSize = 14;
// These names are byte offsets of fields from the start of the file, not values; the same holds
// for kBmpFileSize and its neighbours.
constexpr size_t kBmpWidth = 18, kBmpHeight = 22, kBmpPlanes = 26, kBmpBitCount = 28, kBmpCompression = 30;
constexpr uint32_t kDibSizes[] = {40, 52, 56, 64, 108, 124};
constexpr uint32_t kBmpMaxDimension = 1u << 16;
constexpr uint32_t kBmpMaxCompression = 6;
}  // namespace

std::optional<Verdict> sizeBmp(Cursor& c, kx::ByteView head)
{
    auto size = head.le32(kBmpFileSize);
    auto reserved = head.le32(kBmpReserved);
    auto data = head.le32(kBmpDataOffset);
    auto dib = head.le32(kBmpDibSize);
    auto w = head.le32(kBmpWidth);
    auto h = head.le32(kBmpHeight);
    auto planes = head.le16(kBmpPlanes);
    auto bits = head.le16(kBmpBitCount);
    auto comp = head.le32(kBmpCompression);
    if (!size || !reserved || !data || !dib || !w || !h || !planes || !bits || !comp || *reserved != 0)
        return std::nullopt;
    if (std::find(std::begin(kDibSizes), std::end(kDibSizes), *dib) == std::end(kDibSizes) || *planes != 1)
        return std::nullopt;
    // The field is signed: a negative height marks rows stored top to bottom, and its magnitude is
    // the row count.
    const int32_t height = static_cast<int32_t>(*h);
    const int32_t width = static_cast<int32_t>(*w);
    // The magnitude is taken in unsigned arithmetic because negating the lowest int32_t would
    // overflow. That value becomes 2^31 here and fails the dimension limit.
    if (width <= 0 || static_cast<uint32_t>(width) > kBmpMaxDimension || height == 0
        || (height > 0 ? static_cast<uint32_t>(height) : 0u - static_cast<uint32_t>(height)) > kBmpMaxDimension)
        return std::nullopt;
    if ((*bits != 1 && *bits != 4 && *bits != 8 && *bits != 16 && *bits != 24 && *bits != 32)
        || *comp > kBmpMaxCompression)
        return std::nullopt;
    // kBmpDibSize is the DIB header's offset and so also the file header's length. With a 40-byte
    // DIB header, pixel data may start at 54 at the earliest.
    if (*data < kBmpDibSize + *dib || *data > *size || *size > kBmpCap || *size > c.avail())
        return std::nullopt;
    if (*comp == 0) {
        // Uncompressed: the rows must fit inside the announced size.
        const uint64_t row = ((static_cast<uint64_t>(width) * *bits + 31) / 32) * 4;
        // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, so 32 bytes. With height
        // -5 that makes 160, and pixel data at 54 needs a size of at least 214. Other compression
        // values skip this test, as their length does not follow from the dimensions.
        const uint64_t rows = height > 0 ? static_cast<uint64_t>(height) : static_cast<uint64_t>(-int64_t{height});
        if (*data + row * rows > *size)
            return std::nullopt;
    }
    return Verdict{*size};
}

namespace {
// TIFF 6.0: IFD entries of 12 bytes; the file ends after the furthest
// structure or strip/tile that an IFD points at.
constexpr size_t kTiffMaxIfds = 64;
constexpr uint16_t kTiffMaxEntries = 1024;
constexpr uint16_t kTagWidth = 256, kTagHeight = 257;
constexpr uint16_t kTagStripOffsets = 273, kTagStripCounts = 279, kTagTileOffsets = 324, kTagTileCounts = 325;
constexpr uint32_t kTiffMaxStrips = 1u << 16;
// Bytes per value, indexed by the entry's type code; code 3, SHORT, takes 2. Codes with size 0
// never extend the file's end, and the array's length is the bound for accepted codes.
constexpr uint32_t kTypeSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};

// Reads through the cursor in the file's byte order. It keeps a reference, so the cursor has to
// outlive it.
struct TiffReader {
    Cursor& c;
    bool little;
    std::optional<uint16_t> u16(uint64_t o) { return little ? c.le16(o) : c.be16(o); }
    std::optional<uint32_t> u32(uint64_t o) { return little ? c.le32(o) : c.be32(o); }
    // Value i of an entry of SHORT or LONG type.
    std::optional<uint32_t> value(uint64_t entry, uint16_t type, uint32_t count, uint32_t i)
    {
        const uint32_t unit = type == 3 ? 2 : 4;
        uint64_t at = entry + 8;
        // Values that fit in four bytes sit in the entry itself; otherwise the field holds their
        // offset. Two SHORTs are inline at entry + 8 and + 10, while three need 6 bytes and are
        // stored elsewhere. The caller keeps i below count.
        if (static_cast<uint64_t>(count) * unit > 4) {
            auto off = u32(entry + 8);
            if (!off)
                return std::nullopt;
            at = *off;
        }
        if (type == 3) {
            auto v = u16(at + 2ull * i);
            return v ? std::optional<uint32_t>(*v) : std::nullopt;
        }
        return u32(at + 4ull * i);
    }
};

// Sum of offset[i] + count[i] maxima for one strip or tile pair.
std::optional<uint64_t> pieceEnd(TiffReader& r, uint64_t offEntry, uint64_t cntEntry)
{
    auto ot = r.u16(offEntry + 2);
    auto ct = r.u16(cntEntry + 2);
    auto on = r.u32(offEntry + 4);
    auto cn = r.u32(cntEntry + 4);
    // Each piece needs both an offset and a length, so the two arrays must have equal, nonzero
    // counts. The ceiling bounds the number of reads below.
    if (!ot || !ct || !on || !cn || *on != *cn || *on == 0 || *on > kTiffMaxStrips)
        return std::nullopt;
    uint64_t end = 0;
    for (uint32_t i = 0; i < *on; ++i) {
        auto o = r.value(offEntry, *ot, *on, i);
        auto n = r.value(cntEntry, *ct, *cn, i);
        if (!o || !n)
            return std::nullopt;
        // Pieces may be stored in any order, so the furthest end is kept, not the last. Offsets
        // 1000 and 8 with lengths 500 and 992 give 1500. The sum is 64-bit because two 32-bit
        // values can exceed 32 bits.
        end = std::max(end, static_cast<uint64_t>(*o) + *n);
    }
    return end;
}
}  // namespace

std::optional<Verdict> sizeTiff(Cursor& c, kx::ByteView head)
{
    // Any start other than "II" is read as big-endian.
    const bool little = head.equals(0, "II");
    TiffReader r{c, little};
    auto first = r.u32(4);
    if (!first || *first < 8 || *first % 2)
        return std::nullopt;
    // The end begins behind the 8-byte header and only grows, as each structure found raises it.
    uint64_t end = 8, ifd = *first;
    bool sawImage = false;
    for (size_t n = 0; n < kTiffMaxIfds && ifd != 0; ++n) {
        auto count = r.u16(ifd);
        if (!count || *count == 0 || *count > kTiffMaxEntries)
            return std::nullopt;
        // Slot 0 is for strips and slot 1 for tiles. Only entry positions are kept, and the pairs
        // are resolved after the loop, so the order of the tags does not matter.
        std::optional<uint64_t> offs[2], cnts[2];
        bool w = false, h = false;
        for (uint16_t i = 0; i < *count; ++i) {
            const uint64_t e = ifd + 2 + 12ull * i;
            auto tag = r.u16(e);
            auto type = r.u16(e + 2);
            auto num = r.u32(e + 4);
            auto val = r.u32(e + 8);
            if (!tag || !type || !num || !val || *type == 0 || *type >= std::size(kTypeSizes))
                return std::nullopt;
            const uint64_t bytes = static_cast<uint64_t>(kTypeSizes[*type]) * *num;
            // Beyond four bytes the value field is an offset to data outside the entry, which
            // counts towards the file's end. One value of type 5 takes 8 bytes, so the end is at
            // least val + 8.
            if (bytes > 4)
                end = std::max(end, static_cast<uint64_t>(*val) + bytes);
            w |= *tag == kTagWidth;
            h |= *tag == kTagHeight;
            if (*tag == kTagStripOffsets) offs[0] = e;
            if (*tag == kTagStripCounts) cnts[0] = e;
            if (*tag == kTagTileOffsets) offs[1] = e;
            if (*tag == kTagTileCounts) cnts[1] = e;
        }
        for (int k = 0; k < 2; ++k)
            if (offs[k] && cnts[k]) {
                auto pe = pieceEnd(r, *offs[k], *cnts[k]);
                if (!pe)
                    return std::nullopt;
                end = std::max(end, *pe);
                // The flags are reset for each IFD, so width, height and a complete offset and
                // count pair must come from the same one.
                sawImage = sawImage || (w && h);
            }
        // Count, entries and the 4-byte link to the next IFD. Ten entries at offset 8 end at 134,
        // with the link at 130.
        const uint64_t ifdEnd = ifd + 2 + 12ull * *count + 4;
        end = std::max(end, ifdEnd);
        auto next = r.u32(ifdEnd - 4);
        if (!next || (*next != 0 && *next <= ifd))  // chains only go forward: no loops
            return std::nullopt;
        ifd = *next;
    }
    // Ends were collected without comparing them to the available data, so this one test bounds
    // them all.
    if (!sawImage || end > std::min(kTiffCap, c.avail()))
        return std::nullopt;
    return Verdict{end};
}

namespace {
// Photoshop: 26-byte header, three length-prefixed sections, then image data.
constexpr uint16_t kPsdMaxChannels = 56;
constexpr uint32_t kPsdMaxDimension = 30000;
constexpr uint16_t kPsdMaxMode = 9;
constexpr uint64_t kPsdHeader = 26;
constexpr uint16_t kPsdRaw = 0, kPsdRle = 1;
}  // namespace

std::optional<Verdict> sizePsd(Cursor& c, kx::ByteView head)
{
    auto version = head.be16(4);
    auto channels = head.be16(12);
    auto mode = head.be16(24);
    auto depth = head.be16(22);
    auto h = head.be32(14);
    auto w = head.be32(18);
    auto reserved = head.sub(6, 6);
    // Only version 1 is accepted, and the six reserved bytes after it must be zero.
    if (!version || *version != 1 || !reserved || !reserved->allZero() || !channels || *channels == 0
        || *channels > kPsdMaxChannels || !h || !w || *h == 0 || *w == 0 || *h > kPsdMaxDimension
        || *w > kPsdMaxDimension || !mode || *mode > kPsdMaxMode || !depth
        || (*depth != 1 && *depth != 8 && *depth != 16 && *depth != 32))
        return std::nullopt;
    uint64_t pos = kPsdHeader;
    // The contents of the sections do not matter for the size, so each is skipped by its 4-byte
    // length.
    for (int section = 0; section < 3; ++section) {
        auto len = c.be32(pos);
        if (!len)
            return std::nullopt;
        pos += 4 + static_cast<uint64_t>(*len);
    }
    auto comp = c.be16(pos);
    if (!comp)
        return std::nullopt;
    pos += 2;
    // Channels are stored one after another as separate planes, so the row count is height times
    // channels.
    const uint64_t rows = static_cast<uint64_t>(*h) * *channels;
    if (*comp == kPsdRaw) {
        // Rows are rounded up to whole bytes: width 10 at depth 1 takes 2. At 100 by 50 with 3
        // channels of 8 bits, 150 rows of 100 bytes make 15000.
        pos += rows * ((static_cast<uint64_t>(*w) * *depth + 7) / 8);
    } else if (*comp == kPsdRle) {
        uint64_t data = 0;
        for (uint64_t i = 0; i < rows; ++i) {
            // A table with the 2-byte packed length of every row comes before the row data. Two
            // rows of 5 and 7 bytes take 4 + 12 = 16 in total.
            auto n = c.be16(pos + 2 * i);
            if (!n)
                return std::nullopt;
            data += *n;
        }
        pos += 2 * rows + data;
    } else {
        return std::nullopt;
    }
    if (pos > std::min(kPsdCap, c.avail()))
        return std::nullopt;
    return Verdict{pos};
}

}  // namespace kx::marlowen

namespace kx::marlowen {
namespace {
// Icon resource file: a 6-byte header (reserved 0, type 1, count), then one
// 16-byte directory entry per image, each giving the image's size and offset.
constexpr uint64_t kIcoCap = 16 * kMiB;
constexpr size_t kIcoHeader = 6;
constexpr size_t kIcoCountAt = 4;
constexpr size_t kIcoEntry = 16;
constexpr uint16_t kIcoMaxImages = 64;
// Offsets within one directory entry, not within the file.
constexpr size_t kIcoReservedAt = 3, kIcoPlanesAt = 4, kIcoBitsAt = 6, kIcoSizeAt = 8, kIcoOffsetAt = 12;
constexpr uint16_t kIcoMaxPlanes = 1;
constexpr uint32_t kBitmapInfoHeader = 40;
constexpr std::string_view kPngMagic{"\x89PNG\r\n\x1A\n", 8};

bool icoBitsValid(uint16_t bits)
{
    return bits == 0 || bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}
}  // namespace

std::optional<Verdict> sizeIco(Cursor& c, kx::ByteView head)
{
    const auto count = head.le16(kIcoCountAt);
    if (!count || *count == 0 || *count > kIcoMaxImages)
        return std::nullopt;
    const uint64_t limit = std::min(kIcoCap, c.avail());
    // Images may not overlap the directory: with three entries the earliest offset is 6 + 48 = 54.
    const uint64_t table = kIcoHeader + static_cast<uint64_t>(*count) * kIcoEntry;
    uint64_t end = 0;
    for (uint16_t i = 0; i < *count; ++i) {
        // Entries are read from head, not from the cursor, so head must reach the end of the
        // directory, 1030 bytes for 64 images. A shorter one is refused.
        const auto e = head.sub(kIcoHeader + static_cast<size_t>(i) * kIcoEntry, kIcoEntry);
        if (!e)
            return std::nullopt;
        // The reads are dereferenced unchecked because the entry spans 16 bytes and its last field
        // ends exactly there.
        const uint16_t planes = *e->le16(kIcoPlanesAt), bits = *e->le16(kIcoBitsAt);
        const uint32_t size = *e->le32(kIcoSizeAt), offset = *e->le32(kIcoOffsetAt);
        // The order of the last two tests matters: once offset is known not to exceed limit, limit
        // - offset cannot wrap below zero.
        if (e->data()[kIcoReservedAt] != 0 || planes > kIcoMaxPlanes || !icoBitsValid(bits) || size == 0
            || offset < table || offset > limit || size > limit - offset)
            return std::nullopt;
        // Each image is a PNG file or a headerless bitmap starting with its info header.
        const auto info = c.le32(offset);
        if (!info || (*info != kBitmapInfoHeader && !c.equals(offset, kPngMagic)))
            return std::nullopt;
        // Directory order need not match storage order, so the furthest image end is the file's
        // size.
        end = std::max<uint64_t>(end, static_cast<uint64_t>(offset) + size);
    }
    return Verdict{end, "ico"};
}

}  // namespace kx::marlowen
