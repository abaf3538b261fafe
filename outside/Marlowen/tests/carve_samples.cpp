// Builders of small files laid out as their formats require: lengths, chunk
// and box sizes, checksums where the formats carry them.
#include "carve_samples.h"

#include <zlib.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string_view>

namespace carve_samples {
namespace {

struct W {
    Bytes b;
    W& raw(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    W& bytes(const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); return *this; }
    W& u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
    W& le16(uint32_t v) { return u8(v).u8(v >> 8); }
    W& le32(uint32_t v) { return le16(v).le16(v >> 16); }
    W& le64(uint64_t v) { return le32(static_cast<uint32_t>(v)).le32(static_cast<uint32_t>(v >> 32)); }
    W& be16(uint32_t v) { return u8(v >> 8).u8(v); }
    W& be32(uint32_t v) { return be16(v >> 16).be16(v); }
    W& be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)).be32(static_cast<uint32_t>(v)); }
    W& zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
    void setLe32(size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i)); }
    void setBe32(size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i)); }
};

// Bytes with no 0xFF (safe inside entropy-coded data and similar).
Bytes noise(size_t n, uint32_t seed, uint8_t avoid = 0xFF)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& x : out) {
        x = static_cast<uint8_t>(rng());
        if (x == avoid)
            x = 0x7F;
    }
    return out;
}

// Printable text (XML-like), as a package's parts hold.
Bytes text(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const std::string word = "<w:t>" + std::to_string(rng() % 100000) + "</w:t> ";
        out.insert(out.end(), word.begin(), word.end());
    }
    out.resize(n);
    return out;
}

Bytes png(uint32_t seed)
{
    auto chunk = [](W& w, std::string_view type, const Bytes& data) {
        w.be32(static_cast<uint32_t>(data.size()));
        const size_t start = w.b.size();
        w.raw(type).bytes(data);
        w.be32(crc32(w.b.data() + start, w.b.size() - start));
    };
    W w;
    w.raw("\x89PNG\r\n\x1A\n");
    constexpr uint32_t kSide = 48;
    W ihdr;
    ihdr.be32(kSide).be32(kSide).u8(8).u8(2).u8(0).u8(0).u8(0);
    chunk(w, "IHDR", ihdr.b);
    Bytes raw;
    for (uint32_t y = 0; y < kSide; ++y) {
        raw.push_back(0);
        Bytes row = noise(3 * kSide, seed + y, 0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    uLongf len = compressBound(raw.size());
    Bytes z(len);
    compress(z.data(), &len, raw.data(), raw.size());
    z.resize(len);
    // The data in several chunks, as writers split it.
    constexpr size_t kIdat = 1024;
    for (size_t at = 0; at < z.size(); at += kIdat)
        chunk(w, "IDAT", Bytes(z.begin() + static_cast<long>(at), z.begin() + static_cast<long>(std::min(z.size(), at + kIdat))));
    chunk(w, "IEND", {});
    return w.b;
}

}  // namespace

namespace {

void putBe16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void jpegSegment(Bytes& b, uint8_t marker, const Bytes& body)
{
    b.push_back(0xFF);
    b.push_back(marker);
    putBe16(b, static_cast<unsigned>(body.size() + 2));
    b.insert(b.end(), body.begin(), body.end());
}

}  // namespace

// A grey picture of width x height whose every block is the same: one scan
// of DC differences (a one-bit code for 0 each) and, for a baseline picture,
// an end-of-block code for its AC coefficients. Progressive pictures carry
// the DC scan only, as a first scan does.
Bytes flatGreyJpeg(unsigned width, unsigned height, bool progressive)
{
    Bytes b = {0xFF, 0xD8};
    Bytes dqt = {0x00};
    dqt.resize(65, 1);
    jpegSegment(b, 0xDB, dqt);
    Bytes sof = {8};
    putBe16(sof, height);
    putBe16(sof, width);
    sof.insert(sof.end(), {1, 1, 0x11, 0});
    jpegSegment(b, progressive ? 0xC2 : 0xC0, sof);
    // One code of one bit: symbol 0 (DC difference 0; AC end of block).
    Bytes dht = {0x00, 1};
    dht.resize(17, 0);
    dht.push_back(0);
    jpegSegment(b, 0xC4, dht);
    Bytes acDht = {0x10, 1};
    acDht.resize(17, 0);
    acDht.push_back(0);
    if (!progressive)
        jpegSegment(b, 0xC4, acDht);
    const Bytes sos = {1, 1, 0x00, 0, static_cast<uint8_t>(progressive ? 0 : 63), 0};
    jpegSegment(b, 0xDA, sos);
    const uint64_t blocks = uint64_t{(width + 7) / 8} * ((height + 7) / 8);
    const uint64_t bits = blocks * (progressive ? 1 : 2);
    b.insert(b.end(), static_cast<size_t>(bits / 8), 0x00);
    if (bits % 8)
        b.push_back(static_cast<uint8_t>(0xFF >> (bits % 8)));
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

Bytes photo(uint32_t seed, const PhotoShape& shape)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    const int width = shape.width, height = shape.height;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, shape.quality, TRUE);
    if (shape.progressive)
        jpeg_simple_progression(&info);
    info.restart_in_rows = shape.restartRows;
    jpeg_start_compress(&info, TRUE);
    std::mt19937 rng(seed);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        const unsigned y = info.next_scanline;
        // Smooth gradients with some grain, as a photo has.
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k)
                row[static_cast<size_t>(x) * 3 + k] = static_cast<uint8_t>(
                    (x * (k + 1) / 3 + y * (3 - k) / 2 + seed * 7) ^ (rng() & shape.grain));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes b(out, out + outSize);
    jpeg_destroy_compress(&info);
    std::free(out);
    return b;
}

