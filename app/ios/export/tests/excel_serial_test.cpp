// The .xls writer's workbooks, read back by xlrd and olefile.
#include <gtest/gtest.h>

#include <sstream>

#include "excel_serial.h"
#include "kx/test_support.h"

namespace {

// Two lowercase digits per byte, so "v" becomes 76. The loop variable is unsigned because a
// negative char would index outside the digits.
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

// Everything xlrd sees, one line per sheet and per non-blank cell (see
// xls_read_back.py); the test fails when the readers are missing.
std::string readSheets(const std::string& path)
{
    const kx::test::RunResult r = kx::test::run({"/usr/bin/python3", KX_XLS_READBACK_SCRIPT, path});
    // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function; the
    // comparison after it still runs.
    EXPECT_EQ(r.status, 0) << "the independent readers refused " << path << ":\n" << r.err;
    // The script's first output line is not part of the sheet listing and is cut off; output
    // without a line break counts as no sheets.
    const size_t eol = r.out.find('\n');
    return eol == std::string::npos ? std::string() : r.out.substr(eol + 1);
}

// Builds the expected listing in the script's own line format. The methods return the object so
// that calls can be chained in reading order, which must be sheet by sheet and row by row.
struct Lines {
    std::ostringstream s;
    Lines& sheet(const std::string& name)
    {
        s << "sheet " << hex(name) << "\n";
        return *this;
    }
    Lines& cell(unsigned row, unsigned col, bool bold, const std::string& text)
    {
        // For example, cell(1, 255, false, "v") writes "1,255,-,76"; B marks a bold cell.
        s << row << "," << col << "," << (bold ? "B" : "-") << "," << hex(text) << "\n";
        return *this;
    }
};

// Goes line by line so that a failure names the first differing line instead of printing two
// listings of many thousand lines. A failed ASSERT leaves this helper only, not the calling test.
void expectSameLines(const std::string& got, const std::string& want)
{
    std::istringstream g(got), w(want);
    std::string gl, wl;
    for (size_t line = 1;; ++line) {
        const bool hg = static_cast<bool>(std::getline(g, gl));
        const bool hw = static_cast<bool>(std::getline(w, wl));
        if (!hg && !hw)
            return;
        ASSERT_EQ(gl, wl) << "at line " << line;
        // Catches the case the text comparison misses: one side has ended and the other has an
        // empty line there.
        ASSERT_EQ(hg, hw) << "line counts differ at line " << line;
    }
}

TEST(ExcelSerial, EmptyExportIsOneEmptySheet)
{
    kx::test::TempDir dir;
    CExcelSerialImpl w;
    w.WriteItemBegin("Notes", -1);
    w.WriteItemEnd();
    ASSERT_TRUE(w.SaveToFile(dir.file("e.xls").c_str()));
    Lines want;
    // The category name "Notes" does not become the sheet's name, and without items there is no
    // header row either.
    want.sheet("Sheet1");
    expectSameLines(readSheets(dir.file("e.xls")), want.s.str());
}

TEST(ExcelSerial, HeaderBoldValuesAsTextsFromColumnOne)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("m.xls");
    CExcelSerialImpl w;
    // No category or item is open yet, so there is no record the text could belong to.
    EXPECT_FALSE(w.WriteString_Property("x", "y"));
    w.WriteItemBegin("Messages", -1);
    // Each row pairs the bytes written with the bytes expected back. The lone 0xFF is not valid
    // UTF-8 and returns as U+FFFD, which is EF BF BD in UTF-8.
    struct Row {
        const char* text;
        const char* shown;
    } rows[] = {
        {"Caf\xC3\xA9 \xE5\xBC\xA0\xE4\xBC\x9F", "Caf\xC3\xA9 \xE5\xBC\xA0\xE4\xBC\x9F"},
        {"", ""},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
    };
    for (const Row& r : rows) {
        w.WriteItemBegin("Item", -1);
        w.WriteString_Property("Text", r.text);
        w.WriteBool_Property("Flag", true);
        w.WriteInt32_Property("N", -5);
        w.WriteFloat_Property("F", 2.5f);
        // The largest 64-bit value shows that numbers are stored as text: a numeric cell holds a
        // double, which would round it.
        w.WriteUInt64_Property("U", 18446744073709551615ULL);
        w.WriteItemEnd();
    }
    w.WriteItemEnd();
    ASSERT_TRUE(w.SaveToFile(path.c_str()));
    Lines want;
    want.sheet("Sheet1");
    // Column 0 stays empty, so the first property lands in column 1.
    unsigned col = 1;
    for (const char* h : {"Text", "Flag", "N", "F", "U"})
        want.cell(0, col++, true, h);
    unsigned row = 1;
    for (const Row& r : rows) {
        want.cell(row, 1, false, r.shown).cell(row, 2, false, "1").cell(row, 3, false, "-5");
        want.cell(row, 4, false, "2.500000").cell(row, 5, false, "18446744073709551615");
        ++row;
    }
    expectSameLines(readSheets(path), want.s.str());
    // Saving again writes the same workbook.
    ASSERT_TRUE(w.SaveToFile(path.c_str()));
    expectSameLines(readSheets(path), want.s.str());
}

