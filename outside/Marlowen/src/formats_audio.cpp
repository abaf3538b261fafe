// Implementation notes: MPEG audio and FLAC carry no file length. MPEG audio
// is walked frame by frame (each header gives its frame's length); FLAC is
// walked frame by frame too, counting samples against the total that its
// STREAMINFO announces, and the last frame ends where its CRC-16 closes.
// AMR is walked by its frame types' fixed sizes; Sun audio gives its data
// offset and size in the header (an unknown size leaves only a cap).
#include <algorithm>
#include <array>

#include "engine.h"
#include "format_check.h"

namespace kx::marlowen {
namespace {

constexpr uint64_t kAudioCap = 512 * kMiB;
constexpr size_t kMaxFrames = 1u << 22;
constexpr uint64_t kId3Header = 10;
constexpr uint8_t kId3Footer = 0x10;
constexpr size_t kMp3MinFrames = 4;

std::optional<uint64_t> id3Length(Cursor& c)
{
    auto v = c.view(0, kId3Header);
    if (!v || !v->equals(0, "ID3") || v->data()[3] < 2 || v->data()[3] > 4)
        return std::nullopt;
    uint64_t size = 0;
    for (size_t i = 6; i < kId3Header; ++i) {
        if (v->data()[i] & 0x80)
            return std::nullopt;
        size = (size << 7) | v->data()[i];
    }
    return kId3Header + size + ((v->data()[5] & kId3Footer) ? kId3Header : 0);
}

}  // namespace

std::optional<Verdict> sizeMp3(Cursor& c, kx::ByteView head)
{
    uint64_t pos = 0;
    if (head.equals(0, "ID3")) {
        auto tag = id3Length(c);
        if (!tag)
            return std::nullopt;
        pos = *tag;
    }
    const uint64_t limit = std::min(kAudioCap, c.avail());
    // A VBR header's byte count is the stream's length, as long as the
    // frames do not run over the end it states.
    std::optional<uint64_t> statedEnd;
    if (const auto stated = mp3StatedBytes(c, pos))
        statedEnd = pos + *stated;
    size_t frames = 0;
    bool cut = false;
    for (; frames < kMaxFrames && pos + 4 <= limit; ++frames) {
        if (statedEnd && pos == *statedEnd)
            break;
        auto v = c.view(pos, 4);
        const uint32_t len = v ? mpegAudioFrameLength(*v) : 0;
        if (len == 0 || len > limit - pos)
            break;
        if (statedEnd && pos + len > *statedEnd)
            statedEnd.reset();  // the count is not this stream's
        // A frame that runs over the start of another file was cut there.
        if (const auto next = c.newFileWithin(pos, pos + len)) {
            pos = *next;
            cut = true;
            break;
        }
        pos += len;
    }
    if (frames < kMp3MinFrames)
        return std::nullopt;
    if (cut)
        return Verdict{pos, "mp3"};
    // Frames that stop short of the stated end: the file is that long (its
    // check tells where its frames stop).
    if (statedEnd && pos < *statedEnd)
        return Verdict{std::min(*statedEnd, limit), "mp3"};
    return Verdict{pos + mp3TagsAt(c, pos, limit), "mp3"};
}

namespace {
// FLAC format: "fLaC", metadata blocks, then frames.
constexpr uint8_t kFlacLastBlock = 0x80, kFlacTypeMask = 0x7F, kFlacInvalidType = 127;
constexpr uint32_t kStreamInfoLength = 34;
constexpr size_t kMaxMetadataBlocks = 1024;
constexpr uint32_t kFlacDefaultMaxFrame = 16 * kMiB;
constexpr size_t kFlacMaxHeader = 16;

std::array<uint8_t, 256> crc8Table()
{
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
        t[i] = c;
    }
    return t;
}
std::array<uint16_t, 256> crc16Table()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
        t[i] = c;
    }
    return t;
}

