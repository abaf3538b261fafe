// The workbook converters: copies of an independent writer's workbook, CSV
// and HTML outputs, CSV input, the sheet's setters and getters, the colour
// maps and the wrapper's error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "biff_reader.h"
#include "kx/test_support.h"
#include "xls_convert.h"
#include "xls_file.h"

namespace {

// Checks the workbook converters and the sheet wrapper by their visible results. Most tests build
// or fetch a workbook in a temporary directory, run one conversion, and compare the output text or
// re-read the result with the biff8 reader. The style and map tests call the functions directly
// with hand-made values. Expected strings are exact, down to spaces and doubled semicolons, so a
// change in output format shows up here.
std::string readText(const std::string& path)
{
    const std::vector<uint8_t> b = kx::test::readFile(path);
    return std::string(b.begin(), b.end());
}

std::string xlwtFixture(const kx::test::TempDir& dir)
{
    const std::string path = dir.file("xlwt.xls");
    const kx::test::RunResult r = kx::test::run({"/usr/bin/python3", KX_XLWT_FIXTURE_SCRIPT, path});
    // EXPECT is used because an ASSERT cannot return from a function with a return value. After a
    // failure the path is still returned, and the caller's own read then fails.
    EXPECT_EQ(r.status, 0) << "xlwt could not write the fixture:\n" << r.err;
    return path;
}

TEST(XlsConvert, CopyKeepsValuesMergesAndFormats)
{
    kx::test::TempDir dir;
    const std::string source = xlwtFixture(dir);
    const std::string target = dir.file("copy.xls");
    copyXls(source, target);

    biff8::XlsBook book;
    std::string error;
    ASSERT_TRUE(biff8::readXlsFile(target, book, error)) << error;
    ASSERT_EQ(book.sheets.size(), 3u);
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, the "e" of "es" would become part of \xA9.
    EXPECT_EQ(book.sheets[0].name, "Donn\xC3\xA9" "es");
    const biff8::XlsSheet& s = book.sheets[0];
    EXPECT_EQ(s.cell(0, 0)->text, "Name");
    EXPECT_EQ(s.cell(1, 0)->text, "\xE5\xBC\xA0\xE4\xBC\x9F caf\xC3\xA9");
    EXPECT_DOUBLE_EQ(s.cell(0, 1)->value, 3.5);
    EXPECT_DOUBLE_EQ(s.cell(1, 2)->value, -7.25);
    EXPECT_EQ(s.cell(4, 0)->text, "x <b>&amp;</b> \"q\";");
    int colspan = 0, rowspan = 0;
    // The merged block starts at row 2, column 0, and covers rows 2 to 3 and columns 0 to 1. The
    // reader reports counts of cells, so both spans are 2.
    s.spans(2, 0, colspan, rowspan);
    EXPECT_EQ(colspan, 2);
    EXPECT_EQ(rowspan, 2);

    const biff8::XlsXf* xf = book.xf(s.cell(0, 0)->xf);
    ASSERT_NE(xf, nullptr);
    const biff8::XlsFont* font = book.fontOf(*xf);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->weight, 700);
    EXPECT_TRUE(font->italic());
    EXPECT_EQ(font->underline, 1);
    // Font heights are in twentieths of a point: 280 / 20 = 14 points.
    EXPECT_EQ(font->height, 280);
    EXPECT_EQ(font->name, "Courier New");
    EXPECT_EQ(font->colour, 10);            // red
    EXPECT_EQ(xf->colours & 0x7F, 13);      // yellow fill
    EXPECT_EQ(xf->align & 0x07, 2);         // centred
    // Each border has four bits: left in 0 to 3, right in 4 to 7, top in 8 to 11, bottom in 12 to
    // 15. The mask 0xF00F keeps left and bottom, each with line style 1.
    EXPECT_EQ(xf->lineStyle & 0xF00F, 0x1001);  // left and bottom borders

    // xlrd opens the copy and sees the header bold.
    const kx::test::RunResult r = kx::test::run({"/usr/bin/python3", KX_XLS_READBACK_SCRIPT, target});
    ASSERT_EQ(r.status, 0) << r.err;
    // 4e616d65 is "Name" in hexadecimal. The newlines on both sides make the search match a whole
    // output line, not part of a longer one.
    EXPECT_NE(r.out.find("\n0,0,B,4e616d65\n"), std::string::npos) << r.out.substr(0, 400);
}

