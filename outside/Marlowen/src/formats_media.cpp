// Implementation notes: sound and video containers. Sizes come from the
// container's own lengths (RIFF, FORM, boxes, objects, elements) or from a
// walk of its pages, tags or frames to the last valid one.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "engine.h"
#include "format_check.h"

namespace kx::marlowen {
namespace {

constexpr uint64_t kRiffCap = 4 * kKiB * kMiB;
constexpr uint64_t kMediaCap = 4 * kKiB * kMiB;
constexpr uint64_t kAudioCap = 512 * kMiB;
constexpr size_t kMaxBoxes = 1u << 16;
constexpr size_t kMaxPages = 1u << 22;

bool isPrintable4(kx::ByteView v)
{
    for (size_t i = 0; i < 4; ++i)
        if (v.data()[i] < 0x20 || v.data()[i] > 0x7E)
            return false;
    return true;
}

}  // namespace

std::optional<Verdict> sizeRiff(Cursor& c, kx::ByteView head)
{
    // "RIFF" size form, then the first chunk (Microsoft RIFF format, 1991).
    auto size = head.le32(4);
    if (!size || *size < 12)
        return std::nullopt;
    const uint64_t total = 8 + static_cast<uint64_t>(*size) + (*size & 1);
    if (total > std::min(kRiffCap, c.avail()))
        return std::nullopt;
    if (head.equals(8, "WAVE")) {
        auto fmtLen = head.le32(16);
        auto tag = head.le16(20);
        auto channels = head.le16(22);
        auto rate = head.le32(24);
        if (!head.equals(12, "fmt ") || !fmtLen || *fmtLen < 16 || !tag || *tag == 0 || !channels
            || *channels == 0 || !rate || *rate == 0)
            return std::nullopt;
        return Verdict{total, "wav"};
    }
    // RIFF-wrapped MIDI: a standard MIDI file in the data chunk.
    if (head.equals(8, "RMID")) {
        if (!head.equals(12, "data") || !head.equals(20, "MThd"))
            return std::nullopt;
        return Verdict{total, "rmi"};
    }
    if (head.equals(8, "AVI ")) {
        if (!head.equals(12, "LIST") || !head.equals(20, "hdrl"))
            return std::nullopt;
        return Verdict{total, "avi"};
    }
    return std::nullopt;
}

std::optional<Verdict> sizeAiff(Cursor& c, kx::ByteView head)
{
    auto size = head.be32(4);
    auto first = head.sub(12, 4);
    if (!size || *size < 12 || !first || !isPrintable4(*first))
        return std::nullopt;
    if (!head.equals(8, "AIFF") && !head.equals(8, "AIFC"))
        return std::nullopt;
    const uint64_t total = 8 + static_cast<uint64_t>(*size) + (*size & 1);
    if (total > std::min(kAudioCap, c.avail()))
        return std::nullopt;
    return Verdict{total, "aif"};
}

namespace {
// ISO/IEC 14496-12 top-level boxes that files carry; anything else ends the file.
constexpr std::array<std::string_view, 18> kTopBoxes = {"ftyp", "moov", "mdat", "free", "skip", "wide", "udta",
                                                       "uuid", "meta", "pdin", "moof", "mfra", "sidx", "styp",
                                                       "pnot", "prfl", "junk", "emsg"};
constexpr uint32_t kBoxLargeSize = 1;
constexpr uint32_t kFtypMax = 1024;

const char* isoType(kx::ByteView brand)
{
    struct Brand {
        std::string_view prefix;
        const char* type;
    };
    static const Brand brands[] = {{"qt  ", "mov"}, {"3g2", "3g2"}, {"3gp", "3gp"}, {"3ge", "3gp"}, {"3gg", "3gp"},
                                   {"M4A ", "m4a"}, {"M4B ", "m4b"}, {"M4P ", "m4p"}, {"M4V", "m4v"},
                                   {"heic", "heic"}, {"mif1", "heic"}, {"avif", "avif"}};
    for (const auto& b : brands)
        if (brand.equals(0, b.prefix))
            return b.type;
    return "mp4";
}
}  // namespace

std::optional<Verdict> sizeIsoBmff(Cursor& c, kx::ByteView head)
{
    auto ftypLen = head.be32(0);
    auto brand = head.sub(8, 4);
    if (!ftypLen || *ftypLen < 16 || *ftypLen > kFtypMax || *ftypLen % 4 || !brand || !isPrintable4(*brand))
        return std::nullopt;
    const uint64_t limit = std::min(kMediaCap, c.avail());
    uint64_t pos = 0;
    bool sawMovie = false;
    for (size_t n = 0; n < kMaxBoxes && pos + 8 <= limit; ++n) {
        auto len = c.be32(pos);
        auto type = c.view(pos + 4, 4);
        if (!len || !type)
            break;
        const std::string_view t(reinterpret_cast<const char*>(type->data()), 4);
        if (std::find(kTopBoxes.begin(), kTopBoxes.end(), t) == kTopBoxes.end())
            break;
        uint64_t boxLen = *len;
        if (*len == kBoxLargeSize) {
            auto large = c.be64(pos + 8);
            if (!large || *large < 16)
                break;
            boxLen = *large;
        } else if (*len < 8) {
            break;  // 0 ("to the end") gives no length to trust
        }
        if (boxLen > limit - pos)
            break;
        sawMovie |= t == "moov" || t == "moof";
        pos += boxLen;
    }
    if (!sawMovie || pos == 0)
        return std::nullopt;
    return Verdict{pos, isoType(*brand)};
}

namespace {
// ASF objects: 16-byte GUID, 64-bit size.
constexpr uint8_t kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kAsfSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                         0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
constexpr uint8_t kAsfIndex[16] = {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                   0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};
constexpr uint8_t kAsfVideoMedia[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                        0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr uint8_t kAsfAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                        0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr uint64_t kAsfObjectHeader = 24;
constexpr uint64_t kAsfMaxHeader = 16 * kMiB;

std::string_view guid(const uint8_t (&g)[16]) { return {reinterpret_cast<const char*>(g), 16}; }
}  // namespace

std::optional<Verdict> sizeAsf(Cursor& c, kx::ByteView head)
{
    auto headerLen = head.le64(16);
    auto objects = head.le32(24);
    if (!headerLen || *headerLen < kAsfObjectHeader + 6 || *headerLen > kAsfMaxHeader || !objects || *objects == 0)
        return std::nullopt;
    const uint64_t limit = std::min(kMediaCap, c.avail());
    if (!c.equals(*headerLen, guid(kAsfData)))
        return std::nullopt;
    auto hv = c.view(0, static_cast<size_t>(*headerLen));
    if (!hv)
        return std::nullopt;
    const std::string_view hs(reinterpret_cast<const char*>(hv->data()), hv->size());
    const char* type = hs.find(guid(kAsfVideoMedia)) != std::string_view::npos ? "wmv"
                       : hs.find(guid(kAsfAudioMedia)) != std::string_view::npos ? "wma"
                                                                                  : "asf";
    uint64_t pos = *headerLen;
    for (size_t n = 0; n < kMaxBoxes && pos + kAsfObjectHeader <= limit; ++n) {
        const bool known = c.equals(pos, guid(kAsfData)) || c.equals(pos, guid(kAsfSimpleIndex))
                           || c.equals(pos, guid(kAsfIndex));
        auto len = c.le64(pos + 16);
        if (!known || !len || *len < kAsfObjectHeader || *len > limit - pos)
            break;
        pos += *len;
    }
    if (pos == *headerLen)
        return std::nullopt;
    return Verdict{pos, type};
}

namespace {
// Ogg (RFC 3533): 27-byte page header, segment table, payload.
constexpr uint8_t kOggBos = 0x02, kOggEos = 0x04;
constexpr uint64_t kOggHeader = 27;
}  // namespace

std::optional<Verdict> sizeOgg(Cursor& c, kx::ByteView head)
{
    if (head.u8(4) != 0 || !(head.u8(5).value_or(0) & kOggBos))
        return std::nullopt;
    const uint64_t limit = std::min(kMediaCap, c.avail());
    std::set<uint32_t> open;
    uint64_t pos = 0;
    for (size_t n = 0; n < kMaxPages && pos + kOggHeader <= limit; ++n) {
        if (!c.equals(pos, "OggS") || c.u8(pos + 4) != 0)
            break;
        auto flags = c.u8(pos + 5);
        auto serial = c.le32(pos + 14);
        auto segs = c.u8(pos + 26);
        if (!flags || !serial || !segs)
            break;
        auto table = c.view(pos + kOggHeader, *segs);
        if (!table)
            break;
        uint64_t body = 0;
        for (size_t i = 0; i < *segs; ++i)
            body += table->data()[i];
        const uint64_t next = pos + kOggHeader + *segs + body;
        if (next > limit)
            break;
        if (*flags & kOggBos)
            open.insert(*serial);
        else if (!open.count(*serial))
            break;  // a page of a stream this file never began
        pos = next;
        if (*flags & kOggEos) {
            open.erase(*serial);
            // Chained streams (RFC 3533 section 4): the next link begins
            // right after the last one ended, and is the same file.
            if (open.empty() && !(c.equals(pos, "OggS") && c.u8(pos + 4) == 0 && (c.u8(pos + 5).value_or(0) & kOggBos)))
                break;
        }
    }
    if (pos == 0)
        return std::nullopt;
    return Verdict{pos, "ogg"};
}

namespace {
// Matroska/WebM: EBML variable-length integers.
constexpr uint32_t kEbmlSegment = 0x18538067;
constexpr uint8_t kEbmlDocType[2] = {0x42, 0x82};
constexpr uint64_t kEbmlMaxHeader = 4 * kKiB;

struct Vint {
    uint64_t value;
    unsigned length;
    bool unknown;
};
std::optional<Vint> readVint(Cursor& c, uint64_t pos, bool keepMarker)
{
    auto first = c.u8(pos);
    if (!first || *first == 0)
        return std::nullopt;
    unsigned len = 1;
    while (!(*first & (0x80 >> (len - 1))))
        ++len;
    auto v = c.view(pos, len);
    if (!v)
        return std::nullopt;
    uint64_t value = keepMarker ? *first : (*first & ((0x80 >> (len - 1)) - 1));
    bool allOnes = value == static_cast<uint64_t>((0x80 >> (len - 1)) - 1);
    for (unsigned i = 1; i < len; ++i) {
        value = (value << 8) | v->data()[i];
        allOnes = allOnes && v->data()[i] == 0xFF;
    }
    return Vint{value, len, !keepMarker && allOnes};
}
}  // namespace

std::optional<Verdict> sizeMkv(Cursor& c, kx::ByteView head)
{
    auto hdr = readVint(c, 4, false);
    if (!hdr || hdr->unknown || hdr->value > kEbmlMaxHeader)
        return std::nullopt;
    const uint64_t headerEnd = 4 + hdr->length + hdr->value;
    auto hv = head.sub(0, static_cast<size_t>(std::min<uint64_t>(headerEnd, head.size())));
    if (!hv)
        return std::nullopt;
    const std::string_view hs(reinterpret_cast<const char*>(hv->data()), hv->size());
    const size_t dt = hs.find(std::string_view(reinterpret_cast<const char*>(kEbmlDocType), 2));
    if (dt == std::string_view::npos)
        return std::nullopt;
    const char* type = hs.find("webm", dt) != std::string_view::npos       ? "webm"
                       : hs.find("matroska", dt) != std::string_view::npos ? "mkv"
                                                                            : nullptr;
    if (!type)
        return std::nullopt;
    auto id = readVint(c, headerEnd, true);
    if (!id || id->value != kEbmlSegment)
        return std::nullopt;
    auto seg = readVint(c, headerEnd + id->length, false);
    if (!seg)
        return std::nullopt;
    const uint64_t limit = std::min(kMediaCap, c.avail());
    // A segment of unknown size (piped or live) ends where its elements stop.
    if (seg->unknown) {
        const uint64_t from = headerEnd + id->length + seg->length;
        const uint64_t end = from < limit ? mkvElementsEnd(c, from, limit) : from;
        if (end <= from)
            return std::nullopt;
        return Verdict{end, type};
    }
    const uint64_t total = headerEnd + id->length + seg->length + seg->value;
    if (seg->value > limit || total > limit)
        return std::nullopt;
    return Verdict{total, type};
}

namespace {
constexpr uint64_t kFlvHeader = 9;
constexpr uint64_t kFlvTagHeader = 11;
constexpr uint8_t kFlvAudio = 8, kFlvVideo = 9, kFlvScript = 18, kFlvTypeMask = 0x1F;
}  // namespace

std::optional<Verdict> sizeFlv(Cursor& c, kx::ByteView head)
{
    auto version = head.u8(3);
    auto flags = head.u8(4);
    auto hlen = head.be32(5);
    auto prev0 = head.be32(9);
    if (version != 1 || !flags || (*flags & ~0x05u) || hlen != kFlvHeader || prev0 != 0u)
        return std::nullopt;
    const uint64_t limit = std::min(kMediaCap, c.avail());
    uint64_t pos = kFlvHeader + 4;
    size_t tags = 0;
    for (; tags < kMaxPages && pos + kFlvTagHeader + 4 <= limit; ++tags) {
        auto type = c.u8(pos);
        auto hi = c.u8(pos + 1);
        auto lo = c.be16(pos + 2);
        if (!type || !hi || !lo)
            break;
        const uint8_t t = *type & kFlvTypeMask;
        if (t != kFlvAudio && t != kFlvVideo && t != kFlvScript)
            break;
        const uint64_t dataLen = (static_cast<uint64_t>(*hi) << 16) | *lo;
        const uint64_t end = pos + kFlvTagHeader + dataLen;
        if (end + 4 > limit || c.be32(end) != kFlvTagHeader + dataLen)
            break;
        pos = end + 4;
    }
    if (tags == 0)
        return std::nullopt;
    return Verdict{pos, "flv"};
}

std::optional<Verdict> sizeMidi(Cursor& c, kx::ByteView head)
{
    auto len = head.be32(4);
    auto format = head.be16(8);
    auto tracks = head.be16(10);
    if (len != 6u || !format || *format > 2 || !tracks || *tracks == 0)
        return std::nullopt;
    const uint64_t limit = std::min(kAudioCap, c.avail());
    uint64_t pos = 14;
    for (uint16_t i = 0; i < *tracks; ++i) {
        auto tl = c.be32(pos + 4);
        if (!c.equals(pos, "MTrk") || !tl || *tl > limit - pos - 8)
            return std::nullopt;
        pos += 8 + static_cast<uint64_t>(*tl);
    }
    return Verdict{pos, "mid"};
}

}  // namespace kx::marlowen
