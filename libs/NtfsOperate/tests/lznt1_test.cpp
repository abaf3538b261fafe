// The decoder of compression units on hand-made chunks: each token kind, the
// back-reference split at its boundaries, and every damaged form refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core.h"

using namespace kx::orvelle;
using kx::Status;

namespace {

constexpr size_t kWindow = lznt1::kChunkSize;

using Bytes = std::vector<uint8_t>;

// A chunk: its header (signature 3, compressed flag, body size - 1) and body.
Bytes chunk(bool compressed, const Bytes& body, uint16_t signature = 0x3000)
{
    const uint16_t h = static_cast<uint16_t>((compressed ? lznt1::kChunkCompressed : 0) | signature |
                                             ((body.size() - 1) & lznt1::kChunkSizeMask));
    Bytes out = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A compressed body of literals only (flag bytes of zero every eight).
Bytes literals(size_t n, uint8_t seed = 1)
{
    Bytes b;
    for (size_t i = 0; i < n; ++i) {
        if (i % 8 == 0)
            b.push_back(0);
        b.push_back(static_cast<uint8_t>(seed + i * 7));
    }
    return b;
}

Bytes literalBytes(size_t n, uint8_t seed = 1)
{
    Bytes b;
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(seed + i * 7));
    return b;
}

// n literals, then one back-reference token in a group of its own.
Bytes literalsThenRef(size_t n, uint16_t token)
{
    Bytes b = literals(n);
    if (n % 8 == 0) {
        b.push_back(1);
    } else {
        // The reference is the next token of the last group.
        b[(n / 8) * 9] = static_cast<uint8_t>(1u << (n % 8));
    }
    b.push_back(static_cast<uint8_t>(token));
    b.push_back(static_cast<uint8_t>(token >> 8));
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Case {
    const char* what;
    Bytes stored;
    size_t unitSize;
    bool ok;
    Bytes expectPrefix;  // the unit starts with these; the rest are zeros (ok cases)
};

}  // namespace

TEST(OrvelleLznt1, UnitsDecodeOrAreRefused)
{
    const Bytes abc = {'a', 'b', 'c'};
    Bytes abc12;
    for (int i = 0; i < 4; ++i)
        abc12.insert(abc12.end(), abc.begin(), abc.end());
    Bytes after17 = literalBytes(17);
    const Bytes first5 = literalBytes(5);
    after17.insert(after17.end(), first5.begin(), first5.end());
    const Bytes stored4k = literalBytes(kWindow, 3);
    const Bytes fullWindow(kWindow, 'a');
    Bytes twoWindows = literalBytes(3);
    twoWindows.resize(kWindow);
    twoWindows.insert(twoWindows.end(), abc.begin(), abc.end());
    const Case cases[] = {
        {"stored chunk", chunk(false, stored4k), 2 * kWindow, true, stored4k},
        {"overlapping back-reference", chunk(true, {0x08, 'a', 'b', 'c', 0x06, 0x20}), kWindow, true, abc12},
        // 17 bytes in, the offset field has 5 bits: offset 17, length 5.
        {"split after 16 bytes", chunk(true, literalsThenRef(17, (16u << 11) | 2)), kWindow, true, after17},
        // One byte in, a reference has 12 length bits: offset 1, length up to 4098.
        {"reference ending at the window's end", chunk(true, {0x02, 'a', 0xFC, 0x0F}), kWindow, true, fullWindow},
        {"reference one past the window's end", chunk(true, {0x02, 'a', 0xFD, 0x0F}), kWindow, false, {}},
        {"zero header ends the unit", concat({chunk(false, stored4k), {0, 0}, chunk(false, abc)}), 2 * kWindow, true,
         stored4k},
        {"next chunk takes the next window", concat({chunk(true, literals(3)), chunk(false, abc)}), 2 * kWindow, true,
         twoWindows},
        {"nothing stored", {}, kWindow, true, {}},
        {"signature other than 3", chunk(true, literals(3), 0x2000), kWindow, false, {}},
        {"chunk past the stored bytes", Bytes{0x63, 0xB0, 0x00, 'a'}, kWindow, false, {}},
        {"reference before any output", chunk(true, {0x01, 0x00, 0x00}), kWindow, false, {}},
        {"reference before the window's start", chunk(true, literalsThenRef(3, (3u << 12) | 0)), kWindow, false, {}},
        {"reference at the window's start", chunk(true, literalsThenRef(3, (2u << 12) | 0)), kWindow, true,
         concat({literalBytes(3), literalBytes(3)})},
        {"stored chunk longer than a short unit", chunk(false, stored4k), kWindow / 2, false, {}},
        {"literals past a short unit", chunk(true, literals(kWindow / 2 + 1)), kWindow / 2, false, {}},
        {"literals filling a short unit", chunk(true, literals(kWindow / 2)), kWindow / 2, true,
         literalBytes(kWindow / 2)},
        {"truncated token", Bytes{0x01, 0xB0, 0x01, 0x06}, kWindow, false, {}},
    };
    for (const Case& c : cases) {
        Bytes unit(c.unitSize, 0xEE);
        const Status st =
            decodeCompressionUnit(kx::ByteView(c.stored.data(), c.stored.size()), kx::MutableByteView(unit.data(), unit.size()));
        EXPECT_EQ(st == Status::Ok, c.ok) << c.what;
        if (!c.ok || st != Status::Ok)
            continue;
        Bytes want(c.unitSize, 0);
        std::copy(c.expectPrefix.begin(), c.expectPrefix.end(), want.begin());
        EXPECT_TRUE(unit == want) << c.what;
    }
}
