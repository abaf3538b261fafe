// Implementation notes: the converters read workbooks with our own reader
// (texts arrive as UTF-8) and write HTML, CSV or a rebuilt workbook. Texts in
// HTML are escaped, so markup in a cell stays text; in CSV a double quote
// inside a quoted field is doubled. The HTML page declares UTF-8.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "xls_convert.h"
#include "xls_file.h"

namespace {

// Table indexes run from 8 to 63. Indexes 0 to 7 repeat the first eight colours and are moved up
// by kPaletteShift.
constexpr int kFirstPalette = 8, kLastPalette = 63, kPaletteShift = 8;
constexpr unsigned kBlack = 0x000000, kWhite = 0xFFFFFF;
// Entry n holds the colour of index n + 8, so reordering or dropping one shifts every colour after
// it.
constexpr unsigned kPalette[] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,  // 8-15
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,  // 16-23
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,  // 24-31
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,  // 32-39
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,  // 40-47
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,  // 48-55
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,  // 56-63
};
constexpr int kExcludedIndex = 40;  // the maps leave this palette entry out
constexpr int kAutoForeground = 64;
constexpr int kPatternBackground = 65;
// A colour word packs two seven-bit indexes, the second one above the first: 8330 is 65 << 7 | 10.
constexpr int kColourBits = 7, kColourMask = 0x7F;
// Font heights are stored in twentieths of a point, so 200 means 10.
constexpr int kTwips = 20;

const char kHtmlOpenError[] = "Erreur d'ouverture xls ou de creation du fichier HTML (Verifier les chemins)";
const char kCsvOpenError[] = "Erreur d'ouverture xls ou de creation du fichier csv (Verifier les chemins)";

bool isPlainIndex(int i) { return i >= kFirstPalette && i <= kLastPalette && i != kExcludedIndex; }

// Doubling the inner quotes lets separators and line breaks stay inside the field: a"b becomes
// "a""b", and an empty text becomes a pair of quotes.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Index 2 moves to 10 and gives FF0000. Anything negative or above 63, such as the automatic
// colour 64, gives the caller's fallback.
unsigned paletteRgb(int index, unsigned fallback)
{
    if (index >= 0 && index < kFirstPalette)
        index += kPaletteShift;
    return index >= kFirstPalette && index <= kLastPalette ? kPalette[index - kFirstPalette] : fallback;
}

// Accepts a bare index or a packed word. 10 gives index 10; 1344 (10 << 7 | 64) has the automatic
// colour in its low part, so the high part 10 counts; 8330 (65 << 7 | 10) gives its low part 10.
biff8::color_name_t libxlsColor2xlsLibColor(int colour)
{
    const int low = colour & kColourMask, high = colour >> kColourBits;
    int index = -1;
    // Words of 16384 and above have a high part beyond seven bits and count as no colour.
    if (colour < 0 || high > kColourMask)
        index = -1;
    else if (high == 0)
        index = low;          // a plain palette index
    else if (low == kAutoForeground)
        index = high;         // background i over the automatic colour
    else
        index = low;          // a pattern colour word: its colour
    // Indexes 0 to 7 are not moved up here, so they end as kColourNone, as do 40 and the automatic
    // values 64 and 65.
    return static_cast<biff8::color_name_t>(isPlainIndex(index) ? biff8::colourNameOfIndex(index)
                                                                : biff8::kColourNone);
}

int xlsLibColor2libXlsColor(biff8::color_name_t name)
{
    struct Fixed {
        int name, word;
    };
    // These names have set words, looked up before the general rule. The low seven bits still hold
    // the palette index: 3260 & 0x7F is 60. Black is 0, which paletteRgb moves to index 8.
    static const Fixed kFixed[] = {{biff8::CLR_BLACK, 0},      {biff8::CLR_BROWN, 3260},   {biff8::CLR_OLIVE_GREEN, 8123},
                                   {biff8::CLR_DARK_GREEN, 7610}, {biff8::CLR_DARK_RED, 4752}, {biff8::CLR_WHITE, 3337}};
    for (const Fixed& f : kFixed)
        if (f.name == name)
            return f.word;
    const int index = biff8::paletteIndexOf(name);
    // Index 10 becomes 65 << 7 | 10, that is 8330, which libxlsColor2xlsLibColor decodes by its
    // low part. A name with palette index 0 gives 0.
    return index ? (kPatternBackground << kColourBits | index) : 0;
}

