// The workbook writer's files read back by independent readers (xlrd for the
// BIFF8 records, olefile for the compound file), through the system Python.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "compound_file.h"
#include "kx/test_support.h"
#include "xls_file.h"

namespace {

// One expected cell, with row and column counted from zero. The text is kept as UTF-8 and turned
// into hex only when it is printed for comparison.
struct Cell {
    unsigned row;
    unsigned col;
    bool bold;
    std::string utf8;
};
struct Sheet {
    std::string name;
    std::vector<Cell> cells;  // in row, then column order
};

// Two lower-case digits per byte, so a tab, newline or comma inside a cell cannot break the line
// format: "\n" becomes 0a. The loop variable must stay unsigned, because a negative char shifted
// right would index before the digit table.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Prints the cells in vector order without sorting, so tests must push them in the order the
// readers report. A bold "Name" at row 0, column 1 becomes "0,1,B,4e616d65"; a sheet without cells
// leaves just its heading line.
std::string expectedSheets(const std::vector<Sheet>& sheets)
{
    std::ostringstream out;
    for (const Sheet& s : sheets) {
        out << "sheet " << hex(s.name) << "\n";
        for (const Cell& c : s.cells)
            out << c.row << "," << c.col << "," << (c.bold ? "B" : "-") << "," << hex(c.utf8) << "\n";
    }
    return out.str();
}

struct ReadBack {
    std::string ole;     // the olefile line
    std::string sheets;  // everything xlrd saw
};

// Fails (never skips) when the readers are missing: the setup installs them.
ReadBack readBack(const std::string& path)
{
    const kx::test::RunResult r = kx::test::run({"/usr/bin/python3", KX_XLS_READBACK_SCRIPT, path});
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure
    // the function still returns whatever output there was.
    EXPECT_EQ(r.status, 0) << "the independent readers refused " << path << ":\n" << r.err;
    ReadBack rb;
    // The first output line describes the compound file and the rest lists the sheets. Output
    // without a newline leaves both fields empty.
    const size_t eol = r.out.find('\n');
    if (eol == std::string::npos)
        return rb;
    rb.ole = r.out.substr(0, eol);
    rb.sheets = r.out.substr(eol + 1);
    return rb;
}

// Reports the first differing line instead of two huge texts.
void expectSameLines(const std::string& got, const std::string& want)
{
    std::istringstream g(got), w(want);
    std::string gl, wl;
    for (size_t line = 1;; ++line) {
        // Both reads happen before either result is tested, so the two streams stay on the same
        // line number.
        const bool hg = static_cast<bool>(std::getline(g, gl));
        const bool hw = static_cast<bool>(std::getline(w, wl));
        if (!hg && !hw)
            return;
        ASSERT_EQ(gl, wl) << "at line " << line;
        // A missing line can compare equal to an empty one, so whether each read succeeded is
        // compared as well. ASSERT leaves this helper only; the calling test carries on.
        ASSERT_EQ(hg, hw) << "line counts differ at line " << line;
    }
}

TEST(XlsWriter, TextsHeaderAndSheetNamesReadBackIntact)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("texts.xls");
    // Longer than the 32767 characters a cell may hold; the table below expects the text cut to
    // that length.
    const std::string longAscii(40000, 'a');
    std::string longChinese;
    // 9000 characters stay under the cell limit but take 18000 bytes as UTF-16, more than one
    // BIFF8 record can carry (8224 bytes).
    for (int i = 0; i < 9000; ++i)
        longChinese += "\xE4\xB8\xAD";  // U+4E2D, spans several CONTINUE records
    // Input and the text expected back. They differ in two rows: each of the two invalid bytes
    // becomes its own U+FFFD, and the 40000 letters are shortened.
    struct Text {
        std::string in;
        std::string out;
    } texts[] = {
        {"plain", "plain"},
        {"Caf\xC3\xA9 \xC3\x91o\xC3\xB1o", "Caf\xC3\xA9 \xC3\x91o\xC3\xB1o"},  // compressed Latin-1
        {"\xE5\xBC\xA0\xE4\xBC\x9F", "\xE5\xBC\xA0\xE4\xBC\x9F"},              // Chinese, UTF-16
        {"smile \xF0\x9F\x98\x80", "smile \xF0\x9F\x98\x80"},                  // surrogate pair
        {"bad\xFF\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},                        // invalid UTF-8
        {"", ""},
        {longAscii, std::string(32767, 'a')},
        {longChinese, longChinese},
        {"tab\tand\nline", "tab\tand\nline"},
    };
    // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the
    // "e" of "es" would be read as part of \xA9.
    Sheet first{"Donn\xC3\xA9" "es", {}};
    {
        xlsFile::XLSFile book(path, xlsFile::USE_NEW);
        XLSSheet sheet = book.newSheet("Donn\xC3\xA9" "es");
        ASSERT_TRUE(sheet.setText(0, 1, "Name"));
        ASSERT_TRUE(sheet.setFontBold(0, 1, biff8::BoldnessBold));
        ASSERT_TRUE(sheet.setText(0, 2, "Text"));
        ASSERT_TRUE(sheet.setFontBold(0, 2, biff8::BoldnessBold));
        first.cells.push_back({0, 1, true, "Name"});
        first.cells.push_back({0, 2, true, "Text"});
        unsigned row = 1;
        for (const Text& t : texts) {
            ASSERT_TRUE(sheet.setText(row, 1, "row " + std::to_string(row)));
            ASSERT_TRUE(sheet.setText(row, 2, t.in));
            first.cells.push_back({row, 1, false, "row " + std::to_string(row)});
            // The empty text lands in row 6 and is expected as a cell of its own, printed as
            // "6,2,-,", not as a gap.
            first.cells.push_back({row, 2, false, t.out});
            ++row;
        }
        // Excel does not allow a colon or square brackets in a sheet name. Each is expected back
        // as an underscore, so ":[1]" reads "__1_".
        XLSSheet second = book.newSheet("\xE8\x81\x94\xE7\xB3\xBB:[1]");
        ASSERT_TRUE(second.setText(3, 0, "x"));
        EXPECT_EQ(book.getNbSheet(), 2);
        ASSERT_EQ(book.save(), 0);
    }
    const ReadBack rb = readBack(path);
    // rfind with position 0 can match only at the start, which makes this a prefix test that
    // leaves the size after it open.
    EXPECT_EQ(rb.ole.rfind("ole Workbook ", 0), 0u) << rb.ole;
    expectSameLines(rb.sheets, expectedSheets({first, {"\xE8\x81\x94\xE7\xB3\xBB_" "_1_", {{3, 0, false, "x"}}}}));
}

TEST(XlsWriter, EmptySheetAndRewrittenCells)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("empty.xls");
    xlsFile::XLSFile book(path, xlsFile::USE_NEW);
    book.newSheet("Sheet1");
    XLSSheet other = book.newSheet("Sheet2");
    ASSERT_TRUE(other.setText(2, 3, "old"));
    ASSERT_TRUE(other.setText(2, 3, "new"));
    ASSERT_TRUE(other.setText(1, 5, "gone"));
    ASSERT_TRUE(other.deleteContent(1, 5));
    ASSERT_TRUE(other.setFontBold(0, 0, biff8::BoldnessBold));  // a bold blank cell
    // The book is still alive when the readers open the file, so save itself must have finished
    // writing it.
    ASSERT_EQ(book.save(), 0);
    const ReadBack rb = readBack(path);
    // One cell line remains, "2,3,-,6e6577": the second write replaces the first, the deleted cell
    // is gone, and the bold cell without content is not listed.
    expectSameLines(rb.sheets, expectedSheets({{"Sheet1", {}}, {"Sheet2", {{2, 3, false, "new"}}}}));
}