TEST(ExcelSerial, IndexInsertsBeforeAnExistingChild)
{
    kx::test::TempDir dir;
    CExcelSerialImpl w;
    w.WriteItemBegin("C", -1);
    for (const char* v : {"a", "b"}) {
        w.WriteItemBegin("Item", -1);
        w.WriteString_Property("V", v);
        w.WriteItemEnd();
    }
    // An index of -1 appends; index 1 puts the new item before the child now at position 1, giving
    // a, between, b.
    w.WriteItemBegin("Item", 1);
    w.WriteString_Property("V", "between");
    w.WriteItemEnd();
    w.WriteItemEnd();
    ASSERT_TRUE(w.SaveToFile(dir.file("i.xls").c_str()));
    Lines want;
    want.sheet("Sheet1").cell(0, 1, true, "V").cell(1, 1, false, "a").cell(2, 1, false, "between");
    want.cell(3, 1, false, "b");
    expectSameLines(readSheets(dir.file("i.xls")), want.s.str());
}

TEST(ExcelSerial, SeventyThousandRecordsContinueOnSheetTwoWithTheHeader)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("big.xls");
    // An .xls sheet has 65536 rows and the header takes one. The first sheet holds records 0 to
    // 65534, the second the remaining 4465.
    constexpr unsigned kRecords = 70000, kPerSheet = 65535;
    CExcelSerialImpl w;
    w.WriteItemBegin("Messages", -1);
    for (unsigned i = 0; i < kRecords; ++i) {
        w.WriteItemBegin("Item", -1);
        w.WriteString_Property("No", std::to_string(i).c_str());
        // Mixes a text whose characters all lie below U+0100 with one that needs 16-bit units.
        w.WriteString_Property("Who", i % 3 ? "\xE6\x9D\x8E" : "Ren\xC3\xA9");
        w.WriteItemEnd();
    }
    w.WriteItemEnd();
    ASSERT_TRUE(w.SaveToFile(path.c_str()));
    Lines want;
    for (unsigned s = 0; s * kPerSheet < kRecords; ++s) {
        want.sheet("Sheet" + std::to_string(s + 1)).cell(0, 1, true, "No").cell(0, 2, true, "Who");
        // The record index runs on across sheets while the row restarts at 1: record 65535 is row
        // 1 of Sheet2.
        for (unsigned i = s * kPerSheet, row = 1; i < kRecords && row <= kPerSheet; ++i, ++row)
            want.cell(row, 1, false, std::to_string(i)).cell(row, 2, false, i % 3 ? "\xE6\x9D\x8E" : "Ren\xC3\xA9");
    }
    expectSameLines(readSheets(path), want.s.str());
}

TEST(ExcelSerial, CellsPastTheLastColumnMakeTheSaveAFailure)
{
    kx::test::TempDir dir;
    CExcelSerialImpl w;
    w.WriteItemBegin("C", -1);
    w.WriteItemBegin("Item", -1);
    // Property p0 goes to column 1 and p254 to column 255; p255 to p299 find no column.
    for (int i = 0; i < 300; ++i)
        w.WriteString_Property(("p" + std::to_string(i)).c_str(), "v");
    w.WriteItemEnd();
    w.WriteItemEnd();
    // Columns 1 to 255 are written; the rest cannot be, and the caller hears of it.
    EXPECT_FALSE(w.SaveToFile(dir.file("wide.xls").c_str()));
    const std::string sheets = readSheets(dir.file("wide.xls"));
    // The leading line break ties the match to row 1, as "11,255" would also contain the rest. A
    // false result still leaves a readable workbook with the cells that fit.
    EXPECT_NE(sheets.find("\n1,255,-,76\n"), std::string::npos);
    EXPECT_EQ(sheets.find(",256,"), std::string::npos);
}

TEST(ExcelSerial, UnwritableTargetIsAFailure)
{
    kx::test::TempDir dir;
    CExcelSerialImpl w;
    w.WriteItemBegin("C", -1);
    w.WriteItemEnd();
    // The writer does not create the missing parent folder itself.
    EXPECT_FALSE(w.SaveToFile(dir.file("missing/x.xls").c_str()));
}

}  // namespace
