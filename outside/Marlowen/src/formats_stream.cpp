// Implementation notes: MPEG-2 systems streams (ISO/IEC 13818-1, and the
// MPEG-1 pack layout of ISO/IEC 11172-1). Neither carries a file length: a
// program stream is walked pack by pack and packet by packet to its end code
// or to the first bytes that do not continue it; a transport stream is the run
// of 188-byte packets that each start with the sync byte.
#include <algorithm>

#include "engine.h"

namespace kx::marlowen {
namespace {

constexpr uint64_t kStreamCap = 4 * kKiB * kMiB;
constexpr size_t kMaxUnits = 1u << 24;

// Program stream start codes: 00 00 01 then the stream id. A pack whose
// clock reference goes back ends the stream (a new recording starts there).
constexpr std::string_view kStartPrefix{"\x00\x00\x01", 3};
constexpr size_t kStartCodeLen = 4;
constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kSystemHeader = 0xBB;  // ids from here up carry a 16-bit length
constexpr size_t kPacketLengthAt = 4;
constexpr size_t kPacketHeaderLen = 6;

// Pack header of MPEG-2: '01' then SCR with marker bits, mux rate, stuffing.
constexpr uint8_t kMpeg2PackMask = 0xC0, kMpeg2PackBits = 0x40;
constexpr size_t kMpeg2PackLen = 14;
constexpr size_t kMpeg2StuffingAt = 13;
constexpr uint8_t kMpeg2StuffingMask = 0x07;
// Pack header of MPEG-1: '0010' then SCR with marker bits and mux rate.
constexpr uint8_t kMpeg1PackMask = 0xF0, kMpeg1PackBits = 0x20;
constexpr size_t kMpeg1PackLen = 12;

// Minimum packets after the first pack header before a stream is believed.
constexpr size_t kMinPackets = 2;

// System clock reference wrap: a drop larger than half its range is a wrap,
// any other drop starts a new recording.
constexpr uint64_t kScrHalfRange = static_cast<uint64_t>(1) << 32;

struct Pack {
    size_t length = 0;  // start code included; 0 when the marker bits are wrong
    uint64_t scr = 0;   // 33-bit system clock reference base
};

Pack packHeader(Cursor& c, uint64_t pos)
{
    auto v = c.view(pos, kMpeg2PackLen);
    if (!v)
        v = c.view(pos, kMpeg1PackLen);
    if (!v)
        return {};
    const uint8_t* p = v->data();
    const auto at = [p](size_t i) { return static_cast<uint64_t>(p[i]); };
    if ((p[4] & kMpeg2PackMask) == kMpeg2PackBits) {
        if (v->size() < kMpeg2PackLen)
            return {};
        // Markers: bit 2 of bytes 4, 6 and 8, bit 0 of byte 9, two low bits of byte 12.
        if (!(p[4] & 0x04) || !(p[6] & 0x04) || !(p[8] & 0x04) || !(p[9] & 0x01) || (p[12] & 0x03) != 0x03)
            return {};
        const uint64_t scr = ((at(4) >> 3 & 0x07) << 30) | ((at(4) & 0x03) << 28) | (at(5) << 20)
                             | ((at(6) >> 3) << 15) | ((at(6) & 0x03) << 13) | (at(7) << 5) | (at(8) >> 3);
        return {kMpeg2PackLen + (p[kMpeg2StuffingAt] & kMpeg2StuffingMask), scr};
    }
    if ((p[4] & kMpeg1PackMask) == kMpeg1PackBits) {
        // Markers: bit 0 of bytes 4, 6, 8 and 11, bit 7 of byte 9.
        if (!(p[4] & 0x01) || !(p[6] & 0x01) || !(p[8] & 0x01) || !(p[9] & 0x80) || !(p[11] & 0x01))
            return {};
        const uint64_t scr = ((at(4) >> 1 & 0x07) << 30) | (at(5) << 22) | ((at(6) >> 1) << 15) | (at(7) << 7)
                             | (at(8) >> 1);
        return {kMpeg1PackLen, scr};
    }
    return {};
}

}  // namespace

namespace {

// The answer an earlier walk of the same chain gives for a walk from `at`.
struct Known {
    bool found = false;
    std::optional<Verdict> verdict;
};
Known knownWalk(Cursor& c)
{
    if (!c.straight())
        return {};
    const uint64_t at = c.start();
    for (const WalkedChain& w : c.source().walkedChains()) {
        if (w.probing != c.probing() || !w.unitAt(at))
            continue;
        if (w.takenUpTo == UINT64_MAX || at > w.takenUpTo)
            return {true, std::nullopt};
        return {true, Verdict{w.end - at, "mpg"}};
    }
    return {};
}

void keepWalk(Cursor& c, WalkedChain w)
{
    std::vector<WalkedChain>& kept = c.source().walkedChains();
    if (kept.size() >= Source::kKeptChains)
        kept.erase(kept.begin());
    kept.push_back(std::move(w));
}

}  // namespace

// One walk of a chain: a walk from any later pack of it (the sweep's next
// sectors, a probe) is answered from what this one found.
std::optional<Verdict> sizeMpegPs(Cursor& c, kx::ByteView head)
{
    if (!head.equals(0, kStartPrefix) || head.u8(3) != kPackStart)
        return std::nullopt;
    if (const Known known = knownWalk(c); known.found)
        return known.verdict;
    const uint64_t avail = c.avail();
    const uint64_t limit = std::min(kStreamCap, avail);
    const Pack first = packHeader(c, 0);
    if (first.length == 0 || first.length > limit)
        return std::nullopt;
    // Packs that start a sector, and the last ones that had 1 and 0 packets
    // after them so far: a pack is taken with 2 or more.
    WalkedChain chain;
    chain.first = c.start();
    chain.probing = c.probing();
    chain.markUnit(c.start());
    uint64_t oneAfter = UINT64_MAX, noneAfter = c.start();
    uint64_t pos = first.length;
    uint64_t scr = first.scr;
    size_t packets = 0;
    size_t n = 0;
    for (; n < kMaxUnits && pos + kStartCodeLen <= limit; ++n) {
        countSteps(1);
        if (!c.equals(pos, kStartPrefix))
            break;
        const auto id = c.u8(pos + 3);
        if (!id)
            break;
        uint64_t len = 0;
        if (*id == kEndCode) {
            pos += kStartCodeLen;
            break;
        }
        if (*id == kPackStart) {
            const Pack pack = packHeader(c, pos);
            if (pack.scr < scr && scr - pack.scr < kScrHalfRange)
                break;  // the clock went back: another recording starts here
            scr = pack.scr;
            len = pack.length;
        } else if (*id >= kSystemHeader) {
            const auto body = c.be16(pos + kPacketLengthAt);
            if (body)
                len = kPacketHeaderLen + *body;
        }
        if (len == 0 || len > limit - pos)
            break;
        // A pack or packet that runs over the start of another file was cut there.
        if (const auto next = c.newFileWithin(pos, pos + len)) {
            pos = *next;
            break;
        }
        if (*id == kPackStart && (c.start() + pos) % kSector == 0) {
            chain.markUnit(c.start() + pos);
            noneAfter = c.start() + pos;
        }
        if (*id != kPackStart) {
            ++packets;
            if (oneAfter != UINT64_MAX)
                chain.takenUpTo = oneAfter;
            oneAfter = noneAfter;
            noneAfter = UINT64_MAX;
        }
        pos += len;
    }
    // Kept where the walk ended by the stream's own bytes, not by a bound of
    // this start's own.
    if (c.straight() && n < kMaxUnits && limit == avail) {
        chain.end = c.start() + pos;
        keepWalk(c, std::move(chain));
    }
    if (packets < kMinPackets)
        return std::nullopt;
    return Verdict{pos, "mpg"};
}

namespace {
// Transport stream packets (ISO/IEC 13818-1 2.4.3).
constexpr uint8_t kTsSync = 0x47;
constexpr size_t kTsPacket = 188;
constexpr uint8_t kTsErrorBit = 0x80;
constexpr uint8_t kTsScramblingMask = 0xC0, kTsScramblingReserved = 0x40;
constexpr uint8_t kTsAdaptationMask = 0x30, kTsAdaptationShift = 4;
constexpr uint8_t kTsPayloadOnly = 1, kTsAdaptationOnly = 2, kTsBoth = 3;
constexpr size_t kTsAdaptationLengthAt = 4;
constexpr size_t kTsMaxAdaptationOnly = kTsPacket - 5;  // 183
constexpr size_t kTsMinPackets = 8;

bool tsPacketValid(kx::ByteView p)
{
    if (p.data()[0] != kTsSync || (p.data()[1] & kTsErrorBit))
        return false;
    if ((p.data()[3] & kTsScramblingMask) == kTsScramblingReserved)
        return false;
    const unsigned control = (p.data()[3] & kTsAdaptationMask) >> kTsAdaptationShift;
    if (control == 0)
        return false;
    const uint8_t adaptation = p.data()[kTsAdaptationLengthAt];
    if (control == kTsAdaptationOnly)
        return adaptation == kTsMaxAdaptationOnly;
    if (control == kTsBoth)
        return adaptation < kTsMaxAdaptationOnly;
    return control == kTsPayloadOnly;
}

}  // namespace

std::optional<Verdict> sizeMpegTs(Cursor& c, kx::ByteView)
{
    const uint64_t limit = std::min(kStreamCap, c.avail());
    uint64_t pos = 0;
    for (size_t n = 0; n < kMaxUnits && pos + kTsPacket <= limit; ++n) {
        auto v = c.view(pos, kTsPacket);
        if (!v || !tsPacketValid(*v))
            break;
        // A packet that runs over the start of another file was cut there.
        if (const auto next = c.newFileWithin(pos, pos + kTsPacket)) {
            pos = *next;
            break;
        }
        pos += kTsPacket;
    }
    if (pos < kTsMinPackets * kTsPacket)
        return std::nullopt;
    return Verdict{pos, "ts"};
}

}  // namespace kx::marlowen
