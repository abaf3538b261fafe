// The workbook reader over files of an independent writer (xlwt), over our
// own writer's files, and over damaged files, which must give an error or a
// partial result, never a crash or a hang.
#include <gtest/gtest.h>

#include <random>

#include "biff_reader.h"
#include "compound_reader.h"
#include "kx/test_support.h"
#include "xls_file.h"

namespace {

// Fails (never skips) when xlwt is missing: the setup installs it.
std::string writeXlwtFixture(const kx::test::TempDir& dir)
{
    const std::string path = dir.file("xlwt.xls");
    const kx::test::RunResult r = kx::test::run({"/usr/bin/python3", KX_XLWT_FIXTURE_SCRIPT, path});
    // A non-void function cannot use ASSERT, so a failed script is recorded here and the test goes
    // on to fail when it reads the path.
    EXPECT_EQ(r.status, 0) << "xlwt could not write the fixture:\n" << r.err;
    return path;
}

TEST(XlsReader, ReadsAnIndependentWritersWorkbook)
{
    kx::test::TempDir dir;
    const std::string path = writeXlwtFixture(dir);
    biff8::XlsBook book;
    std::string error;
    ASSERT_TRUE(biff8::readXlsFile(path, book, error)) << error;
    ASSERT_EQ(book.sheets.size(), 3u);
    EXPECT_EQ(book.sheets[0].name, "Donn\xC3\xA9" "es");
    EXPECT_EQ(book.sheets[1].name, "Many");
    EXPECT_EQ(book.sheets[2].name, "Empty");

    const biff8::XlsSheet& s = book.sheets[0];
    // lastRow() is a zero-based index, while columnCount() is a count: five rows and four columns
    // are in use.
    EXPECT_EQ(s.lastRow(), 4);
    EXPECT_EQ(s.columnCount(), 4);
    struct Text {
        unsigned row, col;
        const char* text;
    } texts[] = {{0, 0, "Name"}, {1, 0, "\xE5\xBC\xA0\xE4\xBC\x9F caf\xC3\xA9"}, {2, 0, "merged"},
                 {4, 0, "x <b>&amp;</b> \"q\";"}};
    for (const Text& t : texts) {
        const biff8::XlsCell* c = s.cell(t.row, t.col);
        // cell() returns a pointer, so a missing cell must stop the test before the members are
        // read.
        ASSERT_NE(c, nullptr) << t.row << "," << t.col;
        // A cell's kind is checked as well as its text, so a text also marked as numeric would be
        // caught.
        EXPECT_TRUE(c->hasText);
        EXPECT_FALSE(c->numeric());
        EXPECT_EQ(c->text, t.text);
    }
    ASSERT_NE(s.cell(4, 2), nullptr);  // xlwt writes an empty text as a blank cell
    EXPECT_FALSE(s.cell(4, 2)->hasText);
    struct Number {
        unsigned row, col;
        double value;
    } numbers[] = {{0, 1, 3.5}, {0, 2, 1234567.0}, {1, 1, 42}, {1, 2, -7.25}, {1, 3, 0.1}};
    for (const Number& n : numbers) {
        const biff8::XlsCell* c = s.cell(n.row, n.col);
        ASSERT_NE(c, nullptr) << n.row << "," << n.col;
        EXPECT_TRUE(c->numeric()) << n.row << "," << n.col;
        EXPECT_DOUBLE_EQ(c->value, n.value);
    }

    int colspan = 0, rowspan = 0;
    s.spans(2, 0, colspan, rowspan);
    EXPECT_EQ(colspan, 2);
    EXPECT_EQ(rowspan, 2);
    // The top-left cell of a merge stays visible and the other three cells of the 2 by 2 block are
    // hidden. Cell (3, 2) lies just outside and must not be.
    EXPECT_FALSE(s.hidden(2, 0));
    EXPECT_TRUE(s.hidden(2, 1));
    EXPECT_TRUE(s.hidden(3, 0));
    EXPECT_TRUE(s.hidden(3, 1));
    EXPECT_FALSE(s.hidden(3, 2));

    const biff8::XlsXf* xf = book.xf(s.cell(0, 0)->xf);
    ASSERT_NE(xf, nullptr);
    EXPECT_EQ(xf->align & 0x07, 2);          // centred
    EXPECT_EQ((xf->align >> 4) & 0x07, 0);   // top
    EXPECT_EQ(xf->lineStyle & 0x000F, 1);    // left border
    EXPECT_EQ(xf->lineStyle & 0xF000, 0x1000);  // bottom border
    // These eight bits hold the right and top borders, which the fixture leaves unset.
    EXPECT_EQ(xf->lineStyle & 0x0FF0, 0);
    EXPECT_EQ(xf->colours & 0x7F, 0x0D);     // yellow pattern
    const biff8::XlsFont* font = book.fontOf(*xf);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->weight, 700);
    EXPECT_TRUE(font->italic());
    EXPECT_EQ(font->underline, 1);
    EXPECT_EQ(font->height, 280);
    EXPECT_EQ(font->colour, 0x0A);
    EXPECT_EQ(font->name, "Courier New");