TEST(XlsWriter, CellsOutsideTheSheetAreRefusedNotWrapped)
{
    biff8::Workbook book;
    XLSSheet sheet(book.sheet("s"));
    struct Case {
        // The refused values are the ones that would wrap to zero: 65536 and 131072 in 16 bits,
        // column 256 in 8 bits. Their neighbours 65535 and 255 are the last valid ones.
        unsigned long row, col;
        bool ok;
    } cases[] = {{65535, 0, true}, {65536, 0, false}, {131072, 0, false}, {0, 255, true}, {0, 256, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(sheet.setText(c.row, c.col, "v"), c.ok) << c.row << "," << c.col;
        EXPECT_EQ(sheet.setFontBold(c.row, c.col, biff8::BoldnessBold), c.ok) << c.row << "," << c.col;
    }
    std::u16string text;
    // The accepted cases write to (65535, 0) and (0, 255), so text at (0, 0) could come only from
    // a wrapped index.
    EXPECT_FALSE(sheet.worksheet()->cellText(0, 0, text));  // 65536 did not land on row 0
}

TEST(XlsWriter, SeventyThousandRowsOnTwoSheets)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("rows.xls");
    Sheet s1{"Sheet1", {}}, s2{"Sheet2", {}};
    {
        xlsFile::XLSFile book(path, xlsFile::USE_NEW);
        XLSSheet a = book.newSheet("Sheet1");
        XLSSheet b = book.newSheet("Sheet2");
        for (unsigned i = 0; i < 70000; ++i) {
            // Every text is distinct because it holds its number. Each seventh one (0, 7, 14 and
            // so on) adds a Chinese character, so one-byte and UTF-16 strings are mixed throughout
            // the file.
            const std::string text = "r" + std::to_string(i) + (i % 7 ? "" : " \xC3\xA9\xE4\xB8\xAD");
            XLSSheet& target = i < biff8::kMaxRows ? a : b;
            // Numbering restarts on the second sheet: item kMaxRows goes to its row 0.
            const unsigned row = i < biff8::kMaxRows ? i : i - biff8::kMaxRows;
            ASSERT_TRUE(target.setText(row, 0, text));
            (i < biff8::kMaxRows ? s1 : s2).cells.push_back({row, 0, false, text});
        }
        ASSERT_EQ(book.save(), 0);
    }
    expectSameLines(readBack(path).sheets, expectedSheets({s1, s2}));
}