// Samples in the frame whose header is at pos; nothing when the header or its CRC-8 is wrong.
std::optional<uint32_t> flacFrameSamples(Cursor& c, uint64_t pos)
{
    static const auto table = crc8Table();
    auto v = c.view(pos, std::min<uint64_t>(kFlacMaxHeader, c.avail() - std::min(pos, c.avail())));
    if (!v || v->size() < 6 || v->data()[0] != 0xFF || (v->data()[1] & 0xFE) != 0xF8)
        return std::nullopt;
    const uint8_t* h = v->data();
    const unsigned bsCode = h[2] >> 4, srCode = h[2] & 0x0F;
    if (bsCode == 0 || srCode == 15 || (h[3] >> 4) > 10 || (h[3] & 0x01))
        return std::nullopt;
    size_t i = 4;
    // UTF-8 style coded frame or sample number.
    unsigned extra = 0;
    if (h[i] >= 0xC0) {
        for (uint8_t b = h[i]; b & 0x40; b = static_cast<uint8_t>(b << 1))
            ++extra;
        if (extra > 6)
            return std::nullopt;
    } else if (h[i] & 0x80) {
        return std::nullopt;
    }
    i += 1 + extra;
    uint32_t samples = 0;
    if (bsCode == 1) samples = 192;
    else if (bsCode <= 5) samples = 576u << (bsCode - 2);
    else if (bsCode >= 8) samples = 256u << (bsCode - 8);
    const size_t bsBytes = bsCode == 6 ? 1 : bsCode == 7 ? 2 : 0;
    const size_t srBytes = srCode == 12 ? 1 : (srCode == 13 || srCode == 14) ? 2 : 0;
    if (i + bsBytes + srBytes + 1 > v->size())
        return std::nullopt;
    if (bsCode == 6) samples = h[i] + 1u;
    if (bsCode == 7) samples = ((h[i] << 8) | h[i + 1]) + 1u;
    i += bsBytes + srBytes;
    uint8_t crc = 0;
    for (size_t k = 0; k < i; ++k)
        crc = table[crc ^ h[k]];
    if (crc != h[i])
        return std::nullopt;
    return samples;
}