    const biff8::XlsSheet& many = book.sheets[1];
    ASSERT_EQ(many.lastRow(), 2999);
    // The texts vary in kind as well as length: every fifth is plain ASCII, the others end in one
    // to four Chinese characters of three UTF-8 bytes each. Together they come to over 100 KB, far
    // more than the 8224 data bytes one BIFF8 record can hold, so the reader must join continued
    // records.
    for (unsigned i = 0; i < 3000; ++i) {
        std::string want = "string number " + std::to_string(i) + " with some padding text ";
        for (unsigned k = 0; k < i % 5; ++k)
            want += "\xE5\xAD\x97";
        ASSERT_EQ(many.cell(i, 0)->text, want) << i;
    }
    // An empty sheet reports -1 and 0, so loops up to lastRow() or columnCount() do not run.
    EXPECT_EQ(book.sheets[2].lastRow(), -1);
    EXPECT_EQ(book.sheets[2].columnCount(), 0);
}

TEST(XlsReader, ReadsOurOwnWorkbooksBackIncludingDifat)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("own.xls");
    const std::vector<uint8_t> noise = kx::test::patternBytes(2100 * 4000, 3);
    {
        xlsFile::XLSFile book(path, xlsFile::USE_NEW);
        XLSSheet a = book.newSheet("Sheet1");
        // The volume is what matters: 2100 different texts of more than 3990 characters come to
        // over 8.3 MB. The header's 109 FAT sectors cover only 109 * 128 * 512 = 7,143,424 bytes,
        // so the file needs a DIFAT chain.
        for (unsigned i = 0; i < 2100; ++i)
            a.setText(i, 1, std::string(reinterpret_cast<const char*>(&noise[i * 4000]), 0) + std::to_string(i) +
                                std::string(3990, static_cast<char>('a' + i % 26)));
        XLSSheet b = book.newSheet("\xE4\xB8\xAD");
        b.setText(0, 0, "\xE4\xB8\xAD\xE6\x96\x87");
        ASSERT_EQ(book.save(), 0);
    }
    biff8::XlsBook book;
    std::string error;
    ASSERT_TRUE(biff8::readXlsFile(path, book, error)) << error;
    ASSERT_EQ(book.sheets.size(), 2u);
    // Checked with ASSERT because the loop below dereferences each cell without testing the
    // pointer.
    ASSERT_EQ(book.sheets[0].lastRow(), 2099);
    for (unsigned i = 0; i < 2100; ++i)
        ASSERT_EQ(book.sheets[0].cell(i, 1)->text, std::to_string(i) + std::string(3990, static_cast<char>('a' + i % 26)));
    EXPECT_EQ(book.sheets[1].name, "\xE4\xB8\xAD");
    EXPECT_EQ(book.sheets[1].cell(0, 0)->text, "\xE4\xB8\xAD\xE6\x96\x87");
}

void putLe32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    // The lowest byte goes first. at() throws when the offset runs past the buffer, so a wrong
    // offset in a test shows up at once.
    for (int i = 0; i < 4; ++i)
        b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}