namespace {

Bytes jpeg(uint32_t seed)
{
    return photo(seed, PhotoShape{96, 64, false, 2, 90, 0x3F});
}

Bytes progressiveJpegBytes(uint32_t seed)
{
    return photo(seed, PhotoShape{40, 24, true, 0, 90, 0x3F});
}

Bytes gif(uint32_t seed)
{
    W w;
    w.raw("GIF89a").le16(10).le16(10).u8(0x80).u8(0).u8(0).bytes(Bytes(6, 0x33));
    w.raw("\x21\xF9").u8(4).u8(0).le16(0).u8(0).u8(0);
    w.u8(0x2C).le16(0).le16(0).le16(10).le16(10).u8(0).u8(2);
    Bytes data = noise(600, seed);
    for (size_t i = 0; i < data.size(); i += 200)
        w.u8(200).bytes(Bytes(data.begin() + i, data.begin() + i + 200));
    w.u8(0).u8(0x3B);
    return w.b;
}

Bytes bmp(uint32_t seed)
{
    const uint32_t width = 20, height = 12, row = 60;
    W w;
    w.raw("BM").le32(54 + row * height).le32(0).le32(54);
    w.le32(40).le32(width).le32(height).le16(1).le16(24).le32(0).le32(row * height).le32(2835).le32(2835).le32(0).le32(0);
    w.bytes(noise(row * height, seed));
    return w.b;
}

Bytes tiff(uint32_t seed)
{
    // 8-bit grey, strips of 8 rows each compressed with Deflate (zlib).
    constexpr uint32_t kWidth = 64, kHeight = 64, kRows = 8, kStrips = kHeight / kRows;
    std::vector<Bytes> strips;
    for (uint32_t s = 0; s < kStrips; ++s) {
        const Bytes rows = noise(kWidth * kRows, seed + s);
        uLongf len = compressBound(rows.size());
        Bytes z(len);
        compress(z.data(), &len, rows.data(), rows.size());
        z.resize(len);
        strips.push_back(z);
    }
    constexpr uint16_t kEntries = 10;
    const uint32_t ifdAt = 8, arrays = ifdAt + 2 + 12 * kEntries + 4, data = arrays + 8 * kStrips;
    W w;
    w.raw("II*").u8(0).le32(ifdAt).le16(kEntries);
    auto entry = [&w](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        w.le16(tag).le16(type).le32(count).le32(value);
    };
    entry(256, 4, 1, kWidth);
    entry(257, 4, 1, kHeight);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 8);
    entry(262, 3, 1, 1);
    entry(273, 4, kStrips, arrays);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, kRows);
    entry(279, 4, kStrips, arrays + 4 * kStrips);
    entry(284, 3, 1, 1);
    w.le32(0);
    uint32_t at = data;
    for (const Bytes& z : strips) {
        w.le32(at);
        at += static_cast<uint32_t>(z.size());
    }
    for (const Bytes& z : strips)
        w.le32(static_cast<uint32_t>(z.size()));
    for (const Bytes& z : strips)
        w.bytes(z);
    return w.b;
}

Bytes psd(uint32_t seed)
{
    W w;
    w.raw("8BPS").be16(1).zeros(6).be16(3).be32(8).be32(8).be16(8).be16(3);
    w.be32(0).be32(0).be32(0).be16(0);
    w.bytes(noise(3 * 64, seed));
    return w.b;
}

Bytes wav(uint32_t seed)
{
    Bytes pcm = noise(4000, seed);
    W w;
    w.raw("RIFF").le32(36 + 4000).raw("WAVE").raw("fmt ").le32(16).le16(1).le16(1).le32(8000).le32(16000).le16(2).le16(16);
    w.raw("data").le32(4000).bytes(pcm);
    return w.b;
}

Bytes avi(uint32_t seed)
{
    W w;
    w.raw("RIFF").le32(0).raw("AVI ").raw("LIST").le32(4 + 8 + 56).raw("hdrl").raw("avih").le32(56).zeros(56);
    Bytes frames = noise(2048, seed);
    w.raw("LIST").le32(4 + 8 + 2048).raw("movi").raw("00dc").le32(2048).bytes(frames);
    w.setLe32(4, static_cast<uint32_t>(w.b.size() - 8));
    return w.b;
}

Bytes aiff(uint32_t seed)
{
    W w;
    w.raw("FORM").be32(0).raw("AIFF").raw("COMM").be32(18).be16(1).be32(1000).be16(16).raw(std::string_view("\x40\x0B\xFA\0\0\0\0\0\0\0", 10));
    w.raw("SSND").be32(8 + 2000).be32(0).be32(0).bytes(noise(2000, seed));
    w.setBe32(4, static_cast<uint32_t>(w.b.size() - 8));
    return w.b;
}

Bytes isoBmff(std::string_view brand, uint32_t seed)
{
    W w;
    w.be32(20).raw("ftyp").raw(brand).be32(0).raw("isom");
    Bytes media = noise(3000, seed);
    w.be32(8 + 3000).raw("mdat").bytes(media);
    w.be32(8 + 16).raw("moov").be32(16).raw("mvhd").zeros(8);
    return w.b;
}

