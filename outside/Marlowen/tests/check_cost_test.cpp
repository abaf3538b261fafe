// What each format check costs on hostile finds, counted in decoded bytes:
// data that expands far past the find stops at its budget and is left
// unchecked; members or strips that name one stretch of the file have it
// decoded once, and members or strips that lie over each other are damage.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "format_check.h"
#include "kx/mem_device.h"
#include "kx/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kx::marlowen::FormatCheck;
using Outcome = FormatCheck::Outcome;
constexpr uint64_t kKiB = 1024, kMiB = kKiB * kKiB;

// Deflate data of `in`: raw (windowBits -15), zlib (15) or gzip (31).
Bytes deflated(const Bytes& in, int windowBits)
{
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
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

uint32_t crcOf(const Bytes& b) { return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size()))); }

struct Writer {
    Bytes b;
    Writer& raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    Writer& bytes(const Bytes& d) { b.insert(b.end(), d.begin(), d.end()); return *this; }
    Writer& le16(uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); return *this; }
    Writer& le32(uint32_t v) { le16(v & 0xFFFF); return le16(v >> 16); }
};

// A ZIP of one deflated member whose directory names it `entries` times.
Bytes zipNamingOneMember(const Bytes& content, int entries)
{
    const Bytes packed = deflated(content, -15);
    Writer w;
    w.raw("PK\x03\x04").le16(20).le16(0).le16(8).le16(0).le16(0x21).le32(crcOf(content));
    w.le32(uint32_t(packed.size())).le32(uint32_t(content.size())).le16(5).le16(0).raw("a.bin").bytes(packed);
    const uint32_t cd = uint32_t(w.b.size());
    for (int i = 0; i < entries; ++i) {
        const std::string name = "m" + std::to_string(1000 + i);
        w.raw("PK\x01\x02").le16(20).le16(20).le16(0).le16(8).le16(0).le16(0x21).le32(crcOf(content));
        w.le32(uint32_t(packed.size())).le32(uint32_t(content.size())).le16(uint16_t(name.size())).le16(0).le16(0);
        w.le16(0).le16(0).le32(0).le32(0).raw(name);
    }
    const uint32_t cdSize = uint32_t(w.b.size()) - cd;
    w.raw("PK\x05\x06").le16(0).le16(0).le16(uint16_t(entries)).le16(uint16_t(entries)).le32(cdSize).le32(cd).le16(0);
    return w.b;
}