// Only the two quarter turns and stacked text have a counterpart. Any other angle, such as 45,
// becomes unrotated text.
biff8::txtori_option_t libxlsOrient2xlsLibOrient(int rotation)
{
    switch (rotation) {
    case 90: return biff8::ORI_90_COUNTERCLOCKWISE;
    case 180: return biff8::ORI_90_CLOCKWISE;
    case 255: return biff8::ORI_TOPBOTTOMTXT;
    default: return biff8::ORI_NONE;
    }
}

// Works in one pass, so the & of an inserted entity is not escaped again: a<b becomes a&lt;b. The
// bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
std::string htmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The stream's default format keeps six significant digits and drops trailing zeros: 3.50 becomes
// "3,5", 12 stays "12", and 3.14159265 becomes "3,14159".
std::string numberWithComma(double value)
{
    std::ostringstream s;
    s << value;
    std::string text = s.str();
    const size_t dot = text.find('.');
    if (dot != std::string::npos)
        text[dot] = ',';
    return text;
}

// Returns the attributes of a td tag with the style quote already closed, so the caller can append
// colspan and rowspan directly. Both pointers may be null: without a format or a font the size
// falls back to 10pt.
std::string xls_getCellStyle(const biff8::XlsBook* book, const biff8::XlsXf* xf)
{
    std::string out = "height=15px width=50px style= \"  ";
    if (!xf)
        return out + "font-size:10pt; \"";
    static const char* const kVertical[] = {"VALIGN=TOP; ", "VALIGN=MIDDLE; ", "VALIGN=BOTTOM; "};
    static const char* const kHorizontal[] = {"", "align=left; ", "align=center; ", "align=right; "};
    // Bits 0 to 2 hold the horizontal and bits 4 to 6 the vertical alignment: 0x12 means middle
    // and centre. Both can reach 7, so the checks below keep them inside the arrays.
    const int v = (xf->align >> 4) & 0x07, h = xf->align & 0x07;
    if (v <= 2)
        out += kVertical[v];
    if (h >= 1 && h <= 3)
        out += kHorizontal[h];
    const char* const sides[] = {"left", "right", "top", "bottom"};
    // Four bits per side, in the order of the array: 0x0100 sets the top one. Every side gets a
    // border, and a line style only widens it from 1px to 2px.
    for (int i = 0; i < 4; ++i)
        out += std::string("border-") + sides[i] + ((xf->lineStyle >> (4 * i)) & 0x0F ? ": 2px" : ": 1px") +
               " solid black; ";
    const biff8::XlsFont* font = book ? book->fontOf(*xf) : nullptr;
    char hex[16];
    if (font) {
        // Padding to six digits matters: 0x0066CC must print as 0066CC. Automatic font colours
        // fall back to black.
        std::snprintf(hex, sizeof hex, "%.6X;", paletteRgb(font->colour, kBlack));
        out += std::string("color:#") + hex + "; ";
        if (font->italic())
            out += "font-style: italic; ";
        constexpr int kNormalWeight = 400;
        if (font->weight > kNormalWeight)
            out += "font-weight: bold; ";
        if (font->underline)
            out += "text-decoration: underline; ";
        out += "font-size:" + std::to_string(font->height / kTwips) + "px; ";
        // The font name comes from the workbook and stands inside a quoted attribute, so a quote
        // in it must be escaped.
        out += "font-family:" + htmlEscape(font->name) + "; ";
    } else {
        out += "font-size:10pt; ";
    }
    const int name = libxlsColor2xlsLibColor(xf->colours);
    // The range test relies on the order of the colour names in their enum.
    if (name >= biff8::CLR_BROWN && name <= biff8::CLR_BLUE2) {
        // The name is turned back into a word and masked to its index: 8330 & 0x7F is 10, which
        // paints FF0000.
        const int index = xlsLibColor2libXlsColor(static_cast<biff8::color_name_t>(name)) & kColourMask;
        std::snprintf(hex, sizeof hex, "%.6X", paletteRgb(index, kWhite));
        out += std::string("background:#") + hex + "; ";
    }
    return out + "\"";
}