Bytes asf(bool video, uint32_t seed)
{
    const std::string_view header("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    const std::string_view props("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
    const std::string_view stream("\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65", 16);
    const std::string_view audio("\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B", 16);
    const std::string_view vid("\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B", 16);
    const std::string_view data("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    constexpr uint32_t kPackets = 8, kPacketSize = 400;
    constexpr uint64_t kPropsLen = 104;
    const uint64_t streamLen = 24 + 16 + 16 + 8 + 4 + 4 + 2 + 4;
    const uint64_t headerLen = 30 + kPropsLen + streamLen;
    const uint64_t dataLen = 50 + uint64_t{kPackets} * kPacketSize;
    W w;
    w.raw(header).le64(headerLen).le32(2).u8(1).u8(2);
    w.raw(props).le64(kPropsLen).zeros(16).le64(headerLen + dataLen).le64(0).le64(kPackets).le64(0).le64(0).le64(0)
        .le32(2).le32(kPacketSize).le32(kPacketSize).le32(128000);
    w.raw(stream).le64(streamLen).raw(video ? vid : audio).zeros(16).le64(0).le32(0).le32(0).le16(1).le32(0);
    w.raw(data).le64(dataLen).zeros(16).le64(kPackets).u8(1).u8(1);
    for (uint32_t p = 0; p < kPackets; ++p) {
        // Error correction data (two bytes), then parsing information and one payload.
        w.u8(0x82).u8(0).u8(0).u8(0x00).u8(0x5D).le32(p * 100).le16(100);
        w.bytes(noise(kPacketSize - 11, seed + p));
    }
    return w.b;
}

uint32_t oggCrc(const Bytes& page)
{
    uint32_t crc = 0;
    for (uint8_t byte : page) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

Bytes ogg(uint32_t seed)
{
    Bytes out;
    auto page = [&](uint8_t flags, uint32_t seq, const Bytes& body) {
        W w;
        w.raw("OggS").u8(0).u8(flags).le64(seq).le32(0x1234 + seed).le32(seq).le32(0).u8(1).u8(static_cast<uint8_t>(body.size()));
        w.bytes(body);
        w.setLe32(22, oggCrc(w.b));
        out.insert(out.end(), w.b.begin(), w.b.end());
    };
    W ident;
    ident.u8(1).raw("vorbis").le32(0).u8(1).le32(44100).le32(0).le32(128000).le32(0).u8(0xB8).u8(1);
    page(0x02, 0, ident.b);
    constexpr uint32_t kPages = 16;
    for (uint32_t i = 1; i < kPages; ++i)
        page(0x00, i, noise(250, seed + i));
    page(0x04, kPages, noise(100, seed + kPages));
    return out;
}

uint8_t crc8(const uint8_t* p, size_t n)
{
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
}
uint16_t crc16(const uint8_t* p, size_t n)
{
    uint16_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= static_cast<uint16_t>(p[i] << 8);
        for (int k = 0; k < 8; ++k)
            c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    }
    return c;
}

Bytes flac(uint32_t seed)
{
    const int frames = 3;
    W w;
    w.raw("fLaC").u8(0x80).u8(0).be16(34);
    // STREAMINFO: block sizes 4096, frame sizes, 44100 Hz mono 16-bit, total samples.
    w.be16(4096).be16(4096).u8(0).be16(0).u8(0).be16(0);
    const uint64_t total = 4096ull * frames;
    const uint64_t packed = (44100ull << 44) | (0ull << 41) | (15ull << 36) | total;
    w.be64(packed).bytes(noise(16, seed));
    for (int f = 0; f < frames; ++f) {
        W fr;
        fr.u8(0xFF).u8(0xF8).u8(0xC9).u8(0x08).u8(static_cast<uint8_t>(f));
        fr.u8(crc8(fr.b.data(), fr.b.size()));
        // Verbatim subframe: header byte then 4096 16-bit samples.
        fr.u8(0x02);
        Bytes pcm = noise(8192, seed + f, 0xFF);
        fr.bytes(pcm);
        fr.be16(crc16(fr.b.data(), fr.b.size()));
        w.bytes(fr.b);
    }
    return w.b;
}

Bytes mp3(uint32_t seed) { return mp3OfFrames(seed, 12); }

Bytes midi(uint32_t seed)
{
    W w;
    w.raw("MThd").be32(6).be16(1).be16(2).be16(96);
    for (int t = 0; t < 2; ++t) {
        // A tempo, then notes on and off (running status on the offs), then the end.
        Bytes ev{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
        const int notes = t == 0 ? 500 : 4;
        for (int n = 0; n < notes; ++n) {
            const uint8_t key = static_cast<uint8_t>(0x30 + (seed + t + n * 7) % 40);
            const uint8_t delta = static_cast<uint8_t>(n % 5 == 0 ? 0x60 : 0x18);
            ev.insert(ev.end(), {0x00, 0x90, key, 0x40, delta, 0x90, key, 0x00});
        }
        ev.insert(ev.end(), {0x00, 0xFF, 0x2F, 0x00});
        w.raw("MTrk").be32(static_cast<uint32_t>(ev.size())).bytes(ev);
    }
    return w.b;
}

// EBML element: ID bytes, a size of 8 bytes, the data.
Bytes ebml(std::string_view id, const Bytes& data)
{
    W w;
    w.raw(id).u8(0x01).u8(0).be16(0).be32(static_cast<uint32_t>(data.size())).bytes(data);
    return w.b;
}

Bytes mkv(uint32_t seed)
{
    W head;
    head.raw("\x42\x86").u8(0x81).u8(1).raw("\x42\x82").u8(0x88).raw("matroska");
    W w;
    w.raw("\x1A\x45\xDF\xA3").u8(0x80 | static_cast<uint8_t>(head.b.size())).bytes(head.b);
    W seg;
    seg.bytes(ebml("\x15\x49\xA9\x66", ebml("\x2A\xD7\xB1", Bytes{0x0F, 0x42, 0x40})));  // Info: timecode scale
    W track;
    track.bytes(ebml("\xD7", Bytes{1})).bytes(ebml("\x83", Bytes{1})).bytes(ebml("\x86", Bytes{'V', '_', 'M', 'S'}));
    seg.bytes(ebml("\x16\x54\xAE\x6B", ebml("\xAE", track.b)));  // Tracks
    for (uint32_t cl = 0; cl < 3; ++cl) {
        W cluster;
        cluster.bytes(ebml("\xE7", Bytes{static_cast<uint8_t>(cl * 10)}));
        for (uint32_t b = 0; b < 6; ++b) {
            W block;
            block.u8(0x81).be16(b * 40).u8(0x80).bytes(noise(160, seed + cl * 8 + b));
            cluster.bytes(ebml("\xA3", block.b));
        }
        seg.bytes(ebml("\x1F\x43\xB6\x75", cluster.b));
    }
    w.bytes(ebml("\x18\x53\x80\x67", seg.b));
    return w.b;
}

Bytes flv(uint32_t seed) { return flvOfTags(seed, 4); }

}  // namespace

Bytes flvOfTags(uint32_t seed, unsigned tags)
{
    W w;
    w.raw("FLV").u8(1).u8(5).be32(9).be32(0);
    for (unsigned t = 0; t < tags; ++t) {
        const uint32_t len = 300 + t % 64;
        w.u8(t % 2 ? 9 : 8).u8(0).be16(len).zeros(3).u8(0).zeros(3).bytes(noise(len, seed + t)).be32(11 + len);
    }
    return w.b;
}

namespace {

Bytes pdf(uint32_t seed, size_t padding = 0)
{
    std::string s = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offs;
    auto obj = [&](const std::string& body) {
        offs.push_back(s.size());
        s += std::to_string(offs.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    const std::string content =
        "BT /F1 12 Tf 20 100 Td (sample " + std::to_string(seed) + ") Tj ET" + std::string(padding, ' ');
    obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const size_t xref = s.size();
    s += "xref\n0 5\n0000000000 65535 f \n";
    char line[32];
    for (size_t o : offs) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        s += line;
    }
    s += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes(s.begin(), s.end());
}

Bytes zip(const std::vector<std::pair<std::string, Bytes>>& entries)
{
    W w, cd;
    for (const auto& [name, data] : entries) {
        const uint32_t crc = crc32(data.data(), data.size());
        const uint32_t at = static_cast<uint32_t>(w.b.size());
        w.raw("PK\x03\x04").le16(20).le16(0).le16(0).le16(0).le16(0x21).le32(crc).le32(static_cast<uint32_t>(data.size()))
            .le32(static_cast<uint32_t>(data.size())).le16(static_cast<uint16_t>(name.size())).le16(0).raw(name).bytes(data);
        cd.raw("PK\x01\x02").le16(20).le16(20).le16(0).le16(0).le16(0).le16(0x21).le32(crc)
            .le32(static_cast<uint32_t>(data.size())).le32(static_cast<uint32_t>(data.size()))
            .le16(static_cast<uint16_t>(name.size())).le16(0).le16(0).le16(0).le16(0).le32(0).le32(at).raw(name);
    }
    const uint32_t cdAt = static_cast<uint32_t>(w.b.size());
    w.bytes(cd.b);
    w.raw("PK\x05\x06").le16(0).le16(0).le16(static_cast<uint16_t>(entries.size())).le16(static_cast<uint16_t>(entries.size()))
        .le32(static_cast<uint32_t>(cd.b.size())).le32(cdAt).le16(0);
    return w.b;
}

Bytes ole2(std::string_view stream, uint32_t seed)
{
    // v3 file: header, FAT in sector 0, directory in sector 1, stream in 2..5.
    W w;
    w.raw("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1").zeros(16).le16(0x3E).le16(3).le16(0xFFFE).le16(9).le16(6).zeros(6);
    w.le32(0).le32(1).le32(1).le32(0).le32(4096).le32(0xFFFFFFFE).le32(0).le32(0xFFFFFFFE).le32(0);
    w.le32(0);
    for (int i = 1; i < 109; ++i)
        w.le32(0xFFFFFFFF);
    W fat;
    fat.le32(0xFFFFFFFD).le32(0xFFFFFFFE).le32(3).le32(4).le32(5).le32(0xFFFFFFFE);
    while (fat.b.size() < 512)
        fat.le32(0xFFFFFFFF);
    w.bytes(fat.b);
    auto entry = [&](std::string_view name, uint8_t type, uint32_t start, uint32_t size, uint32_t child) {
        W e;
        for (char ch : name)
            e.le16(static_cast<uint8_t>(ch));
        e.le16(0).zeros(64 - 2 * (name.size() + 1)).le16(static_cast<uint16_t>(2 * (name.size() + 1))).u8(type).u8(1);
        e.le32(0xFFFFFFFF).le32(0xFFFFFFFF).le32(child).zeros(16).le32(0).le64(0).le64(0).le32(start).le32(size).le32(0);
        w.bytes(e.b);
    };
    entry("Root Entry", 5, 0xFFFFFFFE, 0, 1);
    entry(stream, 2, 2, 2048, 0xFFFFFFFF);
    w.zeros(256);
    w.bytes(noise(2048, seed));
    return w.b;
}

// A RAR 5 vint.
void rarVint(W& w, uint64_t v)
{
    do {
        w.u8(static_cast<uint8_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
        v >>= 7;
    } while (v);
}

// A RAR 5 header: its CRC-32, its size, then the fields given.
void rarHeader(W& w, const Bytes& fields)
{
    W body;
    rarVint(body, fields.size());
    body.bytes(fields);
    w.le32(crc32(body.b.data(), body.b.size())).bytes(body.b);
}

Bytes rar5(uint32_t seed)
{
    W w;
    w.raw(std::string_view("Rar!\x1A\x07\x01\x00", 8));
    W main;
    rarVint(main, 1);  // main archive header
    rarVint(main, 0);
    rarVint(main, 0);  // archive flags
    rarHeader(w, main.b);
    const Bytes data = noise(2000, seed);
    W file;
    rarVint(file, 2);     // file header
    rarVint(file, 0x02);  // it has a data area
    rarVint(file, data.size());
    rarVint(file, 0x04);  // file flags: the data CRC follows
    rarVint(file, data.size());
    rarVint(file, 0x20);  // attributes
    file.le32(crc32(data.data(), data.size()));
    rarVint(file, 0);  // stored, version 0
    rarVint(file, 1);  // host OS: Unix
    rarVint(file, 5);
    file.raw("a.bin");
    rarHeader(w, file.b);
    w.bytes(data);
    W end;
    rarVint(end, 5);
    rarVint(end, 0);
    rarVint(end, 0);
    rarHeader(w, end.b);
    return w.b;
}

Bytes sevenZip(uint32_t seed)
{
    const Bytes packed = noise(3000, seed);
    // Header: main streams (one packed stream, one folder with the Copy
    // coder, the file's CRC), the file's name, then the end.
    W h;
    h.u8(0x01).u8(0x04);
    h.u8(0x06).u8(0).u8(1).u8(0x09).u8(0x80 | (packed.size() >> 8)).u8(packed.size() & 0xFF).u8(0);
    h.u8(0x07).u8(0x0B).u8(1).u8(0).u8(1).u8(0x01).u8(0x00);
    h.u8(0x0C).u8(0x80 | (packed.size() >> 8)).u8(packed.size() & 0xFF).u8(0);
    // The file's CRC in the substreams, where 7-Zip puts it.
    h.u8(0x08).u8(0x0A).u8(1).le32(crc32(packed.data(), packed.size())).u8(0);
    h.u8(0);
    // Files: one, named "a.bin" (UTF-16).
    const std::string name = "a.bin";
    h.u8(0x05).u8(1).u8(0x11).u8(static_cast<uint8_t>(1 + 2 * (name.size() + 1))).u8(0);
    for (char ch : name)
        h.le16(static_cast<uint8_t>(ch));
    h.le16(0).u8(0);
    h.u8(0);
    W w;
    w.raw("7z\xBC\xAF\x27\x1C").u8(0).u8(4).le32(0).le64(packed.size()).le64(h.b.size())
        .le32(crc32(h.b.data(), h.b.size()));
    w.setLe32(8, crc32(w.b.data() + 12, 20));
    w.bytes(packed).bytes(h.b);
    return w.b;
}

Bytes gzip(uint32_t seed)
{
    Bytes text;
    std::mt19937 rng(seed);
    for (int i = 0; i < 1200; ++i) {
        std::string line = "line " + std::to_string(rng()) + " of the sample text " + std::to_string(rng() % 977) + "\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    return deflated(text, 15 + 16, 6);
}

Bytes sqlite(uint32_t seed)
{
    // A real database, written by the SQLite library in memory: a table and
    // an index over several 1 KiB pages.
    std::string sql = "PRAGMA page_size=1024; CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
                      "CREATE INDEX t_name ON t(name); BEGIN;";
    std::mt19937 rng(seed);
    for (int i = 0; i < 60; ++i)
        sql += "INSERT INTO t(name, note) VALUES('n" + std::to_string(rng()) + "', '" + std::string(20 + rng() % 40, 'a' + i % 26) + "');";
    return sqliteOf(sql + "COMMIT;");
}

// The PE checksum: 16-bit words summed with carries folded, the checksum
// field as zero, plus the file's length.
uint32_t peChecksum(const Bytes& b, size_t field)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        if (i >= field && i < field + 4)
            continue;
        sum += b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + b.size());
}

Bytes exe(uint32_t seed)
{
    W w;
    w.raw("MZ").zeros(0x3A).le32(0x80).zeros(0x80 - 0x40);
    w.raw(std::string_view("PE\0\0", 4)).le16(0x14C).le16(2).le32(0).le32(0).le32(0).le16(224).le16(0x0102);
    w.le16(0x10B).zeros(222);
    auto section = [&](std::string_view name, uint32_t raw, uint32_t at) {
        w.raw(name).zeros(8 - name.size()).le32(raw).le32(0x1000).le32(raw).le32(at).zeros(12).le32(0x60000020);
    };
    section(".text", 3072, 0x200);
    section(".data", 1024, 0xE00);
    w.zeros(0x200 - w.b.size());
    w.bytes(noise(4096, seed));
    constexpr size_t kChecksum = 0x80 + 4 + 20 + 64;
    w.setLe32(kChecksum, peChecksum(w.b, kChecksum));
    return w.b;
}

Bytes rtf(uint32_t seed)
{
    const std::string s = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\\f0 Sample \\{" + std::to_string(seed)
                          + "\\} text {\\b bold}\\par }";
    return Bytes(s.begin(), s.end());
}

// Program stream: 2048-byte packs, each a pack header and one video packet,
// the first with a system header; the stream ends with the end code.
Bytes mpegPs(bool mpeg2, uint32_t seed)
{
    constexpr size_t kPack = 2048;
    W w;
    for (int p = 0; p < 5; ++p) {
        const size_t start = w.b.size();
        w.raw(std::string_view("\x00\x00\x01\xBA", 4));
        const unsigned stuffing = mpeg2 ? p % 3 : 0;
        if (mpeg2)  // '01', SCR and extension with their markers, mux rate, stuffing
            w.u8(0x44).u8(p).u8(0x04).u8(0).u8(0x04).u8(0x01).u8(0x01).u8(0x89).u8(0xC3).u8(0xF8 | stuffing);
        else  // '0010', SCR with markers, mux rate with markers
            w.u8(0x21).u8(p).u8(0x01).u8(0).u8(0x01).u8(0x80).u8(0x1B).u8(0x83);
        w.bytes(Bytes(stuffing, 0xFF));
        if (p == 0) {
            w.raw(std::string_view("\x00\x00\x01\xBB", 4)).be16(12);
            w.u8(0x80).u8(0x1B).u8(0x83).u8(0x04).u8(0xE1).u8(0xFF);
            w.u8(0xE0).u8(0xE0).u8(0xE8).u8(0xBD).u8(0xE0).u8(0x20);
        }
        const size_t body = kPack - (w.b.size() - start) - 6;
        w.raw(std::string_view("\x00\x00\x01\xE0", 4)).be16(static_cast<uint32_t>(body));
        w.bytes(noise(body, seed + p, 0));
    }
    w.raw(std::string_view("\x00\x00\x01\xB9", 4));
    return w.b;
}

// Transport stream: a PAT packet, then video packets, one with an adaptation
// field and one with an adaptation field only, then a null packet.
Bytes mpegTs(uint32_t seed) { return transportStream(seed, 20); }

}  // namespace

Bytes transportStream(uint32_t seed, unsigned packets)
{
    W w;
    for (unsigned i = 0; i < packets; ++i) {
        const size_t start = w.b.size();
        const unsigned pid = i == 0 ? 0 : i + 1 == packets ? 0x1FFF : 0x100;
        const unsigned control = i == 5 ? 3 : i == 9 ? 2 : 1;
        w.u8(0x47).u8((i < 2 ? 0x40 : 0) | (pid >> 8)).u8(pid & 0xFF).u8((control << 4) | (i & 0x0F));
        if (control == 2)
            w.u8(183).u8(0).bytes(Bytes(182, 0xFF));
        else if (control == 3)
            w.u8(7).u8(0x10).zeros(6);
        w.bytes(noise(188 - (w.b.size() - start), seed + i));
    }
    return w.b;
}

namespace {

// Icon file with a bitmap image and a PNG image.
Bytes ico(uint32_t seed)
{
    W bitmap;
    bitmap.le32(40).le32(16).le32(32).le16(1).le16(32).le32(0).le32(0).le32(0).le32(0).le32(0).le32(0);
    bitmap.bytes(noise(16 * 16 * 4, seed)).zeros(16 * 4);
    const Bytes picture = png(seed);
    constexpr uint32_t kTable = 6 + 2 * 16;
    W w;
    w.le16(0).le16(1).le16(2);
    w.u8(16).u8(16).u8(0).u8(0).le16(1).le16(32).le32(static_cast<uint32_t>(bitmap.b.size())).le32(kTable);
    w.u8(16).u8(16).u8(0).u8(0).le16(1).le16(32).le32(static_cast<uint32_t>(picture.size()));
    w.le32(kTable + static_cast<uint32_t>(bitmap.b.size()));
    w.bytes(bitmap.b).bytes(picture);
    return w.b;
}

// AMR narrowband storage file: 12.2 kbit/s frames, some 4.75 kbit/s frames,
// a comfort-noise frame and a no-data frame.
Bytes amr(uint32_t seed)
{
    W w;
    w.raw("#!AMR\n");
    for (uint32_t i = 0; i < 60; ++i) {
        if (i == 20)
            w.u8(0x44).bytes(noise(5, seed + i));  // comfort noise
        else if (i == 21)
            w.u8(0x7C);  // no data
        else if (i % 7 == 3)
            w.u8(0x04).bytes(noise(12, seed + i));
        else
            w.u8(0x3C).bytes(noise(31, seed + i));
    }
    return w.b;
}

// Sun audio: header, annotation, 16-bit linear samples at 8 kHz mono.
Bytes au(uint32_t seed)
{
    constexpr uint32_t kData = 2000;
    W w;
    w.raw(".snd").be32(32).be32(kData).be32(3).be32(8000).be32(1).raw(std::string_view("sample\0\0", 8));
    w.bytes(noise(kData, seed));
    return w.b;
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc)
{
    return static_cast<uint32_t>(::crc32(crc, data, static_cast<uInt>(size)));
}

Bytes pdfOfSize(uint32_t seed, size_t size)
{
    const size_t base = pdf(seed).size();
    if (size < base)
        return pdf(seed);
    size_t padding = size - base;
    Bytes b = pdf(seed, padding);
    // Numbers in the file grow with the padding: take their extra digits off.
    for (int round = 0; round < 8 && b.size() > size && padding > 0; ++round) {
        padding -= std::min(padding, b.size() - size);
        b = pdf(seed, padding);
    }
    return b;
}

Bytes storedZip(const std::vector<std::pair<std::string, Bytes>>& entries)
{
    return zip(entries);
}

Bytes progressiveJpeg(uint32_t seed)
{
    return progressiveJpegBytes(seed);
}

Bytes waveOfSize(uint32_t seed, size_t size)
{
    constexpr size_t kHeader = 44;
    const size_t pcm = size > kHeader ? size - kHeader : 0;
    W w;
    w.raw("RIFF").le32(static_cast<uint32_t>(kHeader - 8 + pcm)).raw("WAVE").raw("fmt ").le32(16).le16(1).le16(2);
    w.le32(44100).le32(44100 * 4).le16(4).le16(16).raw("data").le32(static_cast<uint32_t>(pcm));
    return w.bytes(noise(pcm, seed, 0)).b;
}

Bytes mp3OfFrames(uint32_t seed, size_t frames)
{
    W w;
    w.raw("ID3").u8(3).u8(0).u8(0).u8(0).u8(0).u8(0).u8(20).zeros(20);
    for (size_t i = 0; i < frames; ++i)
        w.raw("\xFF\xFB\x90\x64").bytes(noise(413, seed + static_cast<uint32_t>(i)));
    w.raw("TAG").zeros(125);
    return w.b;
}

std::vector<Sample> allSamples(uint32_t seed)
{
    const Bytes xml{'<', 'x', '/', '>'};
    return {
        {"jpg", jpeg(seed)}, {"png", png(seed)}, {"gif", gif(seed)}, {"bmp", bmp(seed)}, {"tif", tiff(seed)},
        {"psd", psd(seed)}, {"wav", wav(seed)}, {"avi", avi(seed)}, {"aif", aiff(seed)},
        {"mp4", isoBmff("isom", seed)}, {"mov", isoBmff("qt  ", seed)}, {"m4a", isoBmff("M4A ", seed)},
        {"3gp", isoBmff("3gp4", seed)}, {"wma", asf(false, seed)}, {"wmv", asf(true, seed)}, {"ogg", ogg(seed)},
        {"flac", flac(seed)}, {"mp3", mp3(seed)}, {"mid", midi(seed)}, {"mkv", mkv(seed)}, {"flv", flv(seed)},
        {"pdf", pdf(seed, 3000)}, {"zip", zip({{"a.txt", noise(2500, seed)}, {"b.bin", noise(1500, seed + 1)}})},
        {"docx", zip({{"[Content_Types].xml", xml}, {"word/document.xml", text(3000, seed)}})},
        {"xlsx", zip({{"[Content_Types].xml", xml}, {"xl/workbook.xml", text(3000, seed)}})},
        {"doc", ole2("WordDocument", seed)}, {"xls", ole2("Workbook", seed)}, {"rtf", rtf(seed)},
        {"rar", rar5(seed)}, {"7z", sevenZip(seed)}, {"gz", gzip(seed)}, {"sqlite", sqlite(seed)}, {"exe", exe(seed)},
        {"mpg", mpegPs(true, seed)}, {"mpg", mpegPs(false, seed)}, {"ts", mpegTs(seed)}, {"ico", ico(seed)},
        {"amr", amr(seed)}, {"au", au(seed)},
    };
}

Bytes liveWebm(uint32_t seed)
{
    // Known sizes as ebml() writes them; unknown ones as all ones.
    const auto unknown = [](std::string_view id, const Bytes& data) {
        W w;
        w.raw(id).u8(0x01).bytes(Bytes(7, 0xFF)).bytes(data);
        return w.b;
    };
    const Bytes header = ebml("\x1A\x45\xDF\xA3", W().bytes(ebml("\x42\x86", {1})).bytes(ebml("\x42\x82", {'w', 'e', 'b', 'm'})).b);
    const Bytes info = ebml("\x15\x49\xA9\x66", ebml("\x2A\xD7\xB1", {0x0F, 0x42, 0x40}));
    const Bytes track = W().bytes(ebml("\xD7", {1})).bytes(ebml("\x83", {1})).bytes(ebml("\x86", {'V', '_', 'V', 'P', '8'})).b;
    const Bytes tracks = ebml("\x16\x54\xAE\x6B", ebml("\xAE", track));
    W clusters;
    for (uint8_t k = 0; k < 3; ++k) {
        W body;
        body.bytes(ebml("\xE7", {k}));
        for (uint32_t f = 0; f < 4; ++f)
            body.bytes(ebml("\xA3", W().u8(0x81).be16(f * 10).u8(0x80).bytes(noise(700 + 50 * f, seed + k * 8 + f)).b));
        clusters.bytes(unknown("\x1F\x43\xB6\x75", body.b));
    }
    const Bytes cues = ebml("\x1C\x53\xBB\x6B", ebml("\xBB", W().bytes(ebml("\xB3", {0})).bytes(ebml("\xB7", ebml("\xF7", {1}))).b));
    return W().bytes(header).bytes(unknown("\x18\x53\x80\x67", W().bytes(info).bytes(tracks).bytes(clusters.b).bytes(cues).b)).b;
}

Bytes riffMidi(uint32_t seed)
{
    const Bytes smf = midi(seed);
    W data;
    data.raw("data").le32(static_cast<uint32_t>(smf.size())).bytes(smf);
    if (data.b.size() % 2)
        data.u8(0);
    return W().raw("RIFF").le32(static_cast<uint32_t>(4 + data.b.size())).raw("RMID").bytes(data.b).b;
}

Bytes stereoTones(size_t frames)
{
    W w;
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            w.le16(static_cast<uint16_t>(static_cast<int16_t>(9000 * std::sin(i * (ch ? 0.031 : 0.05)) + (i * 7 % 13))));
    return w.b;
}

// Deflate data of `in`: raw (windowBits -15), zlib (15) or gzip (31).
Bytes deflated(const Bytes& in, int windowBits, int level, int strategy)
{
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, strategy);
    Bytes out(deflateBound(&zs, in.size()) + 64);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}



// A ZIP of one deflated member whose directory names it `entries` times.
Bytes zipNamingOneMember(const Bytes& content, int entries)
{
    const Bytes packed = deflated(content, -15);
    W w;
    w.raw("PK\x03\x04").le16(20).le16(0).le16(8).le16(0).le16(0x21).le32(crc32(content.data(), content.size()));
    w.le32(uint32_t(packed.size())).le32(uint32_t(content.size())).le16(5).le16(0).raw("a.bin").bytes(packed);
    const uint32_t cd = uint32_t(w.b.size());
    for (int i = 0; i < entries; ++i) {
        const std::string name = "m" + std::to_string(1000 + i);
        w.raw("PK\x01\x02").le16(20).le16(20).le16(0).le16(8).le16(0).le16(0x21).le32(crc32(content.data(), content.size()));
        w.le32(uint32_t(packed.size())).le32(uint32_t(content.size())).le16(uint16_t(name.size())).le16(0).le16(0);
        w.le16(0).le16(0).le32(0).le32(0).raw(name);
    }
    const uint32_t cdSize = uint32_t(w.b.size()) - cd;
    w.raw("PK\x05\x06").le16(0).le16(0).le16(uint16_t(entries)).le16(uint16_t(entries)).le32(cdSize).le32(cd).le16(0);
    return w.b;
}

Bytes tiffOfStrips(const Bytes& data, const std::vector<Strip>& strips, uint32_t rowsPerStrip)
{
    const uint32_t n = uint32_t(strips.size());
    const uint16_t entries = 9;
    const uint32_t ifd = 8, arrays = ifd + 2 + 12 * entries + 4, base = arrays + 8 * n;
    W w;
    w.raw("II").le16(42).le32(ifd).le16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        w.le16(tag).le16(type).le32(count).le32(value);
    };
    entry(256, 3, 1, 256);
    entry(257, 4, 1, rowsPerStrip * n);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 8);
    entry(262, 3, 1, 1);
    entry(273, 4, n, arrays);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, rowsPerStrip);
    entry(279, 4, n, arrays + 4 * n);
    w.le32(0);
    for (const Strip& s : strips)
        w.le32(base + s.at);
    for (const Strip& s : strips)
        w.le32(s.length);
    return w.bytes(data).b;
}

// A PDF whose chain of `sections` cross-reference sections, each an object
// of its own with its own /Prev, all reach one Flate cross-reference stream.
Bytes pdfSharingOneXrefStream(int sections, size_t freeEntries)
{
    std::string s = "%PDF-1.5\n";
    const size_t catalog = s.size();
    s += "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    // Entry 0 and the free ones: type 0, the rest of each entry any bytes.
    Bytes entries{0, 0, 0, 0, 0, 0xFF, 0xFF};
    entries.insert(entries.end(), {1, uint8_t(catalog >> 24), uint8_t(catalog >> 16), uint8_t(catalog >> 8), uint8_t(catalog), 0, 0});
    const Bytes random = noise(freeEntries * 7, 3, 0);
    for (size_t i = 0; i < freeEntries; ++i) {
        entries.push_back(0);
        entries.insert(entries.end(), random.begin() + long(i * 7), random.begin() + long(i * 7 + 6));
    }
    const Bytes packed = deflated(entries, 15);
    std::vector<size_t> at;
    for (int k = 0; k < sections; ++k) {
        at.push_back(s.size());
        s += std::to_string(2 + k) + " 0 obj\n<< /Prev " + std::string(10, '#') + "\n";
    }
    for (int k = 0; k + 1 < sections; ++k) {
        const std::string prev = std::to_string(at[size_t(k) + 1]);
        const size_t mark = s.find(std::string(10, '#'));
        s.replace(mark, 10, prev + std::string(10 - prev.size(), ' '));
    }
    s.replace(s.find(std::string(10, '#')), 10, std::string(10, ' '));
    s = s.substr(0, s.rfind("/Prev")) + s.substr(s.rfind("/Prev") + 5);
    s += std::to_string(2 + sections) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(entries.size() / 7)
         + " /W [1 4 2] /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n";
    s.append(packed.begin(), packed.end());
    s += "\nendstream\nendobj\nstartxref\n" + std::to_string(at[0]) + "\n%%EOF\n";
    return Bytes(s.begin(), s.end());
}

Bytes sqliteOf(const std::string& sql)
{
    sqlite3* db = nullptr;
    Bytes out;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
        sqlite3_int64 size = 0;
        unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
        if (image)
            out.assign(image, image + size);
        sqlite3_free(image);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace carve_samples
