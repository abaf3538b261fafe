// Implementation notes: XLSSheet is a thin view of one worksheet; wrappers are
// copied by value and share it. Formats live in the worksheet's cells as XF
// indices; a setter reads the cell's format, changes one attribute and stores
// the result, so formats with equal attributes share one XF.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kx/text.h"
#include "xls_file.h"

namespace {

// Font heights are stored in twentieths of a point.
constexpr int kTwipsPerPoint = 20;
constexpr unsigned kWidthUnit = 42;
// Weights from this value up count as bold in getBold().
constexpr int kBoldWeight = 700;

// Tests the indices at their full width, so it must run before the casts to uint32_t: with a
// 64-bit unsigned long, row 4294967296 would otherwise narrow to row 0.
bool inSheet(unsigned long row, unsigned long col) { return row < biff8::kMaxRows && col < biff8::kMaxColumns; }

}  // namespace

// Shared path of the format setters: copy the cell's style, let the caller's lambda change its own
// attributes, store the copy. Attributes the lambda leaves alone survive, so setFontItalic() on a
// bold cell gives bold italic. The template body is visible only in this file, so a new setter
// that uses it belongs here.
template <typename Change>
bool XLSSheet::restyle(unsigned long row, unsigned long col, Change change)
{
    if (!inSheet(row, col))
        return false;
    const auto r = static_cast<uint32_t>(row), c = static_cast<uint32_t>(col);
    // Works on a copy because cells with equal formats share one XF; the change must reach this
    // cell alone, through setStyle().
    biff8::CellStyle style = *m_sheet->style(r, c);
    change(style);
    return m_sheet->setStyle(r, c, style);
}

// Source of the format getters. A cell outside the sheet yields a default CellStyle, so those
// getters return default values there and report no error. Inside the sheet it uses the same
// style() call as restyle(), which makes a blank cell where there is none.
biff8::CellStyle XLSSheet::styleAt(unsigned long row, unsigned long col)
{
    const biff8::CellStyle* s = inSheet(row, col) ? m_sheet->style(static_cast<uint32_t>(row), static_cast<uint32_t>(col))
                                                  : nullptr;
    return s ? *s : biff8::CellStyle();
}

bool XLSSheet::setNumber(unsigned long row, unsigned long col, double value)
{
    return inSheet(row, col) && m_sheet->number(static_cast<uint32_t>(row), static_cast<uint32_t>(col), value, false);
}

bool XLSSheet::setNumber(unsigned long row, unsigned long col, int value)
{
    // The last argument marks the value as an integer; the double overload passes false. A 32-bit
    // int converts to double exactly.
    return inSheet(row, col) && m_sheet->number(static_cast<uint32_t>(row), static_cast<uint32_t>(col), value, true);
}