TEST(XlsConvert, CsvAndHtmlOfAWorkbook)
{
    kx::test::TempDir dir;
    const std::string xls = dir.file("in.xls");
    {
        xlsFile::XLSFile book(xls, xlsFile::USE_NEW);
        XLSSheet s = book.newSheet("A&B");
        s.setNumber(0, 0, 3.5);
        s.setNumber(0, 1, 1234567.0);
        s.setText(0, 2, "say \"hi\"; ok");
        s.setText(1, 0, "<b>bold</b> & co");
        s.setNumber(1, 2, 7);
        s.setText(2, 0, "wide");
        s.setCellMerge(2, 0, 2, 1);
        s.setText(2, 2, "\xE4\xB8\xAD");
        ASSERT_EQ(book.save(), 0);
    }
    copyXlstoCsv(xls, dir.file("out.csv"));
    // Numbers come out with six significant digits and a decimal comma, so 1234567 becomes
    // 1,23457e+06. Quotes inside a text are doubled, the unset cell (1, 1) leaves an empty field,
    // and the cell covered by the merge leaves no field at all, so the last row has two. No
    // newline ends the file.
    EXPECT_EQ(readText(dir.file("out.csv")),
              "\"3,5\";\"1,23457e+06\";\"say \"\"hi\"\"; ok\"\n"
              "\"<b>bold</b> & co\";;\"7\"\n"
              "\"wide\";\"\xE4\xB8\xAD\"");

    copyXlstoHtml(xls, dir.file("out.html"));
    const std::string html = readText(dir.file("out.html"));
    // rfind() with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(html.rfind("<html>\n<head> <meta charset=\"utf-8\"> <title>", 0), 0u);
    // Each fragment starts at the ">" that closes the opening tag, so it checks the whole cell
    // text without depending on the style attributes before it.
    for (const char* part : {">A&amp;B</th>", ">3,5</td>", ">1,23457e+06</td>", ">say &quot;hi&quot;; ok</td>",
                             ">&lt;b&gt;bold&lt;/b&gt; &amp; co</td>", ">&nbsp;</td>", " colspan=2 rowspan=1>wide</td>",
                             ">\xE4\xB8\xAD</td>", "</body>\n</html>"})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    EXPECT_EQ(html.find("<b>bold"), std::string::npos);
    // The covered cell of the merge is left out: row 2 has two cells.
    const size_t row2 = html.find("wide");
    const std::string tail = html.substr(row2, html.find("</tr>", row2) - row2);
    // A third cell in the row would add another opening and closing tag and raise the count to 5.
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '<') , 3) << tail;  // </td>, <td, </td>
}

TEST(XlsConvert, SaveToCsvWritesTheWholeRectangle)
{
    kx::test::TempDir dir;
    xlsFile::XLSFile book(dir.file("x.xls"), xlsFile::USE_NEW);
    XLSSheet s = book.newSheet("S");
    s.setText(0, 0, "a\"b");
    s.setNumber(0, 2, 3.5);
    s.setNumber(1, 1, 7);
    s.setNumber(2, 0, 1234567.0);
    XLSSheet t = book.newSheet("T");
    t.setText(0, 0, "next");
    EXPECT_EQ(book.saveToCsv(dir.file("s.csv")), 0);
    // Rows 0 to 2 and columns 0 to 2 are written in full, so unset cells keep their separators:
    // row 1 is an empty field, "7" and another empty field. The second sheet follows after a plain
    // newline, with no heading or blank line between.
    EXPECT_EQ(readText(dir.file("s.csv")), "\"a\"\"b\";;\"3,5\"\n;\"7\";\n\"1,23457e+06\";;\n\"next\"");
}

TEST(XlsConvert, CsvInputRules)
{
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::writeFile(dir.file("in.csv"),
                                    std::string("42;12,5;1,2,3;1e3\n\"a;b\";x\"y\"z\r\n;-7\n")));
    xlsFile::XLSFile book(dir.file("x.xls"), xlsFile::USE_NEW);
    XLSSheet s = book.openCsv(dir.file("in.csv"), ';', "CSV");
    EXPECT_EQ(s.getName(), "CSV");
    EXPECT_EQ(book.getNbSheet(), 1);
    struct Case {
        unsigned row, col;
        const char* kind;
        const char* text;
        double number;
    } cases[] = {
        {0, 0, "Integer", "", 42},  {0, 1, "Double", "", 12.5}, {0, 2, "String", "1,2,3", 0},
        {0, 3, "Double", "", 1000}, {1, 0, "String", "a", 0},   {1, 1, "String", "b", 0},
        {1, 2, "String", "xyz\r", 0}, {2, 0, "Blank", "", 0},   {2, 1, "Integer", "", -7},
        {3, 0, "String", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.getCellType(c.row, c.col), c.kind) << c.row << "," << c.col;
        // The kind decides which getter is used, because a getter that does not fit the cell's
        // type throws.
        if (std::string(c.kind) == "String") {
            EXPECT_EQ(s.getLabel(c.row, c.col), c.text) << c.row << "," << c.col;
        } else if (std::string(c.kind) != "Blank") {
            EXPECT_DOUBLE_EQ(s.getNumberDouble(c.row, c.col), c.number) << c.row << "," << c.col;
        }
    }
}