// ---- copy mode ----

namespace xlsFile {

// Rebuilds each sheet cell by cell: content first, then merge, fill, alignment, borders and font.
// A cell without content still gets its formatting.
void XLSFile::copyFrom(const std::string& source)
{
    biff8::XlsBook book;
    std::string error;
    // An unreadable or empty source adds no sheets and raises no error here.
    if (!biff8::readXlsFile(source, book, error) || book.sheets.empty())
        return;
    for (const biff8::XlsSheet& src : book.sheets) {
        XLSSheet sheet = newSheet(src.name);
        // lastRow is the index of the last row and is included; columnCount is a count and is not.
        for (int r = 0; r <= src.lastRow(); ++r) {
            for (int c = 0; c < src.columnCount(); ++c) {
                const biff8::XlsCell* cell = src.cell(r, c);
                if (!cell)
                    continue;
                if (cell->numeric())
                    sheet.setNumber(r, c, cell->value);
                else if (cell->hasText)
                    sheet.setText(r, c, cell->text);
                int colspan = 0, rowspan = 0;
                src.spans(r, c, colspan, rowspan);
                // A span of 0 means none and counts as one cell. With colspan 3 and rowspan 0 at
                // (4, 1), the merge runs from (4, 1) to (4, 3).
                if (colspan || rowspan)
                    sheet.setCellMerge(r, c, r + std::max(rowspan, 1) - 1, c + std::max(colspan, 1) - 1);
                const biff8::XlsXf* xf = book.xf(cell->xf);
                if (!xf)
                    continue;
                const biff8::color_name_t bg = libxlsColor2xlsLibColor(xf->colours);
                // A solid fill keeps the source's look.
                if (bg != biff8::kColourNone)
                    sheet.setCellBgColor(r, c, bg, biff8::FILL_SOLID);
                const biff8::XlsFont* font = book.fontOf(*xf);
                if (font) {
                    const biff8::color_name_t fc = libxlsColor2xlsLibColor(font->colour);
                    // An automatic colour such as 32767 has no name, so the new cell keeps its
                    // default font colour.
                    if (fc != biff8::kColourNone)
                        sheet.setFontColor(r, c, fc);
                }
                const int v = (xf->align >> 4) & 0x07, h = xf->align & 0x07;
                // The file's codes 0 to 2 are cast straight to the enum, so both must number
                // alike. Higher codes become 1, which xls_getCellStyle shows as middle.
                sheet.setFontVAlign(r, c, static_cast<biff8::valign_option_t>(v <= 2 ? v : 1));
                if (h >= 1 && h <= 3)
                    sheet.setFontHAlign(r, c, static_cast<biff8::halign_option_t>(h));
                // The same four-bit layout that xls_getCellStyle reads. Any style other than 0
                // becomes a thin black line.
                const struct {
                    int shift;
                    biff8::border_side_t side;
                } borders[] = {{0, biff8::BORDER_LEFT}, {4, biff8::BORDER_RIGHT}, {12, biff8::BORDER_BOTTOM},
                               {8, biff8::BORDER_TOP}};
                for (const auto& b : borders)
                    if ((xf->lineStyle >> b.shift) & 0x0F)
                        sheet.setCellBorderStyle(r, c, b.side, biff8::BORDER_THIN, biff8::CLR_BLACK);
                if (font) {
                    constexpr int kNormalWeight = 400;
                    if (font->italic())
                        sheet.setFontItalic(r, c, true);
                    if (font->weight > kNormalWeight)
                        sheet.setFontBold(r, c, biff8::BoldnessBold);
                    if (font->underline)
                        sheet.setFontUnderline(r, c, biff8::UNDERLINE_SINGLE);
                    sheet.setFontHeight(r, c, static_cast<unsigned short>(font->height / kTwips));
                    sheet.setFont(r, c, font->name);
                }
                if (xf->rotation)
                    sheet.setFontOrientation(r, c, libxlsOrient2xlsLibOrient(xf->rotation));
            }
        }
    }
}

// Writes all sheets one after another into a single file and returns the result of fclose, 0 on
// success. A file that cannot be created throws instead.
int XLSFile::saveToCsv(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        throw Erreur("Erreur de creation du fichier csv");
    // Declared outside the sheet loop, so a line break also separates the last row of one sheet
    // from the first of the next, and the file does not end with one.
    bool firstRow = true;
    for (int i = 0; i < m_sheetCount; ++i) {
        XLSSheet sheet = getSheet(i);
        for (int r = 0; r <= sheet.getMaxRow(); ++r) {
            if (!firstRow)
                std::fputs("\n", f);
            firstRow = false;
            for (int c = 0; c <= sheet.getMaxCol(); ++c) {
                if (c)
                    std::fputs(";", f);
                const std::string kind = sheet.getCellType(r, c);
                // Stays empty and unquoted for any other cell type, so blank cells keep their
                // column: "A";;"3".
                std::string field;
                if (kind == "Double") {
                    field = quoted(numberWithComma(sheet.getNumberDouble(r, c)));
                } else if (kind == "Integer") {
                    field = quoted(std::to_string(sheet.getNumberInt(r, c)));
                } else if (kind == "String") {
                    field = quoted(sheet.getLabel(r, c));
                }
                std::fputs(field.c_str(), f);
                std::fflush(f);
            }
        }
    }
    return std::fclose(f);
}

// Reads the file byte by byte into a new sheet, trying each field as an integer, a double and a
// decimal with a comma before keeping it as text.
XLSSheet XLSFile::openCsv2(const std::string& path, const std::string& sheetName, char separator)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Erreur("ERREUR lors de l'ouverture du fichier csv");
    XLSSheet sheet = newSheet(sheetName);
    unsigned long row = 0, col = 0;
    // The whole field must be used up: "12" passes, "12abc" and an empty field do not. 3000000000
    // overflows an int, fails here and is then read as a double.
    const auto wholeInt = [](const std::string& t, int& v) {
        std::istringstream s(t);
        return static_cast<bool>(s >> v) && s.peek() == std::char_traits<char>::eof();
    };
    const auto wholeDouble = [](const std::string& t, double& v) {
        std::istringstream s(t);
        return static_cast<bool>(s >> v) && s.peek() == std::char_traits<char>::eof();
    };
    while (in.good()) {
        const int ch = in.get();
        // A separator met here stands for an empty field, because the one ending a field is
        // consumed further down. In "a;;b" no cell is written for column 1 and b lands in column
        // 2.
        if (ch == separator) {
            ++col;
            continue;
        }
        if (ch == '\n') {
            ++row;
            col = 0;
            continue;
        }
        // Any other byte (the end of the file too) starts a field.
        std::string field;
        int next = ch;
        while (next != std::char_traits<char>::eof() && next != separator && next != '\n') {
            // Quotes are dropped, so a number that saveToCsv wrote in quotes is recognised as a
            // number again.
            if (next != '"')
                field += static_cast<char>(next);
            next = in.get();
        }
        int i = 0;
        double d = 0;
        const size_t comma = field.find(',');
        int before = 0, after = 0;
        if (wholeInt(field, i)) {
            sheet.setNumber(row, col, i);
        } else if (wholeDouble(field, d)) {
            // "3,5" does not pass as a double: reading stops at the comma, so the field goes on to
            // the next branch.
            sheet.setNumber(row, col, d);
        } else if (comma != std::string::npos && comma > 0 && wholeInt(field.substr(0, comma), before) &&
                   wholeInt(field.substr(comma + 1), after)) {
            // The two halves only prove that digits stand on both sides; the value is read from
            // the whole field. That keeps the sign of "-0,5", whose first half alone is 0. "1,2,3"
            // fails the check and stays text.
            field[comma] = '.';
            wholeDouble(field, d);
            sheet.setNumber(row, col, d);
        } else {
            sheet.setText(row, col, field);
        }
        // The inner loop has already consumed the byte that ended the field, so the move to the
        // next row or column happens here.
        if (next == '\n') {
            ++row;
            col = 0;
        } else {
            ++col;
        }
    }
    return sheet;
}