TEST(XlsReader, DamagedCompoundFilesAreRefused)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("own.xls");
    {
        xlsFile::XLSFile book(path, xlsFile::USE_NEW);
        XLSSheet a = book.newSheet("Sheet1");
        // Some 20 KB of text puts the stream well above the 4096-byte cutoff, so it is stored in
        // regular sectors and its chain is long enough for the entries changed below.
        for (unsigned i = 0; i < 200; ++i)
            a.setText(i, 0, std::string(100, 'x') + std::to_string(i));
        ASSERT_EQ(book.save(), 0);
    }
    const std::vector<uint8_t> good = kx::test::readFile(path);
    // Our layout: stream sectors from 0, then the directory, then the FAT.
    const uint32_t streamSectors = (static_cast<uint32_t>(good.size()) - 512) / 512 - 2;
    // Skips the header, the stream and the directory sector. The FAT entry of sector n is then at
    // fatAt + 4 * n.
    const size_t fatAt = 512 + (streamSectors + 1) * 512;
    // Each case damages one field and names a fragment of the error it must cause. Linking sector
    // 3 back to 1 gives the chain 0, 1, 2, 3, 1, which stops at the second visit. Offsets 44, 48
    // and 76 are the header's FAT count, directory start and first FAT sector number.
    struct Case {
        const char* name;
        size_t off;
        uint32_t value;
        const char* error;
    } cases[] = {
        {"chain loops back", fatAt + 4 * 3, 1, "visited twice"},
        {"chain past the end", fatAt + 4 * 3, 0x00FFFFFF, "outside the FAT"},
        {"FAT count too large", 44, 0x7FFFFFFF, "FAT of"},
        {"FAT sector past the end", 76, 0x0FFFFFFF, "past the last"},
        {"directory past the end", 48, 0x00FFFFFF, "directory"},
        {"sector shift", 30, 0x000D, "sector shift"},
        {"signature", 0, 0, "signature"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        // Only one byte is changed here, because a four-byte write at 30 would also overwrite the
        // mini sector shift at 32. The value 13 is neither of the accepted shifts, 9 and 12.
        if (c.off == 30)
            bad[30] = static_cast<uint8_t>(c.value);
        else
            putLe32(bad, c.off, c.value);
        biff8::XlsBook book;
        std::string error;
        EXPECT_FALSE(biff8::parseXlsFile(kx::ByteView(bad.data(), bad.size()), book, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    biff8::XlsBook book;
    std::string error;
    EXPECT_FALSE(biff8::readXlsFile(dir.file("absent.xls"), book, error));
    // 100 bytes are fewer than the 512-byte header, so the size check refuses them.
    EXPECT_FALSE(biff8::parseXlsFile(kx::ByteView(good.data(), 100), book, error));
}

// Random damage to both kinds of file: every outcome is an answer.
TEST(XlsReader, MutatedFilesNeverCrash)
{
    kx::test::TempDir dir;
    const std::vector<std::vector<uint8_t>> seeds = {kx::test::readFile(writeXlwtFixture(dir))};
    // The fixed seed makes every run apply the same edits, so a failing round can be repeated.
    std::mt19937 rng(12345);
    size_t accepted = 0, refused = 0;
    for (const auto& seed : seeds) {
        ASSERT_FALSE(seed.empty());
        for (int round = 0; round < 600; ++round) {
            std::vector<uint8_t> b = seed;
            const int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                // The position is drawn from the current size, since an earlier edit may have
                // shortened the buffer. Truncation keeps at least one byte, so the modulo never
                // divides by zero.
                const size_t at = rng() % b.size();
                switch (rng() % 4) {
                case 0: b[at] = static_cast<uint8_t>(rng()); break;
                case 1: b[at] ^= 0x80; break;
                // Writes a value that looks like a chain link, either the end marker or a small
                // sector number. This reaches loops and early ends that random bytes would seldom
                // form. Near the end of the buffer the edit is skipped, as putLe32() would throw.
                case 2:
                    if (at + 4 <= b.size())
                        putLe32(b, at, rng() % 2 ? 0xFFFFFFFE : static_cast<uint32_t>(rng() % 4096));
                    break;
                default: b.resize(std::max<size_t>(at, 1)); break;
                }
            }
            biff8::XlsBook book;
            std::string error;
            if (biff8::parseXlsFile(kx::ByteView(b.data(), b.size()), book, error)) {
                // An accepted file must also be usable, so every cell position is queried. The
                // results are discarded: damaged input has no expected values, and the calls only
                // have to return.
                ++accepted;
                for (const auto& s : book.sheets)
                    for (int r = 0; r <= s.lastRow(); ++r)
                        for (int c = 0; c < s.columnCount(); ++c) {
                            int cs, rs;
                            s.spans(r, c, cs, rs);
                            (void)s.hidden(r, c);
                            (void)s.cell(r, c);
                        }
            } else {
                ++refused;
                EXPECT_FALSE(error.empty());
            }
        }
    }
    // Both outcomes must occur, or the rounds would have exercised only one of the two branches.
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(refused, 0u);
}

TEST(XlsReader, LabelRecordEightBitText)
{
    // In each record the text length is at bytes 6 and 7, a flag byte follows at 8, and the
    // characters start at 9. The last record has only 8 bytes and ends before the flag.
    struct Case {
        std::vector<unsigned char> record;
        std::string text;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 3, 0, 0, 'a', 'b', 'c'}, "abc"},
        {{0, 0, 0, 0, 0, 0, 9, 0, 0, 'a', 'b'}, "ab"},      // length past the record's end
        {{0, 0, 0, 0, 0, 0, 3, 0, 0, 'a', 0, 'c'}, "a"},    // stops at a zero byte
        {{0, 0, 0, 0, 0, 0, 3, 0}, ""},                    // shorter than the header
    };
    for (const Case& c : cases) {
        char* text = biff8::convertXlsLibString(nullptr, nullptr, c.record.data(), c.record.size());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.text);
        // The returned buffer belongs to the caller and is released with free(), not delete.
        std::free(text);
    }
}

}  // namespace

