// What each format check costs on hostile finds, counted in decoded bytes:
// data that expands far past the find stops at its budget and is left
// unchecked; members or strips that name one stretch of the file have it
// decoded once, and members or strips that lie over each other are damage.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "carve_samples.h"
#include "format_check.h"
#include "kx/mem_device.h"
#include "kx/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using carve_samples::deflated;
using carve_samples::pdfSharingOneXrefStream;
using carve_samples::Strip;
using carve_samples::tiffOfStrips;
using carve_samples::zipNamingOneMember;
using kx::marlowen::FormatCheck;
using Outcome = FormatCheck::Outcome;
constexpr uint64_t kKiB = 1024, kMiB = kKiB * kKiB;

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
    // Told before any member is decoded, however far the member expands.
    const Checked zeros = checkOf("zip", zipNamingOneMember(Bytes(64 * kMiB, 0), 10));
    EXPECT_EQ(zeros.check.outcome, Outcome::Damaged) << "10 entries naming one member of zeros";
    EXPECT_EQ(zeros.decoded, 0u);

    const size_t freeEntries = 10000;
    const Checked pdf = checkOf("pdf", pdfSharingOneXrefStream(16, freeEntries));
    EXPECT_EQ(pdf.check.outcome, Outcome::Whole) << pdf.check.reason;
    EXPECT_GE(pdf.decoded, freeEntries * 7) << "the stream is read";
    EXPECT_LE(pdf.decoded, (freeEntries + 2) * 7) << "16 sections reaching one stream";
}

// Deflate streams are walked to their end without their output: the walk
// ends where zlib's inflate ends, breaks where it breaks, and decodes
// nothing, whatever the stream expands to.
TEST(MarlowenCheckCost, DeflateWalkEndsWhereInflateEnds)
{
    const Bytes text = carve_samples::deflated(kx::test::patternBytes(1000, 1), -15);  // any bytes
    Bytes words;
    for (int i = 0; i < 20000; ++i) {
        const std::string w = "word" + std::to_string(i * 7919 % 1009) + (i % 13 ? " " : "\n");
        words.insert(words.end(), w.begin(), w.end());
    }
    const Bytes zeros(4 * kMiB, 0), random = kx::test::patternBytes(300 * kKiB, 2);
    struct Stream {
        std::string name;
        Bytes bytes;
    };
    std::vector<Stream> streams;
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
        for (int level : {0, 1, 6, 9})
            for (const auto& [name, data] : {std::pair<const char*, const Bytes*>{"text", &words}, {"random", &random}, {"zeros", &zeros}, {"bytes", &text}})
                streams.push_back({std::string(name) + " level " + std::to_string(level) + " strategy " + std::to_string(strategy),
                                   deflated(*data, -15, level, strategy)});
    // Broken ones: cut short, a sector of zeros or of other bytes in the middle.
    const Bytes whole = streams[2].bytes;
    Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    Bytes zeroed = whole, overwritten = whole;
    std::fill(zeroed.begin() + long(whole.size() / 2), zeroed.begin() + long(whole.size() / 2 + 512), 0);
    const Bytes other = kx::test::patternBytes(512, 9);
    std::copy(other.begin(), other.end(), overwritten.begin() + long(whole.size() / 3));
    streams.push_back({"cut short", cut});
    streams.push_back({"zeros inside", zeroed});
    streams.push_back({"other bytes inside", overwritten});
    for (const Stream& s : streams) {
        Bytes image = s.bytes;
        image.resize((s.bytes.size() + 511) / 512 * 512 + 4096, 0x5A);
        kx::test::MemDevice disk(image);
        Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, image.size(), FS_UNKNOWN);
        {
            kx::marlowen::Source source(part);
            kx::marlowen::Cursor cursor(source, 0, kx::ByteView(image.data(), 4096));
            const auto inflated = kx::marlowen::inflateRaw(cursor, 0, s.bytes.size(), {});
            const uint64_t before = kx::marlowen::decodedInAll();
            const auto walked = kx::marlowen::deflateEnd(cursor, 0, s.bytes.size());
            EXPECT_EQ(kx::marlowen::decodedInAll(), before) << s.name;
            EXPECT_EQ(walked, inflated) << s.name;
            if (s.name == "cut short") {
                EXPECT_FALSE(walked);
            } else if (s.name.find("level") != std::string::npos) {
                EXPECT_EQ(walked, std::optional<uint64_t>(s.bytes.size())) << s.name;
            }
        }
        kx::test::freePartition(part);
    }
}

}  // namespace