XLSSheet XLSFile::openCsv(const std::string& path, char separator, const std::string& sheetName)
{
    return openCsv2(path, sheetName, separator);
}

}  // namespace xlsFile

// ---- converters ----

void copyXlstoHtml(const std::string& xlsPath, const std::string& htmlPath)
{
    biff8::XlsBook book;
    std::string error;
    // The workbook is read before the target is opened, so a failed read leaves an existing HTML
    // file as it was.
    if (!biff8::readXlsFile(xlsPath, book, error))
        throw Erreur(kHtmlOpenError);
    std::FILE* f = std::fopen(htmlPath.c_str(), "w");
    if (!f)
        throw Erreur(kHtmlOpenError);
    std::string page = "<html>\n<head> <meta charset=\"utf-8\"> <title>" + htmlEscape(xlsPath) + "</title> </head>\n<body>";
    // Format 15 is the default cell format in BIFF8. Positions without a cell record are drawn
    // with it.
    constexpr uint16_t kDefaultCellXf = 15;
    for (const biff8::XlsSheet& sheet : book.sheets) {
        page += "<table border=3px cellspacing=0 cellpadding=2 style=\"margin-top : 20px\">";
        page += "<tr>\n<th  colspan=\"" + std::to_string(sheet.columnCount()) +
                "\" style=\"text-decoration:underline; font-weight:bold;\">" + htmlEscape(sheet.name) + "</th>\n</tr>\n";
        for (int r = 0; r <= sheet.lastRow(); ++r) {
            page += "<tr>";
            for (int c = 0; c < sheet.columnCount(); ++c) {
                // A merge covers these cells. Writing a td for them would push the rest of the row
                // to the right.
                if (sheet.hidden(r, c))
                    continue;
                const biff8::XlsCell* cell = sheet.cell(r, c);
                page += "<td " + xls_getCellStyle(&book, book.xf(cell ? cell->xf : kDefaultCellXf));
                int colspan = 0, rowspan = 0;
                sheet.spans(r, c, colspan, rowspan);
                if (colspan)
                    page += " colspan=" + std::to_string(colspan);
                if (rowspan)
                    page += " rowspan=" + std::to_string(rowspan);
                page += ">";
                if (cell && cell->numeric())
                    page += numberWithComma(cell->value);
                else if (cell && cell->hasText && !cell->text.empty())
                    page += htmlEscape(cell->text);
                else
                    page += "&nbsp;";
                page += "</td>";
            }
            page += "</tr>\n";
            // Long workbooks: write as we go.
            std::fputs(page.c_str(), f);
            // Without this the rows already written would go out again with the next one. The
            // closing table tag added later waits here for the next write.
            page.clear();
        }
        page += "</table>";
    }
    page += "</body>\n</html>";
    std::fputs(page.c_str(), f);
    std::fclose(f);
}

