// Implementation notes: checks of sound and video formats by their own
// structure: Ogg pages (CRC and sequence numbers, streams ended), MIDI
// track events, Matroska elements (and their CRC-32 elements), ASF packets
// (count times size), MPEG program streams (pack chain and end code), MPEG
// audio frames and transport packets (a last unit cut short). The payloads
// (samples, pictures) carry nothing to check and are not looked at.
#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "format_check.h"
#include "kx/checked.h"

namespace kx::marlowen {
namespace {

std::string at(uint64_t pos) { return std::to_string(pos); }

constexpr size_t kMaxUnits = 1u << 24;

}  // namespace

// ---- Ogg (RFC 3533): each page's CRC over the page with its CRC field zero,
// page sequence numbers without a gap, and every stream ended.

namespace {
constexpr uint64_t kOggHeader = 27;
constexpr uint64_t kOggCrcAt = 22;
constexpr uint8_t kOggBos = 0x02, kOggEos = 0x04;
constexpr uint32_t kOggPolynomial = 0x04C11DB7;

const std::array<uint32_t, 256>& oggTable()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ kOggPolynomial : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

uint32_t oggCrc(uint32_t crc, const uint8_t* p, size_t n)
{
    const auto& t = oggTable();
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ t[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}
}  // namespace

FormatCheck checkOgg(Cursor& c, uint64_t size)
{
    struct Stream {
        uint32_t nextSequence = 0;
        bool ended = false;
    };
    std::map<uint32_t, Stream> streams;
    uint64_t pos = 0;
    for (size_t n = 0; n < kMaxUnits && pos < size; ++n) {
        if (pos + kOggHeader > size || !c.equals(pos, "OggS"))
            return damagedFrom(pos, "its Ogg data breaks off at byte " + at(pos));
        const auto flags = c.u8(pos + 5);
        const auto segs = c.u8(pos + 26);
        const auto serial = c.le32(pos + 14);
        const auto sequence = c.le32(pos + 18);
        const auto stored = c.le32(pos + kOggCrcAt);
        const auto table = segs ? c.view(pos + kOggHeader, *segs) : std::nullopt;
        if (!flags || !serial || !sequence || !stored || !table)
            return {};
        uint64_t body = 0;
        for (size_t i = 0; i < *segs; ++i)
            body += table->data()[i];
        const uint64_t length = kOggHeader + *segs + body;
        if (length > size - pos)
            return damagedFrom(pos, "its Ogg page at byte " + at(pos) + " runs past its end");
        const auto page = c.view(pos, static_cast<size_t>(length));
        if (!page)
            return {};
        static constexpr uint8_t kZeroCrc[4] = {0, 0, 0, 0};
        uint32_t crc = oggCrc(0, page->data(), kOggCrcAt);
        crc = oggCrc(crc, kZeroCrc, sizeof kZeroCrc);
        crc = oggCrc(crc, page->data() + kOggCrcAt + 4, static_cast<size_t>(length - kOggCrcAt - 4));
        if (crc != *stored)
            return damagedFrom(pos, "its Ogg page at byte " + at(pos) + " fails its CRC");
        Stream& s = streams[*serial];
        if (!(*flags & kOggBos) && *sequence != s.nextSequence)
            return damagedFrom(pos, "its Ogg pages skip from number " + at(s.nextSequence) + " to " + at(*sequence) +
                                    " at byte " + at(pos));
        s.nextSequence = *sequence + 1;
        s.ended = (*flags & kOggEos) != 0;
        pos += length;
    }
    for (const auto& entry : streams)
        if (!entry.second.ended)
            return damagedFrom(size, "it is cut short: its Ogg stream does not end");
    return wholeFind(size);
}

// ---- Standard MIDI file: every track's events, and each track ending with
// its end-of-track event exactly where its length says.

namespace {
constexpr uint64_t kMidiHeader = 14;
constexpr uint8_t kMeta = 0xFF, kSysex = 0xF0, kSysexEscape = 0xF7, kEndOfTrack = 0x2F;
constexpr uint8_t kStatusBit = 0x80;
constexpr unsigned kMaxVlqBytes = 4;

std::optional<uint64_t> vlq(Cursor& c, uint64_t& pos, uint64_t end)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < kMaxVlqBytes && pos < end; ++i) {
        const auto b = c.u8(pos++);
        if (!b)
            return std::nullopt;
        v = (v << 7) | (*b & 0x7F);
        if (!(*b & 0x80))
            return v;
    }
    return std::nullopt;
}

// Data bytes of a channel message by its status: program change and channel
// pressure carry one, the others two.
constexpr uint8_t kStatusKind = 0xF0, kProgramChange = 0xC0, kChannelPressure = 0xD0;
constexpr uint8_t kSystemMessages = 0xF0;
unsigned channelDataBytes(uint8_t status)
{
    const uint8_t kind = status & kStatusKind;
    return kind == kProgramChange || kind == kChannelPressure ? 1 : 2;
}

// Where the events of the track [from, end) stop being valid; end when they
// all are and the last one ends the track there.
uint64_t walkTrack(Cursor& c, uint64_t from, uint64_t end)
{
    uint64_t pos = from;
    uint8_t running = 0;
    for (size_t n = 0; n < kMaxUnits && pos < end; ++n) {
        const uint64_t event = pos;
        if (!vlq(c, pos, end))
            return event;
        const auto first = c.u8(pos);
        if (!first || pos >= end)
            return event;
        uint8_t status = *first;
        if (status & kStatusBit)
            ++pos;
        else if (running)
            status = running;
        else
            return event;
        if (status == kMeta) {
            const auto type = c.u8(pos++);
            const auto len = type ? vlq(c, pos, end) : std::nullopt;
            if (!len || *len > end - pos)
                return event;
            pos += *len;
            if (*type == kEndOfTrack)
                return pos == end && *len == 0 ? end : event;
            continue;
        }
        if (status == kSysex || status == kSysexEscape) {
            const auto len = vlq(c, pos, end);
            if (!len || *len > end - pos)
                return event;
            pos += *len;
            continue;
        }
        if (status >= kSystemMessages)
            return event;  // system common and real-time messages have no place in a file
        running = status;
        for (unsigned i = 0; i < channelDataBytes(status); ++i) {
            const auto d = c.u8(pos++);
            if (!d || (*d & kStatusBit) || pos > end)
                return event;
        }
    }
    return pos;  // no end-of-track event
}
}  // namespace