TEST(XlsConvert, SheetSettersAndGetters)
{
    biff8::Workbook wb;
    XLSSheet s(wb.sheet("S"));
    s.setNumber(1, 1, 2.75);
    s.setCellFrame(1, 1, biff8::CLR_RED, biff8::BORDER_THIN);
    s.setCellBgColor(1, 1, biff8::CLR_YELLOW, biff8::FILL_SOLID);
    s.setFontColor(1, 1, biff8::CLR_BLUE);
    s.setFont(1, 1, "Courier New");
    s.setFontHeight(1, 1, 14);
    s.setFontBold(1, 1, biff8::BoldnessBold);
    s.setFontItalic(1, 1, true);
    s.setFontUnderline(1, 1, biff8::UNDERLINE_SINGLE);
    s.setFontHAlign(1, 1, biff8::HALIGN_RIGHT);
    s.setFontVAlign(1, 1, biff8::VALIGN_TOP);
    s.setFontOrientation(1, 1, biff8::ORI_90_CLOCKWISE);
    // The last two arguments are the end row and end column. The getters checked below return end
    // minus start, so columns 1 to 4 give 3 and rows 1 to 3 give 2; this differs from the reader's
    // spans(), which counts cells.
    s.setCellMerge(1, 1, 3, 4);
    EXPECT_EQ(s.getCellType(1, 1), "Double");
    EXPECT_TRUE(s.hasBorderTop(1, 1) && s.hasBorderLeft(1, 1) && s.hasBorderRight(1, 1) && s.hasBorderBottom(1, 1));
    EXPECT_EQ(s.getBgColor(1, 1), biff8::CLR_YELLOW);
    EXPECT_EQ(s.getFontColor(1, 1), biff8::CLR_BLUE);
    EXPECT_EQ(s.getFontName(1, 1), "Courier New");
    EXPECT_EQ(s.getFontHeight(1, 1), 280);
    EXPECT_EQ(s.getBold(1, 1), biff8::BoldnessBold);
    EXPECT_TRUE(s.IsItalic(1, 1));
    EXPECT_EQ(s.getUnderLine(1, 1), biff8::UNDERLINE_SINGLE);
    EXPECT_EQ(s.getHAlign(1, 1), biff8::HALIGN_RIGHT);
    EXPECT_EQ(s.getVAlign(1, 1), biff8::VALIGN_TOP);
    EXPECT_EQ(s.getOrientation(1, 1), biff8::ORI_90_CLOCKWISE);
    EXPECT_EQ(s.getColspan(1, 1), 3);
    EXPECT_EQ(s.getRowspan(1, 1), 2);
    // 2.75 is cut to 2, not rounded to 3.
    EXPECT_EQ(s.getNumberInt(1, 1), 2);
    EXPECT_FALSE(s.hasBorderTop(0, 0));
    EXPECT_EQ(s.getColspan(0, 0), 0);
    EXPECT_EQ(s.getMinRow(), 0);  // the getters above made (0, 0) blank
    // The merge down to row 3 does not enlarge the used range, which still ends at the cell that
    // was set.
    EXPECT_EQ(s.getMaxRow(), 1);
    EXPECT_EQ(s.getMaxCol(), 1);

    struct Throw {
        std::function<void()> call;
        const char* message;
    } throws[] = {
        {[&] { s.getLabel(1, 1); }, "Error getLabel : Type lu incorrect"},
        {[&] { s.getNumberDouble(5, 5); }, "Error getNumberDouble : Type lu incorrect"},
        {[&] { s.getNumberInt(5, 5); }, "Error getNumberInt : Type lu incorrect"},
    };
    // The calls are caught by hand because the exact message matters, not just the exception type.
    for (const Throw& t : throws) {
        try {
            t.call();
            ADD_FAILURE() << "no error: " << t.message;
        } catch (const Erreur& e) {
            EXPECT_STREQ(e.what(), t.message);
        }
    }
    int values[] = {1, 2, 3, 4, 5, 6};
    s.setTabNumber(values, 2, 3, 10, 0);
    // Two rows of three values placed at row 10, column 0 end at row 11, column 2, which holds the
    // last value.
    EXPECT_EQ(s.getNumberInt(11, 2), 6);
    EXPECT_EQ(s.getCellType(11, 2), "Integer");
}