// Works like saveToCsv but straight from the parsed workbook, with a hidden-cell check and every
// number going through numberWithComma.
void copyXlstoCsv(const std::string& xlsPath, const std::string& csvPath)
{
    biff8::XlsBook book;
    std::string error;
    if (!biff8::readXlsFile(xlsPath, book, error))
        throw Erreur(kCsvOpenError);
    std::FILE* f = std::fopen(csvPath.c_str(), "w");
    if (!f)
        throw Erreur(kCsvOpenError);
    bool firstRow = true;
    for (const biff8::XlsSheet& sheet : book.sheets) {
        for (int r = 0; r <= sheet.lastRow(); ++r) {
            if (!firstRow)
                std::fputs("\n", f);
            firstRow = false;
            bool firstCell = true;
            for (int c = 0; c < sheet.columnCount(); ++c) {
                // Cells covered by a merge leave no field and no separator: a row whose second of
                // three cells is hidden comes out as "A";"C". That is why firstCell is tracked
                // instead of testing for column 0, which may be hidden itself.
                if (sheet.hidden(r, c))
                    continue;
                if (!firstCell)
                    std::fputs(";", f);
                firstCell = false;
                const biff8::XlsCell* cell = sheet.cell(r, c);
                std::string field;
                if (cell && cell->numeric())
                    field = quoted(numberWithComma(cell->value));
                else if (cell && cell->hasText)
                    field = quoted(cell->text);
                std::fputs(field.c_str(), f);
                std::fflush(f);
            }
        }
    }
    std::fclose(f);
}

void copyXls(const std::string& source, const std::string& target)
{
    xlsFile::XLSFile copy(source, xlsFile::USE_COPY);
    // The target is named here because the book was constructed with the source path.
    copy.save(target);
}