TEST(XlsWriter, EightMegabyteWorkbookGetsDifatSectors)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("big.xls");
    Sheet s{"Sheet1", {}};
    {
        xlsFile::XLSFile book(path, xlsFile::USE_NEW);
        XLSSheet sheet = book.newSheet("Sheet1");
        // 2100 texts of 4000 letters make 8,400,000 bytes, about 16,400 sectors of 512. That is
        // past the 13842 stream sectors that fit without a DIFAT sector and well below the 29971
        // that need a second one.
        const std::vector<uint8_t> noise = kx::test::patternBytes(2100 * 4000, 7);
        for (unsigned i = 0; i < 2100; ++i) {
            std::string text(4000, ' ');
            for (size_t k = 0; k < text.size(); ++k)
                text[k] = static_cast<char>('A' + noise[i * 4000 + k] % 26);
            ASSERT_TRUE(sheet.setText(i, 1, text));
            s.cells.push_back({i, 1, false, text});
        }
        ASSERT_EQ(book.save(), 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 8'000'000);
    const ReadBack rb = readBack(path);
    // "ole Workbook <size> <difat sectors>": at least one DIFAT sector.
    EXPECT_EQ(rb.ole.substr(rb.ole.rfind(' ')), " 1") << rb.ole;
    expectSameLines(rb.sheets, expectedSheets({s}));
}

TEST(XlsWriter, SectorPlanCoversItselfAtTheDifatBoundaries)
{
    // The sizes sit on both sides of each step. 13842 stream sectors, one more sector and 109 FAT
    // sectors make 13952, exactly 109 * 128. 29970 + 1 + 236 + 1 makes 30208, exactly 236 * 128.
    // One more stream sector tips either over.
    const uint64_t sizes[] = {0, 512, 4096, 13842 * 512, 13843 * 512, 29970 * 512, 29971 * 512, 29975 * 512,
                              uint64_t{1} << 30};
    for (uint64_t size : sizes) {
        const biff8::CompoundPlan p = biff8::planCompoundFile(size);
        const uint64_t total = uint64_t{p.streamSectors} + 1 + p.fatSectors + p.difatSectors;
        // A FAT sector holds 128 entries and must also describe the FAT and DIFAT sectors
        // themselves. This line checks that there are enough, the next that one fewer would not
        // do.
        EXPECT_GE(uint64_t{p.fatSectors} * 128, total) << size;
        EXPECT_LT(uint64_t{p.fatSectors - 1} * 128, total) << size;
        // The file header lists the first 109 FAT sectors and each DIFAT sector 127 more, rounded
        // up: 110 to 236 FAT sectors need one, 237 need two.
        const uint32_t wantDifat = p.fatSectors > 109 ? (p.fatSectors - 109 + 126) / 127 : 0;
        EXPECT_EQ(p.difatSectors, wantDifat) << size;
    }
    EXPECT_EQ(biff8::planCompoundFile(13842 * 512).difatSectors, 0u);
    EXPECT_EQ(biff8::planCompoundFile(13843 * 512).difatSectors, 1u);
}

TEST(XlsWriter, UnwritableTargetIsReportedAndLeavesNoFile)
{
    kx::test::TempDir dir;
    // The parent folders are never created, so opening the file has to fail. save reports that
    // through its return value, not by throwing.
    const std::string path = dir.file("missing/folder/out.xls");
    xlsFile::XLSFile book(path, xlsFile::USE_NEW);
    book.newSheet("Sheet1").setText(0, 0, "x");
    EXPECT_EQ(book.save(), biff8::DumpOpenFailed);
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(XlsWriter, MissingSheetThrowsTheWrappersError)
{
    xlsFile::XLSFile book("unused.xls", xlsFile::USE_NEW);
    book.newSheet("Sheet1");
    // Compares pointers: the wrapper must refer to the workbook's own worksheet, not to a copy.
    EXPECT_EQ(book.getSheet(0).worksheet(), book.workbook().GetSheet(0));
    try {
        // Indexes start at zero, so with one sheet 1 is the first missing index. An exception of
        // another type would pass the catch below and fail the test.
        book.getSheet(1);
        FAIL() << "no error for a missing sheet";
    } catch (const Erreur& e) {
        EXPECT_STREQ(e.what(), "Error creation XLSSheet : la feuille demandee n existe pas");
    }
}

}  // namespace