TEST(XlsConvert, ErrorTextsOfTheWrapper)
{
    kx::test::TempDir dir;
    const std::string missing = dir.file("missing.xls");
    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { copyXlstoHtml(missing, dir.file("o.html")); },
         "Erreur d'ouverture xls ou de creation du fichier HTML (Verifier les chemins)"},
        {[&] { copyXlstoCsv(missing, dir.file("o.csv")); },
         "Erreur d'ouverture xls ou de creation du fichier csv (Verifier les chemins)"},
        {[&] { xlsFile::XLSFile b(missing, xlsFile::USE_NEW); b.saveToCsv(dir.file("no/dir.csv")); },
         "Erreur de creation du fichier csv"},
        {[&] { xlsFile::XLSFile b(missing, xlsFile::USE_NEW); b.openCsv2(dir.file("none.csv"), "S", ';'); },
         "ERREUR lors de l'ouverture du fichier csv"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error: " << c.message;
        } catch (const Erreur& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // An unreadable source gives an empty copy, no error.
    xlsFile::XLSFile empty(missing, xlsFile::USE_COPY);
    EXPECT_EQ(empty.getNbSheet(), 0);
}

TEST(XlsConvert, ColourAndOrientationMaps)
{
    // Small inputs are palette numbers, and larger ones behave like two seven-bit halves: 3260 =
    // 25 * 128 + 60 maps as 60 does, while 1216 = 9 * 128 + 64 maps as 9 does. Inputs that match
    // no colour give 59.
    const std::pair<int, int> toName[] = {{8, 1},     {9, 40},    {10, 17},   {12, 14},  {60, 2},  {63, 8},
                                          {1216, 40}, {8128, 8},  {3337, 40}, {4746, 17}, {3260, 2}, {8123, 3},
                                          {40, 59},   {0, 59},    {7, 59},    {64, 59},  {8384, 59}, {-1, 59}};
    for (const auto& [in, out] : toName)
        EXPECT_EQ(libxlsColor2xlsLibColor(in), out) << in;
    const std::pair<int, int> toWord[] = {{1, 0}, {2, 3260}, {3, 8123}, {4, 7610}, {9, 4752}, {40, 3337}, {0, 0}, {57, 0}};
    for (const auto& [in, out] : toWord)
        EXPECT_EQ(xlsLibColor2libXlsColor(static_cast<biff8::color_name_t>(in)), out) << in;
    for (int name = 1; name <= 56; ++name) {
        if (name == biff8::CLR_SKY_BLUE)
            continue;  // palette 40 is left out of the maps
        // Converting a name to a word and back must return the same name. Name 1 is the exception:
        // its word is 0, and 0 maps back to 59.
        EXPECT_EQ(libxlsColor2xlsLibColor(xlsLibColor2libXlsColor(static_cast<biff8::color_name_t>(name))),
                  name == 1 ? 59 : name)
            << name;
    }
    EXPECT_EQ(libxlsOrient2xlsLibOrient(90), 2);
    EXPECT_EQ(libxlsOrient2xlsLibOrient(180), 3);
    EXPECT_EQ(libxlsOrient2xlsLibOrient(255), 1);
    EXPECT_EQ(libxlsOrient2xlsLibOrient(45), 0);
}

TEST(XlsConvert, CellStyleText)
{
    biff8::XlsBook book;
    biff8::XlsFont font;
    font.colour = 10;
    font.weight = 700;
    font.flags = 0x02;
    font.underline = 1;
    font.height = 240;
    font.name = "Arial";
    book.fonts = {font};
    biff8::XlsXf xf;
    xf.font = 0;
    // The low three bits hold the horizontal alignment (2, centre) and bits 4 to 6 the vertical
    // one (1, middle).
    xf.align = 0x12;  // centre, middle
    xf.lineStyle = 0x1001;
    // The low seven bits are the fill colour, 13, which appears as #FFFF00; 65 goes into the next
    // seven. The shift binds tighter than the bitwise or.
    xf.colours = 13 | 65 << 7;
    EXPECT_EQ(xls_getCellStyle(&book, &xf),
              "height=15px width=50px style= \"  VALIGN=MIDDLE; align=center; border-left: 2px solid black; "
              "border-right: 1px solid black; border-top: 1px solid black; border-bottom: 2px solid black; "
              "color:#FF0000;; font-style: italic; font-weight: bold; text-decoration: underline; font-size:12px; "
              "font-family:Arial; background:#FFFF00; \"");
    xf.font = 4;  // BIFF has no font 4
    xf.colours = 64 | 65 << 7;
    // With no font found, the colour, weight and family drop out and a default of 10pt is written.
    // Fill colour 64 produces no background entry, while alignment and borders stay as before.
    EXPECT_EQ(xls_getCellStyle(&book, &xf),
              "height=15px width=50px style= \"  VALIGN=MIDDLE; align=center; border-left: 2px solid black; "
              "border-right: 1px solid black; border-top: 1px solid black; border-bottom: 2px solid black; "
              "font-size:10pt; \"");
}

}  // namespace