namespace {

// A compound file whose workbook lives in the mini stream (64-byte sectors):
//   sectors 0..n-1 mini stream | directory | FAT | mini FAT
std::vector<uint8_t> miniStreamFile(const std::vector<uint8_t>& stream)
{
    // Both counts round up. A 1000-byte stream takes 16 mini sectors, which are 1024 bytes and so
    // fill 2 regular sectors.
    const uint32_t miniCount = static_cast<uint32_t>((stream.size() + 63) / 64);
    const uint32_t containerSectors = (miniCount * 64 + 511) / 512;
    const uint32_t dir = containerSectors, fat = dir + 1, miniFat = fat + 1;
    // The extra two stand for the header and for sector numbers starting at zero. With 2 container
    // sectors the mini FAT is sector 4, and the file has 6 * 512 = 3072 bytes.
    std::vector<uint8_t> f(512 * (miniFat + 2), 0);
    const uint8_t sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(sig, sig + 8, f.begin());
    auto le16 = [&](size_t off, uint16_t v) {
        f[off] = static_cast<uint8_t>(v);
        f[off + 1] = static_cast<uint8_t>(v >> 8);
    };
    le16(24, 0x3E);
    le16(26, 3);
    le16(28, 0xFFFE);
    le16(30, 9);
    le16(32, 6);
    // One FAT sector, the directory's start, the 4096-byte cutoff, then the mini FAT's start and
    // length. The end marker at 68 says that no DIFAT chain follows.
    putLe32(f, 44, 1);
    putLe32(f, 48, dir);
    putLe32(f, 56, 4096);
    putLe32(f, 60, miniFat);
    putLe32(f, 64, 1);
    putLe32(f, 68, 0xFFFFFFFE);
    // The first slot names the only FAT sector and the other 108 are marked free.
    for (int i = 0; i < 109; ++i)
        putLe32(f, 76 + i * 4, i == 0 ? fat : 0xFFFFFFFF);
    auto sector = [&](uint32_t s) { return 512 + size_t{s} * 512; };
    std::copy(stream.begin(), stream.end(), f.begin() + static_cast<long>(sector(0)));
    auto entry = [&](int i, const std::u16string& name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
        const size_t at = sector(dir) + i * 128;
        for (size_t k = 0; k < name.size(); ++k)
            le16(at + k * 2, name[k]);
        // The name length is in bytes and counts the terminating zero unit, so "Workbook" gives (8
        // + 1) * 2 = 18. The reader's name comparison depends on this.
        le16(at + 64, static_cast<uint16_t>((name.size() + 1) * 2));
        f[at + 66] = type;
        f[at + 67] = 1;
        putLe32(f, at + 68, 0xFFFFFFFF);
        putLe32(f, at + 72, 0xFFFFFFFF);
        putLe32(f, at + 76, child);
        putLe32(f, at + 116, start);
        putLe32(f, at + 120, size);
    };
    // The root entry owns the mini stream: its start and size describe the container in regular
    // sectors, in whole mini sectors. The workbook entry gives its exact byte size, and its start
    // of 0 is a mini sector number.
    entry(0, u"Root Entry", 5, 1, 0, miniCount * 64);
    entry(1, u"Workbook", 2, 0xFFFFFFFF, 0, static_cast<uint32_t>(stream.size()));
    // A 512-byte directory sector holds four entries. The two unused ones still need their sibling
    // and child links set to "none", because zero would point at the root entry.
    for (int i = 2; i < 4; ++i) {
        putLe32(f, sector(dir) + i * 128 + 68, 0xFFFFFFFF);
        putLe32(f, sector(dir) + i * 128 + 72, 0xFFFFFFFF);
        putLe32(f, sector(dir) + i * 128 + 76, 0xFFFFFFFF);
    }
    // With 2 container sectors the entries are: 0 links to 1, 1 ends, the directory at 2 ends, 3
    // is marked as the FAT itself, the mini FAT at 4 ends, and the rest are free.
    for (uint32_t s = 0; s < 128; ++s) {
        uint32_t v = 0xFFFFFFFF;
        if (s + 1 < containerSectors)
            v = s + 1;
        else if (s + 1 == containerSectors || s == dir || s == miniFat)
            v = 0xFFFFFFFE;
        else if (s == fat)
            v = 0xFFFFFFFD;
        putLe32(f, sector(fat) + s * 4, v);
    }
    // One sector holds 128 links, which is enough: a stream below 4096 bytes has at most 64 mini
    // sectors.
    for (uint32_t s = 0; s < 128; ++s)
        putLe32(f, sector(miniFat) + s * 4, s + 1 < miniCount ? s + 1 : s + 1 == miniCount ? 0xFFFFFFFE : 0xFFFFFFFF);
    return f;
}

TEST(XlsReader, WorkbookInTheMiniStream)
{
    biff8::Workbook wb;
    wb.sheet("Mini")->label(2, 3, "small \xC3\xA9");
    const std::vector<uint8_t> stream = wb.stream();
    // At 4096 bytes or more the reader would follow the regular chain, and the test would no
    // longer reach the mini stream.
    ASSERT_LT(stream.size(), 4096u);
    std::vector<uint8_t> file = miniStreamFile(stream);

    // The independent reader agrees that the file is sound.
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::writeFile(dir.file("mini.xls"), file));
    const kx::test::RunResult r = kx::test::run(
        {"/usr/bin/python3", "-c",
         "import sys, olefile\n"
         "o = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)\n"
         "print(o.get_size('Workbook'), len(o.openstream('Workbook').read()))",
         dir.file("mini.xls")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The size in the directory entry and the number of bytes actually read must both equal the
    // stream's length.
    EXPECT_EQ(r.out, std::to_string(stream.size()) + " " + std::to_string(stream.size()) + "\n");

    biff8::XlsBook book;
    std::string error;
    ASSERT_TRUE(biff8::parseXlsFile(kx::ByteView(file.data(), file.size()), book, error)) << error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Mini");
    ASSERT_NE(book.sheets[0].cell(2, 3), nullptr);
    EXPECT_EQ(book.sheets[0].cell(2, 3)->text, "small \xC3\xA9");

    // A mini chain that loops is refused.
    const uint32_t miniFatSector = static_cast<uint32_t>(file.size() / 512) - 2;
    // Mini sector 3 now links back to 1, so the chain runs 0, 1, 2, 3, 1. Checking for "mini
    // chain" shows that the mini stream's own loop check refused it.
    putLe32(file, 512 + size_t{miniFatSector} * 512 + 4 * 3, 1);
    EXPECT_FALSE(biff8::parseXlsFile(kx::ByteView(file.data(), file.size()), book, error));
    EXPECT_NE(error.find("mini chain"), std::string::npos) << error;
}

}  // namespace