void XLSSheet::setTabNumber(const int* values, int rows, int cols, unsigned long row0, unsigned long col0)
{
    // Values lie row after row: with cols = 3, the value at r = 1, c = 2 is values[5] and goes to
    // (row0 + 1, col0 + 2). A null pointer or a size of zero or less writes nothing. Cells past
    // the sheet's edge are skipped, since setNumber() returns false for them, and the rest are
    // still written.
    for (int r = 0; values && r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            setNumber(row0 + r, col0 + c, values[r * cols + c]);
}

void XLSSheet::setTabNumber(const double* values, int rows, int cols, unsigned long row0, unsigned long col0)
{
    for (int r = 0; values && r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            setNumber(row0 + r, col0 + c, values[r * cols + c]);
}

void XLSSheet::setTabText(const std::string* values, int rows, int cols, unsigned long row0, unsigned long col0)
{
    // Same row order and edge handling as setTabNumber(), with each text going through setText().
    for (int r = 0; values && r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            setText(row0 + r, col0 + c, values[r * cols + c]);
}

bool XLSSheet::setRowHeight(unsigned long row, unsigned short height)
{
    // Clamps before narrowing: a too large row becomes kMaxRows, the first index past the sheet,
    // and so cannot wrap round onto a real row.
    return m_sheet->rowHeight(static_cast<uint32_t>(std::min<unsigned long>(row, biff8::kMaxRows)), height);
}

bool XLSSheet::setColWidth(unsigned long col, unsigned short width)
{
    // The column is clamped like the row in setRowHeight(). A width of 10 is stored as 420; 1560
    // gives 65520, the last product that fits in 16 bits.
    return m_sheet->colWidth(static_cast<uint32_t>(std::min<unsigned long>(col, biff8::kMaxColumns)),
                             static_cast<uint16_t>(width * kWidthUnit));
}

bool XLSSheet::setCellMerge(unsigned long row1, unsigned long col1, unsigned long row2, unsigned long col2)
{
    // Both corners are checked before anything changes, and the spans are recorded only after
    // merge() has accepted the range.
    if (!inSheet(row1, col1) || !inSheet(row2, col2))
        return false;
    if (!m_sheet->merge(static_cast<uint32_t>(row1), static_cast<uint32_t>(col1), static_cast<uint32_t>(row2),
                        static_cast<uint32_t>(col2)))
        return false;
    m_sheet->style(static_cast<uint32_t>(row1), static_cast<uint32_t>(col1));  // the anchor exists
    // Spans count the extra cells beyond the anchor, not the whole range: merging (2,1) to (3,4)
    // records 3 columns and 1 row. The comparisons keep reversed corners from wrapping the
    // unsigned subtraction; such a direction is recorded as 0.
    m_sheet->setSpans(static_cast<uint32_t>(row1), static_cast<uint32_t>(col1),
                      col2 >= col1 ? static_cast<int>(col2 - col1) : 0, row2 >= row1 ? static_cast<int>(row2 - row1) : 0);
    return true;
}

bool XLSSheet::setCellBgColor(unsigned long row, unsigned long col, biff8::color_name_t colour,
                              biff8::fill_option_t fill)
{
    return restyle(row, col, [&](biff8::CellStyle& s) {
        s.fill = fill;
        s.bgColour = colour;
    });
}

bool XLSSheet::setCellBorderStyle(unsigned long row, unsigned long col, biff8::border_side_t side,
                                  biff8::border_style_t style, biff8::color_name_t colour)
{
    // The side indexes the three border arrays below, so a value outside the enumerators must be
    // refused first.
    if (side < biff8::BORDER_BOTTOM || side > biff8::BORDER_RIGHT)
        return false;
    return restyle(row, col, [&](biff8::CellStyle& s) {
        s.border[side] = style;
        s.borderColour[side] = colour;
        // This flag is what the hasBorder getters read, so a side counts as bordered once it has
        // been set, whatever its style.
        s.borderSet[side] = true;
    });
}

bool XLSSheet::setCellFrame(unsigned long row, unsigned long col, biff8::color_name_t colour,
                            biff8::border_style_t style)
{
    bool ok = true;
    // The setter call stands before "&& ok" so that a failure on one side does not short-circuit
    // the remaining sides; the result is true only if all four succeed.
    for (biff8::border_side_t side : {biff8::BORDER_LEFT, biff8::BORDER_RIGHT, biff8::BORDER_BOTTOM, biff8::BORDER_TOP})
        ok = setCellBorderStyle(row, col, side, style, colour) && ok;
    return ok;
}

bool XLSSheet::setFontColor(unsigned long row, unsigned long col, biff8::color_name_t colour)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.fontColour = colour; });
}

bool XLSSheet::setFont(unsigned long row, unsigned long col, const std::string& name)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.fontName = name; });
}

bool XLSSheet::setFontHeight(unsigned long row, unsigned long col, unsigned short points)
{
    // 12 points are stored as 240, and getFontHeight() returns that 240, not the 12.
    return restyle(row, col, [&](biff8::CellStyle& s) { s.fontHeight = points * kTwipsPerPoint; });
}

bool XLSSheet::setFontUnderline(unsigned long row, unsigned long col, biff8::underline_option_t option)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.underline = option; });
}

bool XLSSheet::setFontScript(unsigned long row, unsigned long col, biff8::script_option_t option)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.script = option; });
}

bool XLSSheet::setFontItalic(unsigned long row, unsigned long col, bool on)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.italic = on; });
}

bool XLSSheet::setFontStrikeout(unsigned long row, unsigned long col, bool on)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.strikeout = on; });
}

bool XLSSheet::setFontOutline(unsigned long row, unsigned long col, bool on)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.outline = on; });
}

bool XLSSheet::setFontShadow(unsigned long row, unsigned long col, bool on)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.shadow = on; });
}

bool XLSSheet::setFontHAlign(unsigned long row, unsigned long col, biff8::halign_option_t option)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.halign = option; });
}

bool XLSSheet::setFontVAlign(unsigned long row, unsigned long col, biff8::valign_option_t option)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.valign = option; });
}

bool XLSSheet::setFontOrientation(unsigned long row, unsigned long col, biff8::txtori_option_t option)
{
    return restyle(row, col, [&](biff8::CellStyle& s) { s.orientation = option; });
}

// ---- getters ----

std::string XLSSheet::getCellType(unsigned long row, unsigned long col) const
{
    // Cells outside the sheet read as "Blank". The typed getters below call this first, so they
    // also get their range check from it, before they narrow the indices.
    if (!inSheet(row, col))
        return "Blank";
    switch (m_sheet->cellKind(static_cast<uint32_t>(row), static_cast<uint32_t>(col))) {
    case biff8::Worksheet::KIND_STRING: return "String";
    case biff8::Worksheet::KIND_DOUBLE: return "Double";
    case biff8::Worksheet::KIND_INTEGER: return "Integer";
    default: return "Blank";
    }
}

std::string XLSSheet::getLabel(unsigned long row, unsigned long col) const
{
    std::u16string text;
    // The kind is tested first, so cellText() runs only for a string cell inside the sheet; a
    // failed read ends in the same exception.
    if (getCellType(row, col) != "String" ||
        !m_sheet->cellText(static_cast<uint32_t>(row), static_cast<uint32_t>(col), text))
        throw Erreur("Error getLabel : Type lu incorrect");
    // char16_t and uint16_t are distinct types, so the units are copied into a uint16_t buffer for
    // the converter instead of casting the pointer.
    std::vector<uint16_t> units(text.begin(), text.end());
    return kx::utf16ToUtf8(units.data(), units.size(), false);
}