FormatCheck checkMidi(Cursor& c, uint64_t size)
{
    const auto tracks = c.be16(10);
    if (!tracks)
        return {};
    uint64_t pos = kMidiHeader;
    for (uint16_t t = 0; t < *tracks && pos + 8 <= size; ++t) {
        const auto len = c.be32(pos + 4);
        if (!len || !c.equals(pos, "MTrk") || *len > size - pos - 8)
            return damagedFrom(pos, "its MIDI track at byte " + at(pos) + " is not whole");
        const uint64_t end = pos + 8 + *len;
        const uint64_t stop = walkTrack(c, pos + 8, end);
        if (stop != end)
            return damagedFrom(stop, "its MIDI track at byte " + at(pos) + " holds no valid event at byte " + at(stop));
        pos = end;
    }
    return wholeFind(size);
}

// ---- Matroska: the elements of the segment, and of each cluster, follow one
// another with valid IDs and sizes that fit; a CRC-32 element matches what
// follows it in its parent.

namespace {
constexpr uint32_t kSegment = 0x18538067, kCluster = 0x1F43B675, kCrc32 = 0xBF, kVoid = 0xEC;
constexpr uint32_t kTopLevel[] = {0x114D9B74, 0x1549A966, 0x1654AE6B, kCluster, 0x1C53BB6B,
                                  0x1043A770, 0x1254C367, 0x1941A469, kVoid,    kCrc32};
constexpr uint32_t kClusterChildren[] = {0xE7, 0x5854, 0xA7, 0xAB, 0xA3, 0xA0, 0xAF, kVoid, kCrc32};
constexpr unsigned kMaxIdBytes = 4, kMaxSizeBytes = 8;
constexpr uint64_t kEbmlMaxHeader = 4 * kKiB;

struct Element {
    uint32_t id = 0;
    uint64_t data = 0;  // where its data starts
    uint64_t size = 0;
    bool unknownSize = false;
};

std::optional<Element> readElement(Cursor& c, uint64_t pos)
{
    const auto first = c.u8(pos);
    if (!first || *first == 0)
        return std::nullopt;
    unsigned idLen = 1;
    while (idLen <= kMaxIdBytes && !(*first & (0x80 >> (idLen - 1))))
        ++idLen;
    if (idLen > kMaxIdBytes)
        return std::nullopt;
    const auto idBytes = c.view(pos, idLen);
    const auto sizeFirst = c.u8(pos + idLen);
    if (!idBytes || !sizeFirst || *sizeFirst == 0)
        return std::nullopt;
    Element e;
    for (unsigned i = 0; i < idLen; ++i)
        e.id = (e.id << 8) | idBytes->data()[i];
    unsigned sizeLen = 1;
    while (!(*sizeFirst & (0x80 >> (sizeLen - 1))))
        ++sizeLen;
    const auto sizeBytes = c.view(pos + idLen, sizeLen);
    if (!sizeBytes || sizeLen > kMaxSizeBytes)
        return std::nullopt;
    uint64_t value = *sizeFirst & ((0x80u >> (sizeLen - 1)) - 1);
    bool allOnes = value == ((0x80u >> (sizeLen - 1)) - 1);
    for (unsigned i = 1; i < sizeLen; ++i) {
        value = (value << 8) | sizeBytes->data()[i];
        allOnes = allOnes && sizeBytes->data()[i] == 0xFF;
    }
    e.data = pos + idLen + sizeLen;
    e.size = value;
    e.unknownSize = allOnes;
    return e;
}

template <size_t N>
bool known(uint32_t id, const uint32_t (&ids)[N])
{
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// A CRC-32 element (IEEE, stored little-endian) over the rest of its parent.
bool crcHolds(Cursor& c, const Element& crc, uint64_t parentEnd)
{
    const auto stored = c.le32(crc.data);
    const uint64_t from = crc.data + crc.size;
    const auto sum = from <= parentEnd ? crcOfRange(c, from, parentEnd - from) : std::nullopt;
    return !stored || !sum || crc.size != 4 || *stored == *sum;
}

// Walks the elements of [from, end) whose IDs must be among `ids`; gives
// where they stop being valid (end when they never do). Clusters are walked
// inside too. `sums`: a CRC-32 element that does not match ends them too.
template <size_t N>
uint64_t walkElements(Cursor& c, uint64_t from, uint64_t end, const uint32_t (&ids)[N], int depth, bool sums = true)
{
    uint64_t pos = from;
    for (size_t n = 0; n < kMaxUnits && pos < end; ++n) {
        const auto e = readElement(c, pos);
        if (!e || !known(e->id, ids) || e->data > end)
            return pos;
        // A cluster of unknown size (live recording) ends where the next top-level element begins.
        const uint64_t elementEnd = e->unknownSize ? end : e->data + e->size;
        if (!e->unknownSize && e->size > end - e->data)
            return pos;
        if (sums && e->id == kCrc32 && pos == from && !crcHolds(c, *e, end))
            return pos;
        if (e->id == kCluster && depth == 0) {
            const uint64_t inner = walkElements(c, e->data, elementEnd, kClusterChildren, depth + 1, sums);
            if (e->unknownSize) {
                pos = inner;
                continue;
            }
            if (inner != elementEnd)
                return inner;
        } else if (sums && e->id != kCrc32) {
            const auto child = readElement(c, e->data);
            if (child && child->id == kCrc32 && !e->unknownSize && !crcHolds(c, *child, elementEnd))
                return e->data;
        }
        pos = elementEnd;
    }
    return pos;
}
}  // namespace

FormatCheck checkMkv(Cursor& c, uint64_t size)
{
    const auto header = readElement(c, 0);
    if (!header || header->unknownSize || header->size > kEbmlMaxHeader)
        return {};
    const auto segment = readElement(c, header->data + header->size);
    if (!segment || segment->id != kSegment)
        return {};
    // A segment of unknown size (a piped or live recording) runs to the find's end.
    const uint64_t end = segment->unknownSize ? size : std::min(size, segment->data + segment->size);
    const uint64_t stop = walkElements(c, segment->data, end, kTopLevel, 0);
    if (stop != end)
        return damagedFrom(stop, "its Matroska element at byte " + at(stop) + " is not valid");
    return wholeFind(size);
}

uint64_t mkvElementsEnd(Cursor& c, uint64_t from, uint64_t limit)
{
    return walkElements(c, from, limit, kTopLevel, 0, false);
}

// ---- ASF: the file properties give the packet count and a fixed packet
// size; the data object holds exactly that many packets, each starting as
// the first one does, and the file is as long as the properties say.

namespace {
constexpr std::string_view kAsfFileProperties{"\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16};
constexpr std::string_view kAsfData{"\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16};
constexpr uint64_t kAsfObjectHeader = 24, kAsfHeaderFixed = 30;
constexpr uint64_t kFpFileSize = 40, kFpPackets = 56, kFpFlags = 88, kFpMinPacket = 92, kFpMaxPacket = 96;
constexpr uint32_t kFpBroadcast = 0x01;
constexpr uint64_t kAsfDataHeader = 50;
constexpr size_t kAsfMaxObjects = 1024;
constexpr uint8_t kErrorCorrectionPresent = 0x80;

struct AsfProperties {
    uint64_t fileSize = 0, packets = 0;
    uint32_t packetSize = 0;
    bool broadcast = false;
};

std::optional<AsfProperties> asfProperties(Cursor& c, uint64_t headerEnd)
{
    uint64_t pos = kAsfHeaderFixed;
    for (size_t n = 0; n < kAsfMaxObjects && pos + kAsfObjectHeader <= headerEnd; ++n) {
        const auto len = c.le64(pos + 16);
        if (!len || *len < kAsfObjectHeader || *len > headerEnd - pos)
            return std::nullopt;
        if (c.equals(pos, kAsfFileProperties)) {
            const auto fileSize = c.le64(pos + kFpFileSize);
            const auto packets = c.le64(pos + kFpPackets);
            const auto flags = c.le32(pos + kFpFlags);
            const auto minSize = c.le32(pos + kFpMinPacket);
            const auto maxSize = c.le32(pos + kFpMaxPacket);
            if (!fileSize || !packets || !flags || !minSize || !maxSize || *minSize != *maxSize || *minSize == 0)
                return std::nullopt;
            return AsfProperties{*fileSize, *packets, *minSize, (*flags & kFpBroadcast) != 0};
        }
        pos += *len;
    }
    return std::nullopt;
}
}  // namespace

FormatCheck checkAsf(Cursor& c, uint64_t size)
{
    const auto headerLen = c.le64(16);
    if (!headerLen || *headerLen > size)
        return {};
    const auto props = asfProperties(c, *headerLen);
    if (!props || props->broadcast)
        return {};
    const uint64_t data = *headerLen;
    const auto dataLen = c.le64(data + 16);
    const auto count = c.le64(data + 40);
    if (!c.equals(data, kAsfData) || !dataLen || !count)
        return {};
    const auto expected = kx::checkedMul(props->packets, props->packetSize);
    if (!expected || *count != props->packets || *dataLen != kAsfDataHeader + *expected)
        return damagedFrom(data, "its ASF data does not hold the packets its header counts");
    const auto first = c.u8(data + kAsfDataHeader);
    if (!first)
        return {};
    for (uint64_t i = 0; i < props->packets && i < kMaxUnits; ++i) {
        const uint64_t packet = data + kAsfDataHeader + i * props->packetSize;
        if (packet >= size)
            return damagedFrom(size, "it is cut short: its ASF packet " + at(i) + " is missing");
        // Packets that carry error correction data start with the same flags.
        const auto b = c.u8(packet);
        if (!b)
            return {};
        if ((*first & kErrorCorrectionPresent) && *b != *first)
            return damagedFrom(packet, "its ASF packet at byte " + at(packet) + " is not valid");
    }
    if (props->fileSize != size)
        return damagedFrom(std::min(size, props->fileSize), "it is not as long as its ASF header says");
    return wholeFind(size);
}

// ---- MPEG program streams: packs and packets chain to the end code or to
// the find's end; a stream whose last pack or packet runs past the find is
// cut short.

namespace {
constexpr std::string_view kStartPrefix{"\x00\x00\x01", 3};
constexpr uint8_t kPackStart = 0xBA, kEndCode = 0xB9, kSystemHeader = 0xBB;
constexpr uint8_t kMpeg2PackMask = 0xC0, kMpeg2PackBits = 0x40;
constexpr uint64_t kMpeg2PackLen = 14, kMpeg1PackLen = 12, kPacketHeaderLen = 6;
constexpr uint8_t kStuffingMask = 0x07;
}  // namespace

FormatCheck checkMpegPs(Cursor& c, uint64_t size)
{
    uint64_t pos = 0;
    for (size_t n = 0; n < kMaxUnits && pos + 4 <= size; ++n) {
        const auto id = c.u8(pos + 3);
        if (!c.equals(pos, kStartPrefix) || !id)
            return damagedFrom(pos, "its MPEG data breaks off at byte " + at(pos));
        if (*id == kEndCode)
            return pos + 4 == size ? wholeFind(size) : FormatCheck{};
        uint64_t len = 0;
        if (*id == kPackStart) {
            const auto mark = c.u8(pos + 4);
            const bool mpeg2 = mark && (*mark & kMpeg2PackMask) == kMpeg2PackBits;
            const auto stuffing = mpeg2 ? c.u8(pos + 13) : std::optional<uint8_t>(0);
            len = mpeg2 ? kMpeg2PackLen + (stuffing.value_or(0) & kStuffingMask) : kMpeg1PackLen;
        } else if (*id >= kSystemHeader) {
            const auto body = c.be16(pos + 4);
            len = body ? kPacketHeaderLen + *body : 0;
        }
        if (len == 0)
            return damagedFrom(pos, "its MPEG data breaks off at byte " + at(pos));
        if (len > size - pos)
            return damagedFrom(pos, "it is cut short: its MPEG pack at byte " + at(pos) + " runs past its end");
        pos += len;
    }
    // Writers leave the end code out (it would stop a player at a join of
    // two streams): a chain that ends with the find's last byte is whole.
    if (pos == size)
        return wholeFind(size);
    if (pos + 4 > size)
        return damagedFrom(pos, "its MPEG data breaks off at byte " + at(pos));
    return {};
}

// ---- MPEG audio and transport streams carry no length and no end: only a
// last frame or packet that runs past the find shows it was cut.

namespace {
constexpr uint64_t kId3Header = 10, kId3v1 = 128;
constexpr uint8_t kId3Footer = 0x10;
constexpr size_t kTsPacket = 188;
constexpr uint16_t kMpegBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
constexpr uint32_t kMpegSampleRates[3] = {44100, 48000, 32000};
}  // namespace

uint32_t mpegAudioFrameLength(kx::ByteView v)
{
    if (v.size() < 4)
        return 0;
    const uint8_t b1 = v.data()[1], b2 = v.data()[2];
    if (v.data()[0] != 0xFF || (b1 & 0xE0) != 0xE0)
        return 0;
    const unsigned version = (b1 >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const unsigned layer = (b1 >> 1) & 3;    // 1 layer III, 2 layer II, 3 layer I
    const unsigned rateIndex = b2 >> 4, srIndex = (b2 >> 2) & 3, pad = (b2 >> 1) & 1;
    if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3)
        return 0;
    const bool mpeg1 = version == 3;
    const uint32_t rate = kMpegBitrates[mpeg1 ? 0 : 1][3 - layer][rateIndex] * 1000u;
    const uint32_t sr = kMpegSampleRates[srIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    if (layer == 3)
        return (12 * rate / sr + pad) * 4;
    const uint32_t factor = (layer == 1 && !mpeg1) ? 72 : 144;
    return factor * rate / sr + pad;
}

namespace {
// VBR headers in the first frame: Xing or Info after the side information
// (its length by version and channel mode), VBRI at a fixed place. Flag 2
// of Xing says the stream's byte count follows the frame count (flag 1).
constexpr uint32_t kXingFrames = 0x1, kXingBytes = 0x2;
constexpr uint64_t kVbriAt = 4 + 32, kVbriBytesAt = 10;
// APE tags: a 32-byte header and footer, "APETAGEX", version, the size of
// the items and footer, item count, flags (bit 31: a header is there).
constexpr uint64_t kApeBlock = 32, kApeSizeAt = 12, kApeFlagsAt = 20;
constexpr uint32_t kApeHasHeader = 0x80000000u, kApeIsHeader = 0x20000000u;
constexpr uint64_t kApeMaxTag = 16 * 1024 * 1024;
constexpr size_t kApeMaxItems = 1024, kApeMinKey = 2, kApeMaxKey = 255;
}  // namespace

std::optional<uint64_t> mp3StatedBytes(Cursor& c, uint64_t frameAt)
{
    const auto h = c.view(frameAt, 4);
    if (!h || mpegAudioFrameLength(*h) == 0)
        return std::nullopt;
    const bool mpeg1 = ((h->data()[1] >> 3) & 3) == 3;
    const bool mono = (h->data()[3] >> 6) == 3;
    const uint64_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const uint64_t xing = frameAt + 4 + side;
    if (c.equals(xing, "Xing") || c.equals(xing, "Info")) {
        const auto flags = c.be32(xing + 4);
        if (!flags || !(*flags & kXingBytes))
            return std::nullopt;
        const auto bytes = c.be32(xing + 8 + ((*flags & kXingFrames) ? 4 : 0));
        if (!bytes || *bytes == 0)
            return std::nullopt;
        return *bytes;
    }
    if (c.equals(frameAt + kVbriAt, "VBRI")) {
        const auto bytes = c.be32(frameAt + kVbriAt + kVbriBytesAt);
        if (!bytes || *bytes == 0)
            return std::nullopt;
        return *bytes;
    }
    return std::nullopt;
}

uint64_t mp3TagsAt(Cursor& c, uint64_t pos, uint64_t limit)
{
    const uint64_t from = pos;
    // An APE tag with its header here, or (APEv1, or v2 without a header)
    // its items here and its footer after them.
    std::optional<uint64_t> ape;
    if (c.equals(pos, "APETAGEX")) {
        const auto size = c.le32(pos + kApeSizeAt);
        const auto flags = c.le32(pos + kApeFlagsAt);
        if (size && flags && (*flags & kApeIsHeader) && *size >= kApeBlock && *size <= kApeMaxTag)
            ape = kApeBlock + *size;
    } else {
        // Items (value length, flags, a printable key and its NUL, the
        // value) up to the footer.
        uint64_t item = pos;
        for (size_t n = 0; n < kApeMaxItems && item < limit && item - pos < kApeMaxTag; ++n) {
            if (c.equals(item, "APETAGEX")) {
                const auto size = c.le32(item + kApeSizeAt);
                const auto flags = c.le32(item + kApeFlagsAt);
                if (size && flags && !(*flags & kApeIsHeader) && !(*flags & kApeHasHeader) && item + kApeBlock - pos == *size)
                    ape = *size;
                break;
            }
            const auto valueLen = c.le32(item);
            const auto key = c.view(item + 8, static_cast<size_t>(std::min<uint64_t>(kApeMaxKey + 1, limit - std::min(limit, item + 8))));
            if (!valueLen || *valueLen > kApeMaxTag || !key)
                break;
            size_t k = 0;
            while (k < key->size() && key->data()[k] >= 0x20 && key->data()[k] <= 0x7E)
                ++k;
            if (k < kApeMinKey || k >= key->size() || key->data()[k] != 0)
                break;
            item += 8 + k + 1 + *valueLen;
        }
    }
    if (ape && *ape <= limit - std::min(limit, pos) && c.equals(pos + *ape - kApeBlock, "APETAGEX"))
        pos += *ape;
    if (c.equals(pos, "TAG") && pos + kId3v1 <= limit)
        pos += kId3v1;
    return pos - from;
}

FormatCheck checkMp3(Cursor& c, uint64_t size)
{
    uint64_t pos = 0;
    if (c.equals(0, "ID3")) {
        const auto v = c.view(0, kId3Header);
        if (!v)
            return {};
        uint64_t tag = 0;
        for (size_t i = 6; i < kId3Header; ++i)
            tag = (tag << 7) | (v->data()[i] & 0x7F);
        pos = kId3Header + tag + ((v->data()[5] & kId3Footer) ? kId3Header : 0);
    }
    // The stream's end as its VBR header states it, when it does.
    const auto stated = mp3StatedBytes(c, pos);
    const uint64_t statedEnd = stated ? pos + *stated : 0;
    for (size_t n = 0; n < kMaxUnits && pos + 4 <= size; ++n) {
        const auto v = c.view(pos, 4);
        const uint32_t len = v ? mpegAudioFrameLength(*v) : 0;
        if (len == 0) {
            if (stated && pos < statedEnd)
                return damagedFrom(pos, "it is cut short: its MPEG audio frames stop at byte " + at(pos) + ", short of the "
                                            + std::to_string(*stated) + " bytes its VBR header states");
            if (pos + mp3TagsAt(c, pos, size) == size)
                return wholeFind(size);
            return {};
        }
        if (len > size - pos)
            return damagedFrom(pos, "it is cut short: its MPEG audio frame at byte " + at(pos) + " runs past its end");
        pos += len;
    }
    return wholeFind(size);
}

FormatCheck checkMpegTs(Cursor&, uint64_t size)
{
    if (size % kTsPacket != 0)
        return damagedFrom(size - size % kTsPacket,
                       "it is cut short: its transport packet at byte " + at(size - size % kTsPacket) + " is not whole");
    return wholeFind(size);
}

}  // namespace kx::marlowen
