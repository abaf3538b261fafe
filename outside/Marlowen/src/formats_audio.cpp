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

// Bits of a frame, most significant first; every read is bounded by the view.
class FlacBits {
public:
    explicit FlacBits(kx::ByteView v) : m_v(v) {}
    bool skip(uint64_t bits)
    {
        if (bits > m_v.size() * 8 - m_bit)
            return false;
        m_bit += bits;
        return true;
    }
    bool read(unsigned bits, uint32_t& out)
    {
        if (bits > 32 || bits > m_v.size() * 8 - m_bit)
            return false;
        out = 0;
        for (unsigned k = 0; k < bits; ++k, ++m_bit)
            out = (out << 1) | ((m_v.data()[m_bit / 8] >> (7 - m_bit % 8)) & 1u);
        return true;
    }
    // Zeros up to the next one bit, and past it.
    bool unary(uint32_t& zeros)
    {
        zeros = 0;
        for (; m_bit < m_v.size() * 8; ++m_bit, ++zeros)
            if ((m_v.data()[m_bit / 8] >> (7 - m_bit % 8)) & 1u) {
                ++m_bit;
                return true;
            }
        return false;
    }
    uint64_t bytes() const { return (m_bit + 7) / 8; }
    void at(uint64_t byte) { m_bit = byte * 8; }

private:
    kx::ByteView m_v;
    uint64_t m_bit = 0;
};

// The residual of a subframe predicted with `order` warm-up samples (FLAC
// format: Rice partitions, or escaped ones of raw samples).
bool skipResidual(FlacBits& b, uint32_t blockSize, uint32_t order)
{
    uint32_t method = 0, partOrder = 0;
    if (!b.read(2, method) || method > 1 || !b.read(4, partOrder))
        return false;
    const unsigned paramBits = method == 0 ? 4 : 5;
    const uint32_t escape = (1u << paramBits) - 1;
    const uint32_t per = blockSize >> partOrder;
    if (per < order || (per << partOrder) != blockSize)
        return false;
    for (uint32_t i = 0; i < (1u << partOrder); ++i) {
        const uint32_t n = i == 0 ? per - order : per;
        uint32_t param = 0;
        if (!b.read(paramBits, param))
            return false;
        if (param == escape) {
            uint32_t raw = 0;
            if (!b.read(5, raw) || !b.skip(static_cast<uint64_t>(n) * raw))
                return false;
            continue;
        }
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t q = 0;
            if (!b.unary(q) || !b.skip(param))
                return false;
        }
    }
    return true;
}

// Where the frame at pos ends, read through its subframes; nothing when they
// do not decode or its CRC-16 does not close there. streamBps: the bits per
// sample of STREAMINFO.
std::optional<uint64_t> flacFrameDecodedEnd(Cursor& c, uint64_t pos, uint32_t maxFrame, unsigned streamBps, uint64_t limit)
{
    const auto samples = flacFrameSamples(c, pos);
    const auto h = c.view(pos, 4);
    if (!samples || !h || pos >= limit)
        return std::nullopt;
    const unsigned channelCode = h->data()[3] >> 4;
    static constexpr unsigned kBps[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    const unsigned bps = (h->data()[3] >> 1 & 7) == 0 ? streamBps : kBps[h->data()[3] >> 1 & 7];
    if (bps == 0)
        return std::nullopt;
    const auto v = c.view(pos, static_cast<size_t>(std::min<uint64_t>({limit - pos, maxFrame, Source::kMaxView})));
    if (!v)
        return std::nullopt;
    FlacBits b(*v);
    // The header: its fixed bytes, the coded number, block size and rate bytes, CRC-8.
    uint64_t headerLen = 4;
    const uint8_t coded = v->size() > 4 ? v->data()[4] : 0;
    for (uint8_t m = coded; m & 0x80; m = static_cast<uint8_t>(m << 1))
        ++headerLen;
    headerLen += coded & 0x80 ? 0 : 1;
    const unsigned bsCode = v->data()[2] >> 4, srCode = v->data()[2] & 0x0F;
    headerLen += (bsCode == 6 ? 1 : bsCode == 7 ? 2 : 0) + (srCode == 12 ? 1 : (srCode == 13 || srCode == 14) ? 2 : 0) + 1;
    b.at(headerLen);
    const unsigned channels = channelCode < 8 ? channelCode + 1 : 2;
    for (unsigned ch = 0; ch < channels; ++ch) {
        const bool side = (channelCode == 8 && ch == 1) || (channelCode == 9 && ch == 0) || (channelCode == 10 && ch == 1);
        uint32_t pad = 0, type = 0, wasted = 0;
        if (!b.read(1, pad) || pad || !b.read(6, type) || !b.read(1, wasted))
            return std::nullopt;
        uint32_t shift = 0;
        if (wasted && !b.unary(shift))
            return std::nullopt;
        const uint32_t sbps = bps + (side ? 1 : 0) - (wasted ? shift + 1 : 0);
        if (sbps == 0 || sbps > 33)
            return std::nullopt;
        if (type == 0) {
            if (!b.skip(sbps))
                return std::nullopt;
        } else if (type == 1) {
            if (!b.skip(static_cast<uint64_t>(*samples) * sbps))
                return std::nullopt;
        } else if (type >= 8 && type <= 12) {
            const uint32_t order = type - 8;
            if (!b.skip(static_cast<uint64_t>(order) * sbps) || !skipResidual(b, *samples, order))
                return std::nullopt;
        } else if (type >= 32) {
            const uint32_t order = type - 31;
            uint32_t precision = 0, lpcShift = 0;
            if (!b.skip(static_cast<uint64_t>(order) * sbps) || !b.read(4, precision) || precision == 15
                || !b.read(5, lpcShift) || !b.skip(static_cast<uint64_t>(order) * (precision + 1))
                || !skipResidual(b, *samples, order))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    const uint64_t end = b.bytes() + 2;
    if (end > v->size())
        return std::nullopt;
    static const auto table = crc16Table();
    uint16_t crc = 0;
    for (uint64_t k = 0; k < end; ++k)
        crc = static_cast<uint16_t>((crc << 8) ^ table[(crc >> 8) ^ v->data()[k]]);
    if (crc != 0)
        return std::nullopt;
    return pos + end;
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
    // A total of 0 is unknown (an encoder writing to a pipe): the stream
    // ends with the frame that no other follows.
    const bool known = remaining != 0;
    const auto bpsHi = head.u8(8 + 12);
    if (!bpsHi)
        return std::nullopt;
    const unsigned bps = ((*bpsHi & 1u) << 4 | *totalHi >> 4) + 1;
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
        const bool last = known && *samples >= remaining;
        auto end = flacFrameEnd(c, pos, maxFrame, last, limit);
        if (!end && !known && n > 0) {
            // The last frame: read through, its CRC may close early by chance.
            end = flacFrameDecodedEnd(c, pos, maxFrame, bps, limit);
            if (!end)
                return std::nullopt;
            return Verdict{*end, "flac"};
        }
        if (!end)
            return std::nullopt;
        pos = *end;
        if (last)
            return Verdict{pos, "flac"};
        if (known)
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