double XLSSheet::getNumberDouble(unsigned long row, unsigned long col) const
{
    const std::string kind = getCellType(row, col);
    // Integers are accepted too, but text is not parsed: a string cell holding "12" throws.
    if (kind != "Double" && kind != "Integer")
        throw Erreur("Error getNumberDouble : Type lu incorrect");
    return m_sheet->cellNumber(static_cast<uint32_t>(row), static_cast<uint32_t>(col));
}

int XLSSheet::getNumberInt(unsigned long row, unsigned long col) const
{
    const std::string kind = getCellType(row, col);
    if (kind != "Double" && kind != "Integer")
        throw Erreur("Error getNumberInt : Type lu incorrect");
    // Truncation goes toward zero: 2.7 gives 2 and -2.7 gives -2.
    const double v = std::trunc(m_sheet->cellNumber(static_cast<uint32_t>(row), static_cast<uint32_t>(col)));
    // Out-of-range values clamp instead of overflowing the conversion.
    constexpr double kMaxInt = 2147483647.0, kMinInt = -2147483648.0;
    // NaN needs its own test: it fails the comparison inside std::max, which would then return
    // kMinInt, so the result would be -2147483648 instead of 0. A value of 3e9 becomes 2147483647.
    return static_cast<int>(std::isnan(v) ? 0 : std::min(kMaxInt, std::max(kMinInt, v)));
}

// The four border getters report whether a side was set on the cell's own format; a border set on
// the neighbouring cell's adjoining side does not count.
bool XLSSheet::hasBorderTop(unsigned long row, unsigned long col) { return styleAt(row, col).borderSet[biff8::BORDER_TOP]; }
bool XLSSheet::hasBorderRight(unsigned long row, unsigned long col)
{
    return styleAt(row, col).borderSet[biff8::BORDER_RIGHT];
}
bool XLSSheet::hasBorderLeft(unsigned long row, unsigned long col) { return styleAt(row, col).borderSet[biff8::BORDER_LEFT]; }
bool XLSSheet::hasBorderBottom(unsigned long row, unsigned long col)
{
    return styleAt(row, col).borderSet[biff8::BORDER_BOTTOM];
}
int XLSSheet::getBgColor(unsigned long row, unsigned long col) { return styleAt(row, col).bgColour; }
int XLSSheet::getFontColor(unsigned long row, unsigned long col) { return styleAt(row, col).fontColour; }
// In twentieths of a point, as stored.
int XLSSheet::getFontHeight(unsigned long row, unsigned long col) { return styleAt(row, col).fontHeight; }
int XLSSheet::getBold(unsigned long row, unsigned long col)
{
    // Folds the numeric weight into the two Boldness values: 700 and above is bold, 600 is normal.
    return styleAt(row, col).weight >= kBoldWeight ? biff8::BoldnessBold : biff8::BoldnessNormal;
}
int XLSSheet::getUnderLine(unsigned long row, unsigned long col) { return styleAt(row, col).underline; }
int XLSSheet::getScript(unsigned long row, unsigned long col) { return styleAt(row, col).script; }
int XLSSheet::getHAlign(unsigned long row, unsigned long col) { return styleAt(row, col).halign; }
int XLSSheet::getVAlign(unsigned long row, unsigned long col) { return styleAt(row, col).valign; }
int XLSSheet::getOrientation(unsigned long row, unsigned long col) { return styleAt(row, col).orientation; }
std::string XLSSheet::getFontName(unsigned long row, unsigned long col) { return styleAt(row, col).fontName; }
bool XLSSheet::IsItalic(unsigned long row, unsigned long col) { return styleAt(row, col).italic; }

// 0 for a blank cell, as for a cell without a recorded merge.
int XLSSheet::getColspan(unsigned long row, unsigned long col) const
{
    // A merge anchor without content is blank as well, so it reports 0 even though setCellMerge()
    // recorded its spans. Put a text or number in the anchor before relying on this value.
    if (getCellType(row, col) == "Blank")
        return 0;
    int cs = 0, rs = 0;
    // spans() fills both values and only the column one is used here. It holds the extra columns,
    // so a merge three columns wide gives 2.
    m_sheet->spans(static_cast<uint32_t>(row), static_cast<uint32_t>(col), cs, rs);
    return cs;
}

int XLSSheet::getRowspan(unsigned long row, unsigned long col) const
{
    // Same rule as in getColspan(): a blank or outside cell gives 0, and a merge two rows high
    // gives 1.
    if (getCellType(row, col) == "Blank")
        return 0;
    int cs = 0, rs = 0;
    m_sheet->spans(static_cast<uint32_t>(row), static_cast<uint32_t>(col), cs, rs);
    return rs;
}