// A grey TIFF of 256-pixel rows, Deflate, whose strips lie where `strips`
// says (offsets relative to the data that follows the directory).
struct Strip {
    uint32_t at, length;
};
Bytes tiffOfStrips(const Bytes& data, const std::vector<Strip>& strips, uint32_t rowsPerStrip)
{
    const uint32_t n = uint32_t(strips.size());
    const uint16_t entries = 9;
    const uint32_t ifd = 8, arrays = ifd + 2 + 12 * entries + 4, base = arrays + 8 * n;
    Writer w;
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
    const Bytes noise = kx::test::patternBytes(freeEntries * 7, 3);
    for (size_t i = 0; i < freeEntries; ++i) {
        entries.push_back(0);
        entries.insert(entries.end(), noise.begin() + long(i * 7), noise.begin() + long(i * 7 + 6));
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

struct Checked {
    FormatCheck check;
    uint64_t decoded = 0;
};

// The check of `bytes` as a find of `type`, and the bytes it decoded.
Checked checkOf(const std::string& type, const Bytes& bytes)
{
    Bytes image = bytes;
    image.resize((bytes.size() + 511) / 512 * 512 + 4096, 0);
    kx::test::MemDevice disk(image);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, image.size(), FS_UNKNOWN);
    Checked out;
    {
        kx::marlowen::Source source(part);
        kx::marlowen::Cursor cursor(source, 0, kx::ByteView(image.data(), 4096));
        const uint64_t before = kx::marlowen::decodedInAll();
        out.check = kx::marlowen::checkFormat(type, cursor, bytes.size());
        out.decoded = kx::marlowen::decodedInAll() - before;
    }
    kx::test::freePartition(part);
    return out;
}

// Data that expands far past the find: the check stops at its budget and
// the find is left unchecked (written as found), never decoded to its end.
TEST(MarlowenCheckCost, ExpansionStopsAtTheFindsBudget)
{
    const Bytes zeros(64 * kMiB, 0);
    struct Case {
        std::string name, type;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        {"gzip of 64 MiB of zeros", "gz", deflated(zeros, 31)},
        {"zip member of 64 MiB of zeros", "zip", zipNamingOneMember(zeros, 1)},
    };
    kx::test::TempDir dir;
    if (kx::test::haveTool("7z")) {
        ASSERT_TRUE(kx::test::writeFile(dir.file("zeros.bin"), zeros));
        const auto r = kx::test::run({"7z", "a", "-bd", dir.file("zeros.7z"), dir.file("zeros.bin")});
        ASSERT_EQ(r.status, 0) << r.err;
        cases.push_back({"7z of 64 MiB of zeros", "7z", kx::test::readFile(dir.file("zeros.7z"))});
    }
    for (const Case& c : cases) {
        ASSERT_LT(c.bytes.size(), zeros.size() / kx::marlowen::kDecodeRatio) << c.name;
        const Checked r = checkOf(c.type, c.bytes);
        EXPECT_EQ(r.check.outcome, Outcome::Unchecked) << c.name;
        // The budget, and at most one decoder's buffer past it.
        EXPECT_LE(r.decoded, c.bytes.size() * kx::marlowen::kDecodeRatio + 256 * kKiB) << c.name;
    }
    // Data within its budget is still checked.
    const Bytes text = kx::test::patternBytes(256 * kKiB, 8);
    EXPECT_EQ(checkOf("gz", deflated(text, 31)).check.outcome, Outcome::Whole);
    EXPECT_EQ(checkOf("zip", zipNamingOneMember(text, 1)).check.outcome, Outcome::Whole);
}

// Parts of a file that name one stretch of it: the stretch is decoded once;
// parts that lie over part of another are damage.
TEST(MarlowenCheckCost, AStretchNamedManyTimesIsDecodedOnce)
{
    const Bytes rows = kx::test::patternBytes(64 * kKiB, 5);  // 256 rows of 256 pixels
    const Bytes strip = deflated(rows, 15);
    const uint32_t len = uint32_t(strip.size());

    const Checked tiff = checkOf("tif", tiffOfStrips(strip, std::vector<Strip>(16, Strip{0, len}), 256));
    EXPECT_EQ(tiff.check.outcome, Outcome::Whole);
    EXPECT_LE(tiff.decoded, 2 * rows.size()) << "16 strips naming one stream";

    // The first strip holds two streams; the second is the latter of them.
    Bytes two = deflated(rows, 15);
    two.insert(two.end(), strip.begin(), strip.end());
    const Checked over = checkOf("tif", tiffOfStrips(two, {{0, uint32_t(two.size())}, {len, len}}, 256));
    EXPECT_EQ(over.check.outcome, Outcome::Damaged);
    EXPECT_NE(over.check.reason.find("lies over another"), std::string::npos) << over.check.reason;

    const Checked zip = checkOf("zip", zipNamingOneMember(rows, 10));
    EXPECT_EQ(zip.check.outcome, Outcome::Damaged) << "10 entries naming one member";
    EXPECT_NE(zip.check.reason.find("lies over another"), std::string::npos) << zip.check.reason;
    EXPECT_LE(zip.decoded, rows.size());

    const size_t freeEntries = 10000;
    const Checked pdf = checkOf("pdf", pdfSharingOneXrefStream(16, freeEntries));
    EXPECT_EQ(pdf.check.outcome, Outcome::Whole) << pdf.check.reason;
    EXPECT_GE(pdf.decoded, freeEntries * 7) << "the stream is read";
    EXPECT_LE(pdf.decoded, (freeEntries + 2) * 7) << "16 sections reaching one stream";
}

}  // namespace