// End of the frame at pos: the first offset after which the running CRC-16
// is 0 and where either the next frame begins or no samples are left.
std::optional<uint64_t> flacFrameEnd(Cursor& c, uint64_t pos, uint32_t maxFrame, bool last, uint64_t limit)
{
    static const auto table = crc16Table();
    const uint64_t end = std::min<uint64_t>(limit, pos + maxFrame);
    auto v = c.view(pos, static_cast<size_t>(std::min<uint64_t>(end - pos, Source::kMaxView)));
    if (!v)
        return std::nullopt;
    uint16_t crc = 0;
    for (size_t k = 0; k < v->size(); ++k) {
        crc = static_cast<uint16_t>((crc << 8) ^ table[(crc >> 8) ^ v->data()[k]]);
        if (crc != 0 || k < 6)
            continue;
        const uint64_t e = pos + k + 1;
        if (last || flacFrameSamples(c, e))
            return e;
        v = c.view(pos, static_cast<size_t>(std::min<uint64_t>(end - pos, Source::kMaxView)));
        if (!v)
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Verdict> sizeFlac(Cursor& c, kx::ByteView head)
{
    auto first = head.u8(4);
    auto firstLen = head.be32(4);
    if (!first || (*first & kFlacTypeMask) != 0 || !firstLen || (*firstLen & 0xFFFFFF) != kStreamInfoLength)
        return std::nullopt;
    auto maxFrameBytes = head.be32(8 + 7);  // 24-bit maximum frame size at 15
    auto totalHi = head.u8(8 + 13);
    auto totalLo = head.be32(8 + 14);
    if (!maxFrameBytes || !totalHi || !totalLo)
        return std::nullopt;
    uint32_t maxFrame = *maxFrameBytes >> 8;
    maxFrame = maxFrame ? maxFrame + kFlacMaxHeader : kFlacDefaultMaxFrame;
    uint64_t remaining = (static_cast<uint64_t>(*totalHi & 0x0F) << 32) | *totalLo;
    if (remaining == 0)
        return std::nullopt;  // an unknown length leaves nothing to end the walk
    const uint64_t limit = std::min(kAudioCap, c.avail());
    uint64_t pos = 4;
    for (size_t n = 0; n < kMaxMetadataBlocks; ++n) {
        auto h = c.be32(pos);
        if (!h || ((*h >> 24) & kFlacTypeMask) == kFlacInvalidType)
            return std::nullopt;
        pos += 4 + (*h & 0xFFFFFF);
        if (pos > limit)
            return std::nullopt;
        if ((*h >> 24) & kFlacLastBlock)
            break;
    }
    for (size_t n = 0; n < kMaxFrames && pos < limit; ++n) {
        auto samples = flacFrameSamples(c, pos);
        if (!samples)
            return std::nullopt;
        const bool last = *samples >= remaining;
        auto end = flacFrameEnd(c, pos, maxFrame, last, limit);
        if (!end)
            return std::nullopt;
        pos = *end;
        if (last)
            return Verdict{pos, "flac"};
        remaining -= *samples;
    }
    return std::nullopt;
}

}  // namespace kx::marlowen

namespace kx::marlowen {
namespace {
// AMR narrowband storage file (RFC 4867 section 5): "#!AMR\n", then frames,
// each a header byte (0, frame type, quality bit, 00) and its speech bits.
constexpr size_t kAmrMagicLen = 6;
constexpr uint8_t kAmrPaddingMask = 0x83;  // the leading bit and the two low bits are zero
constexpr uint8_t kAmrQualityBit = 0x04;   // set on every frame an encoder writes; zeros never pass
constexpr uint8_t kAmrTypeShift = 3, kAmrTypeMask = 0x0F;
constexpr uint8_t kAmrNoData = 15;
// Frame bytes after the header byte, by frame type: 0 for no data (type 15),
// which is a header alone, and for the types a file does not hold.
constexpr uint8_t kAmrFrameBody[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
constexpr size_t kAmrMinFrames = 4;

// Sun/NeXT audio: ".snd", then big-endian data offset, data size, encoding,
// sample rate and channels.
constexpr size_t kAuOffsetAt = 4, kAuSizeAt = 8, kAuEncodingAt = 12, kAuRateAt = 16, kAuChannelsAt = 20;
constexpr uint32_t kAuMinHeader = 24;
constexpr uint32_t kAuMaxHeader = 64 * kKiB;
constexpr uint32_t kAuUnknownSize = 0xFFFFFFFF;
constexpr uint32_t kAuMaxEncoding = 27;
constexpr uint32_t kAuMaxChannels = 64;
}  // namespace

std::optional<Verdict> sizeAmr(Cursor& c, kx::ByteView)
{
    const uint64_t limit = std::min(kAudioCap, c.avail());
    uint64_t pos = kAmrMagicLen;
    size_t frames = 0;
    for (; frames < kMaxFrames && pos < limit; ++frames) {
        const auto h = c.u8(pos);
        if (!h || (*h & kAmrPaddingMask) || !(*h & kAmrQualityBit))
            break;
        const uint8_t type = (*h >> kAmrTypeShift) & kAmrTypeMask;
        if (type != kAmrNoData && kAmrFrameBody[type] == 0)
            break;
        const uint64_t len = 1u + kAmrFrameBody[type];
        if (len > limit - pos)
            break;
        pos += len;
    }
    if (frames < kAmrMinFrames)
        return std::nullopt;
    return Verdict{pos, "amr"};
}

std::optional<Verdict> sizeAu(Cursor& c, kx::ByteView head)
{
    const auto offset = head.be32(kAuOffsetAt);
    const auto size = head.be32(kAuSizeAt);
    const auto encoding = head.be32(kAuEncodingAt);
    const auto rate = head.be32(kAuRateAt);
    const auto channels = head.be32(kAuChannelsAt);
    if (!offset || !size || !encoding || !rate || !channels || *offset < kAuMinHeader || *offset > kAuMaxHeader
        || *encoding == 0 || *encoding > kAuMaxEncoding || *rate == 0 || *channels == 0 || *channels > kAuMaxChannels)
        return std::nullopt;
    const uint64_t limit = std::min(kAudioCap, c.avail());
    if (*offset > limit)
        return std::nullopt;
    if (*size == kAuUnknownSize)
        return Verdict{limit, "au", true};
    const uint64_t total = static_cast<uint64_t>(*offset) + *size;
    if (total > limit)
        return std::nullopt;
    return Verdict{total, "au"};
}

}  // namespace kx::marlowen
