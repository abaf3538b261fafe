// Implementation notes: cells are kept per row, sorted by column, and refer to
// the workbook's shared-string table (SST) by index, so each distinct text is
// held once. The stream is composed only when it is dumped:
//
//   globals:  BOF CODEPAGE(1200) WINDOW1 FONT x5 XF x17 STYLE BOUNDSHEET.. SST CONTINUE.. EOF
//   sheet:    BOF DIMENSIONS (LABELSST|BLANK).. WINDOW2 EOF
//
// Formats are kept as CellStyle values, each distinct one an XF record from
// index 15 on (15 the plain default, 16 the bold one); fonts are derived from
// them when dumping. Font index 4 does not exist in BIFF, so the fonts after
// the four default ones are numbered from 5. XFs 0 to 14 are the mandatory
// style XFs. Every string is written compressed (one byte a
// character) when all its characters are below U+0100, otherwise as UTF-16.
#include "biff_workbook.h"

#include <algorithm>
#include <cstring>

#include "byte_sink.h"
#include "compound_file.h"
#include "kx/text.h"

namespace biff8 {
namespace {

// Largest body a record may have. Longer data has to be split by the caller, because putRecord
// does not check the size: putSst goes on in CONTINUE records and stream() starts another
// MERGEDCELLS record.
constexpr size_t kMaxRecordData = 8224;
constexpr size_t kRecordHeaderSize = 4;

namespace rec {
constexpr uint16_t kBof = 0x0809;
constexpr uint16_t kEof = 0x000A;
constexpr uint16_t kCodePage = 0x0042;
constexpr uint16_t kWindow1 = 0x003D;
constexpr uint16_t kFont = 0x0031;
constexpr uint16_t kXf = 0x00E0;
constexpr uint16_t kStyle = 0x0293;
constexpr uint16_t kBoundSheet = 0x0085;
constexpr uint16_t kSst = 0x00FC;
constexpr uint16_t kContinue = 0x003C;
constexpr uint16_t kDimensions = 0x0200;
constexpr uint16_t kLabelSst = 0x00FD;
constexpr uint16_t kBlank = 0x0201;
constexpr uint16_t kWindow2 = 0x023E;
constexpr uint16_t kNumber = 0x0203;
constexpr uint16_t kRow = 0x0208;
constexpr uint16_t kColInfo = 0x007D;
constexpr uint16_t kMergedCells = 0x00E5;
}  // namespace rec

constexpr uint16_t kBiff8Version = 0x0600;
constexpr uint16_t kBofGlobals = 0x0005;
constexpr uint16_t kBofWorksheet = 0x0010;
constexpr uint16_t kBofBuild = 0x0DBB;
constexpr uint16_t kBofYear = 0x07CC;
constexpr uint32_t kBofHistory = 0x00000041;
constexpr uint32_t kBofLowestVersion = 0x00000006;
constexpr uint16_t kCodePageUtf16 = 1200;

constexpr uint16_t kFontHeight = 200;  // twips: 10 points
constexpr uint16_t kFontFlagBold = 0x0001;
constexpr uint16_t kFontColourAuto = 0x7FFF;
constexpr uint16_t kWeightNormal = 400;
constexpr uint16_t kWeightBold = 700;
constexpr uint16_t kRegularFonts = 4;
constexpr uint16_t kFirstExtraFont = 5;
constexpr uint16_t kAutoColour = 64;
constexpr uint16_t kAutoBackground = 65;
constexpr uint8_t kRotationStacked = 255, kRotationUp = 90, kRotationDown = 180;
constexpr uint16_t kRowCustomHeight = 0x0140;  // height set by hand; bit 8 is always set
// A MERGEDCELLS body is a 2-byte count plus 8 bytes a range: 2 + 1027 * 8 = 8218 fits in 8224,
// while one more range would make 8226.
constexpr size_t kMergesPerRecord = 1027;

constexpr uint16_t kStyleXfCount = 15;
constexpr uint16_t kXfDefault = 15;
constexpr uint16_t kXfStyleFlags = 0xFFF5;  // locked, style XF, no parent
constexpr uint16_t kXfCellFlags = 0x0001;   // locked, parent style 0
constexpr uint8_t kXfAlignBottom = 0x20;
constexpr uint8_t kXfUsedNone = 0x00;
constexpr uint8_t kXfUsedStyleDefault = 0xF4;
constexpr uint8_t kXfUsedAll = 0xF8;
constexpr uint16_t kXfPatternColours = 0x20C0;  // foreground 64, background 65
constexpr uint16_t kStyleBuiltIn = 0x8000;
constexpr uint8_t kStyleNormal = 0;
constexpr uint8_t kStyleLevelNone = 0xFF;

constexpr uint16_t kWindowX = 0x0168, kWindowY = 0x001E, kWindowWidth = 0x4000, kWindowHeight = 0x2000;
constexpr uint16_t kWindow1Flags = 0x0038;  // horizontal and vertical scroll bars, sheet tabs
constexpr uint16_t kTabRatio = 0x0258;
constexpr uint16_t kWindow2Flags = 0x00B6;  // grid, headers, zeros, default colour, outline
constexpr uint16_t kWindow2Selected = 0x0600;  // selected and shown: the first sheet only
constexpr uint32_t kHeaderColour = 64;

constexpr uint8_t kStringWide = 0x01;
constexpr uint32_t kCompressibleLimit = 0x100;

// An empty string counts as compressible, so it is written with option byte 0.
bool isCompressible(std::u16string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < kCompressibleLimit; });
}

// Writes the type, the body length and the body. The length field has 16 bits and does not include
// the 4 header bytes; an empty body, as for EOF, gives a bare header.
void putRecord(ByteSink& out, uint16_t type, const ByteSink& body)
{
    out.le16(type);
    out.le16(static_cast<uint16_t>(body.size()));
    out.bytes(body.data().data(), body.size());
}

// Writes the characters only, without length or option byte. With `wide` false each character must
// be below U+0100, since just its low byte is kept; callers decide this with isCompressible for
// the whole string.
void putChars(ByteSink& out, std::u16string_view s, bool wide)
{
    for (char16_t c : s) {
        if (wide)
            out.le16(c);
        else
            out.u8(static_cast<uint8_t>(c));
    }
}

// A string with an 8-bit length (sheet and font names).
void putShortString(ByteSink& out, std::u16string_view s)
{
    // The length byte counts characters, not bytes, so a string must not exceed 255 characters.
    // Both kinds of caller cut theirs first: sheet names to 31 and font names to 62.
    const bool wide = !isCompressible(s);
    out.u8(static_cast<uint8_t>(s.size()));
    out.u8(wide ? kStringWide : 0);
    putChars(out, s, wide);
}

void putBof(ByteSink& out, uint16_t kind)
{
    ByteSink b;
    b.le16(kBiff8Version);
    b.le16(kind);
    b.le16(kBofBuild);
    b.le16(kBofYear);
    b.le32(kBofHistory);
    b.le32(kBofLowestVersion);
    putRecord(out, rec::kBof, b);
}

// Builds a key from the style fields that putFont writes, so styles that differ only in borders,
// fill or alignment share one FONT record. A field added to putFont has to be added here too, or
// styles that differ in it would get the same font. The \x01 keeps a name ending in digits apart
// from the height that follows.
std::string fontKey(const CellStyle& st)
{
    return st.fontName + '\x01' + std::to_string(st.fontHeight) + ',' + std::to_string(st.weight) + ',' +
           std::to_string(st.italic) + std::to_string(st.strikeout) + std::to_string(st.outline) +
           std::to_string(st.shadow) + ',' + std::to_string(st.underline) + ',' + std::to_string(st.script) + ',' +
           std::to_string(st.fontColour);
}

// A palette index of 0 means that the colour name has no palette entry, and the caller's automatic
// colour is used. That colour differs by place: 0x7FFF in a FONT record, 64 in an XF.
uint16_t paletteOr(int name, uint16_t fallback)
{
    const int index = paletteIndexOf(name);
    return index ? static_cast<uint16_t>(index) : fallback;
}

void putFont(ByteSink& out, const CellStyle& st)
{
    constexpr uint16_t kItalic = 0x02, kStrikeout = 0x08, kOutline = 0x10, kShadow = 0x20;
    constexpr int kBoldWeight = 700;
    ByteSink b;
    b.le16(static_cast<uint16_t>(st.fontHeight));
    // Boldness is written twice, as this flag and as the weight below. The flag is set from 700
    // up, so a weight of 600 is stored as it is but without the flag.
    b.le16(static_cast<uint16_t>((st.weight >= kBoldWeight ? kFontFlagBold : 0) | (st.italic ? kItalic : 0) |
                                 (st.strikeout ? kStrikeout : 0) | (st.outline ? kOutline : 0) |
                                 (st.shadow ? kShadow : 0)));
    b.le16(paletteOr(st.fontColour, kFontColourAuto));
    b.le16(static_cast<uint16_t>(st.weight));
    b.le16(static_cast<uint16_t>(st.script));
    b.u8(static_cast<uint8_t>(st.underline));
    b.u8(0);  // family
    b.u8(0);  // character set
    b.u8(0);  // reserved
    putShortString(b, toBiffText(st.fontName, kMaxSheetNameChars * 2));
    putRecord(out, rec::kFont, b);
}

// Only the first style XF, the one the STYLE record names, has its used-attribute byte at 0; the
// other 14 carry 0xF4.
void putStyleXf(ByteSink& out, bool first)
{
    ByteSink b;
    b.le16(0);
    b.le16(0);
    b.le16(kXfStyleFlags);
    b.u8(kXfAlignBottom);
    b.u8(0);
    b.u8(0);
    b.u8(first ? kXfUsedNone : kXfUsedStyleDefault);
    b.le32(0);
    b.le32(0);
    b.le16(kXfPatternColours);
    putRecord(out, rec::kXf, b);
}

// Packs one CellStyle into the bit fields of a cell XF. Each value is masked to its field's width
// before shifting, so an out-of-range value cannot spill into the neighbouring fields.
void putCellXf(ByteSink& out, uint16_t font, const CellStyle& st)
{
    static const uint8_t kRotation[] = {0, kRotationStacked, kRotationUp, kRotationDown};
    // A line style takes 4 bits and a line colour 7. A side without a palette colour gets 64, the
    // automatic one.
    const auto side = [&](int s) { return static_cast<uint32_t>(st.border[s] & 0x0F); };
    const auto sideColour = [&](int s) { return uint32_t{paletteOr(st.borderColour[s], kAutoColour)} & 0x7F; };
    ByteSink b;
    b.le16(font);
    b.le16(0);  // number format "General"
    b.le16(kXfCellFlags);
    // Horizontal alignment is in bits 0 to 2 and vertical in bits 4 to 6: halign 2 with valign 1
    // gives 0x12.
    b.u8(static_cast<uint8_t>((st.halign & 0x07) | (st.valign & 0x07) << 4));
    // The range check comes before the table lookup; an orientation outside it is written as 0,
    // unrotated.
    b.u8(st.orientation >= 0 && st.orientation <= ORI_90_CLOCKWISE ? kRotation[st.orientation] : 0);
    b.u8(0);
    b.u8(kXfUsedAll);
    // The four line styles fill bits 0 to 15, then the left colour starts at bit 16 and the right
    // one at bit 23. The top and bottom colours go to the next field, with the fill pattern from
    // bit 26.
    b.le32(side(BORDER_LEFT) | side(BORDER_RIGHT) << 4 | side(BORDER_TOP) << 8 | side(BORDER_BOTTOM) << 12 |
           sideColour(BORDER_LEFT) << 16 | sideColour(BORDER_RIGHT) << 23);
    b.le32(sideColour(BORDER_TOP) | sideColour(BORDER_BOTTOM) << 7 | static_cast<uint32_t>(st.fill & 0x3F) << 26);
    // The cell's background colour goes into the pattern's foreground slot, the low 7 bits. With
    // no colour set the result is 64 | 65 << 7 = 0x20C0, the same as kXfPatternColours.
    b.le16(static_cast<uint16_t>((paletteOr(st.bgColour, kAutoColour) & 0x7F) | kAutoBackground << 7));
    putRecord(out, rec::kXf, b);
}

// Writes the global records between BOF and BOUNDSHEET. Records refer to one another by position,
// so fonts come before the XFs that number them, and the cell XFs must follow the 15 style XFs in
// the order of `styles` for the numbers given out by xfOf to hold.
void putWorkbookFormats(ByteSink& out, const std::vector<CellStyle>& styles)
{
    ByteSink b;
    b.le16(kCodePageUtf16);
    putRecord(out, rec::kCodePage, b);

    b.clear();
    for (uint16_t v : {kWindowX, kWindowY, kWindowWidth, kWindowHeight, kWindow1Flags})
        b.le16(v);
    b.le16(0);  // active sheet
    b.le16(0);  // first visible tab
    b.le16(1);  // selected tabs
    b.le16(kTabRatio);
    putRecord(out, rec::kWindow1, b);

    // Fonts: the default four times, then each further distinct font.
    const std::string defaultFont = fontKey(CellStyle());
    for (uint16_t i = 0; i < kRegularFonts; ++i)
        putFont(out, CellStyle());
    // Maps a font key to its font index. The default font is entered as 0, so styles that use it
    // add no further record.
    std::unordered_map<std::string, uint16_t> fonts{{defaultFont, 0}};
    std::vector<uint16_t> fontOfStyle;
    for (const CellStyle& st : styles) {
        const std::string key = fontKey(st);
        auto it = fonts.find(key);
        if (it == fonts.end()) {
            // The map already holds the default, hence the - 1: the first extra font gets 5 + 1 -
            // 1 = 5, the next 6. The FONT record has to be written in the same step to keep the
            // numbers and the record order in line.
            it = fonts.emplace(key, static_cast<uint16_t>(kFirstExtraFont + fonts.size() - 1)).first;
            putFont(out, st);
        }
        // Runs parallel to `styles`: entry i is the font index for styles[i] in the XF loop below.
        fontOfStyle.push_back(it->second);
    }

    for (uint16_t i = 0; i < kStyleXfCount; ++i)
        putStyleXf(out, i == 0);
    for (size_t i = 0; i < styles.size(); ++i)
        putCellXf(out, fontOfStyle[i], styles[i]);

    b.clear();
    // The low bits hold the XF index the style belongs to, here XF 0.
    b.le16(kStyleBuiltIn | 0);
    b.u8(kStyleNormal);
    b.u8(kStyleLevelNone);
    putRecord(out, rec::kStyle, b);
}

// The shared strings: an SST record followed by CONTINUE records. A string's
// 3-byte header is never split; its characters may be, and the part in a
// CONTINUE record starts with its own option byte.
void putSst(ByteSink& out, const std::deque<std::u16string>& strings, uint32_t references)
{
    ByteSink b;
    uint16_t type = rec::kSst;
    b.le32(references);
    b.le32(static_cast<uint32_t>(strings.size()));
    // The first call writes the SST record and each later one a CONTINUE record, because the type
    // is switched after writing.
    auto flush = [&] {
        putRecord(out, type, b);
        b.clear();
        type = rec::kContinue;
    };
    constexpr size_t kStringHeader = 3;
    for (const std::u16string& s : strings) {
        const bool wide = !isCompressible(s);
        const size_t charBytes = wide ? 2 : 1;
        // Keeps the header together with the first character. At 8220 bytes a compressed string
        // still starts here (8220 + 3 + 1 = 8224), while a wide one would need 8225 and moves to
        // the next record. An empty string needs room for its header only.
        if (b.size() + kStringHeader + (s.empty() ? 0 : charBytes) > kMaxRecordData)
            flush();
        b.le16(static_cast<uint16_t>(s.size()));
        b.u8(wide ? kStringWide : 0);
        size_t pos = 0;
        while (pos < s.size()) {
            // Rounds down, so a wide character is never cut in half; one byte may stay unused at
            // the end of a record. The buffer never exceeds the limit, so the subtraction cannot
            // wrap.
            const size_t room = (kMaxRecordData - b.size()) / charBytes;
            if (room == 0) {
                flush();
                b.u8(wide ? kStringWide : 0);
                continue;
            }
            const size_t n = std::min(room, s.size() - pos);
            putChars(b, std::u16string_view(s).substr(pos, n), wide);
            pos += n;
        }
    }
    // Writes what is left in the buffer. With no strings at all this is the SST record itself,
    // holding just the two counts.
    flush();
}

}  // namespace

std::u16string toBiffText(std::string_view utf8, size_t maxChars)
{
    // The view need not end in a NUL, and the converter is given a bare pointer, so a terminated
    // copy is made.
    const std::string text(utf8);
    // Asks for one unit more than allowed, so that a text that is too long can be told from one
    // that fits exactly.
    std::u16string out = kx::utf8ToUtf16(text.c_str(), maxChars + 1);
    if (out.size() > maxChars) {
        out.resize(maxChars);
        constexpr char16_t kHighFirst = 0xD800, kHighLast = 0xDBFF;
        // A high surrogate at the end has lost its partner to the cut and is dropped, which leaves
        // maxChars - 1 units.
        if (!out.empty() && out.back() >= kHighFirst && out.back() <= kHighLast)
            out.pop_back();
    }
    return out;
}

// ---- worksheet ----

Worksheet::Cell* Worksheet::findOrMakeBlank(uint32_t row, uint32_t col)
{
    if (row >= kMaxRows || col >= kMaxColumns)
        return nullptr;
    // Rows skipped over are created empty, so code that walks m_rows has to expect empty ones.
    if (row >= m_rows.size())
        m_rows.resize(row + 1);
    std::vector<Cell>& cells = m_rows[row];
    const Cell blankCell{static_cast<uint16_t>(col), kXfDefault, KIND_BLANK, kNoString, 0};
    // Fast path for cells written from left to right: a column beyond the last one is appended
    // without a search.
    if (cells.empty() || cells.back().col < col) {
        cells.push_back(blankCell);
        return &cells.back();
    }
    auto it = std::lower_bound(cells.begin(), cells.end(), col,
                               [](const Cell& c, uint32_t wanted) { return c.col < wanted; });
    if (it != cells.end() && it->col == col)
        return &*it;
    return &*cells.insert(it, blankCell);
}

const Worksheet::Cell* Worksheet::find(uint32_t row, uint32_t col) const
{
    if (row >= m_rows.size())
        return nullptr;
    const std::vector<Cell>& cells = m_rows[row];
    auto it = std::lower_bound(cells.begin(), cells.end(), col,
                               [](const Cell& c, uint32_t wanted) { return c.col < wanted; });
    return it != cells.end() && it->col == col ? &*it : nullptr;
}

bool Worksheet::label(uint32_t row, uint32_t col, std::string_view utf8)
{
    Cell* cell = findOrMakeBlank(row, col);
    if (!cell)
        return false;
    // Writing a value puts the cell back to the default format, here and in number and blank. Set
    // the format after the value, or it is lost.
    cell->xf = kXfDefault;
    cell->kind = KIND_STRING;
    // Text beyond 32767 units is cut without a failure result. The string table is separate from
    // the cells, so `cell` stays valid during the call.
    cell->sst = m_book.intern(toBiffText(utf8, kMaxCellChars));
    return true;
}

bool Worksheet::number(uint32_t row, uint32_t col, double value, bool integer)
{
    Cell* cell = findOrMakeBlank(row, col);
    if (!cell)
        return false;
    cell->xf = kXfDefault;
    // The integer flag is only kept for cellKind; both kinds hold a double and are written as
    // NUMBER records.
    cell->kind = integer ? KIND_INTEGER : KIND_DOUBLE;
    cell->sst = kNoString;
    cell->value = value;
    return true;
}

bool Worksheet::blank(uint32_t row, uint32_t col)
{
    Cell* cell = findOrMakeBlank(row, col);
    if (!cell)
        return false;
    cell->xf = kXfDefault;
    cell->kind = KIND_BLANK;
    cell->sst = kNoString;
    return true;
}

bool Worksheet::setBoldness(uint32_t row, uint32_t col, Boldness option)
{
    const CellStyle* current = style(row, col);
    if (!current)
        return false;
    constexpr int kBold = 700, kNormal = 400;
    // Formats are shared between cells, so the change is made on a copy and registered as a format
    // of its own. Doing this to a cell with the plain default gives XF 16, the bold default.
    CellStyle next = *current;
    next.weight = option == BoldnessBold ? kBold : kNormal;
    return setStyle(row, col, next);
}

const CellStyle* Worksheet::style(uint32_t row, uint32_t col)
{
    Cell* cell = findOrMakeBlank(row, col);
    // The pointer refers into the workbook's format list and may dangle once a new format is
    // added; copy the value to keep it.
    return cell ? &m_book.styleOf(cell->xf) : nullptr;
}

bool Worksheet::setStyle(uint32_t row, uint32_t col, const CellStyle& style)
{
    Cell* cell = findOrMakeBlank(row, col);
    if (!cell)
        return false;
    cell->xf = m_book.xfOf(style);
    return true;
}

bool Worksheet::merge(uint32_t row1, uint32_t col1, uint32_t row2, uint32_t col2)
{
    // The corners may come in any order. Once they are sorted, checking the larger row and column
    // covers both corners.
    if (row1 > row2)
        std::swap(row1, row2);
    if (col1 > col2)
        std::swap(col1, col2);
    if (row2 >= kMaxRows || col2 >= kMaxColumns)
        return false;
    m_merges.push_back({static_cast<uint16_t>(row1), static_cast<uint16_t>(row2), static_cast<uint8_t>(col1),
                        static_cast<uint8_t>(col2)});
    return true;
}

void Worksheet::setSpans(uint32_t row, uint32_t col, int colspan, int rowspan)
{
    constexpr unsigned kColumnBits = 8;
    // The column takes the low 8 bits, so row 2, column 3 has key 515. The column must be below
    // 256 for the key to be unique. This only records the spans for spans() to return; the merge
    // itself comes from merge().
    m_spans[row << kColumnBits | col] = {colspan, rowspan};
}

void Worksheet::spans(uint32_t row, uint32_t col, int& colspan, int& rowspan) const
{
    constexpr unsigned kColumnBits = 8;
    auto it = m_spans.find(row << kColumnBits | col);
    colspan = it == m_spans.end() ? 0 : it->second.first;
    rowspan = it == m_spans.end() ? 0 : it->second.second;
}

bool Worksheet::rowHeight(uint32_t row, uint16_t height)
{
    if (row >= kMaxRows)
        return false;
    // A row keeps one entry, so setting its height again replaces the old one and stream() writes
    // one ROW record for it.
    for (auto& h : m_rowHeights)
        if (h.first == row) {
            h.second = height;
            return true;
        }
    m_rowHeights.emplace_back(static_cast<uint16_t>(row), height);
    return true;
}

bool Worksheet::colWidth(uint32_t col, uint16_t width)
{
    if (col >= kMaxColumns)
        return false;
    for (auto& w : m_colWidths)
        if (w.first == col) {
            w.second = width;
            return true;
        }
    m_colWidths.emplace_back(static_cast<uint8_t>(col), width);
    return true;
}

// Leaves `text` untouched when it returns false, which includes cells that hold a number or are
// blank.
bool Worksheet::cellText(uint32_t row, uint32_t col, std::u16string& text) const
{
    const Cell* cell = find(row, col);
    if (!cell || cell->kind != KIND_STRING)
        return false;
    text = m_book.sharedString(cell->sst);
    return true;
}

bool Worksheet::cellBold(uint32_t row, uint32_t col) const
{
    const Cell* cell = find(row, col);
    constexpr int kBold = 700;
    return cell && m_book.styleOf(cell->xf).weight >= kBold;
}

Worksheet::CellKind Worksheet::cellKind(uint32_t row, uint32_t col) const
{
    const Cell* cell = find(row, col);
    return cell ? cell->kind : KIND_BLANK;
}

double Worksheet::cellNumber(uint32_t row, uint32_t col) const
{
    const Cell* cell = find(row, col);
    // Only meaningful for the two number kinds, so ask cellKind first; a missing cell gives 0.
    return cell ? cell->value : 0;
}

int Worksheet::minRow() const
{
    for (size_t r = 0; r < m_rows.size(); ++r)
        if (!m_rows[r].empty())
            return static_cast<int>(r);
    return -1;
}

int Worksheet::maxRow() const
{
    // Counts down from the end; the test comes before the decrement, so the unsigned index also
    // stops correctly for a sheet without rows.
    for (size_t r = m_rows.size(); r-- > 0;)
        if (!m_rows[r].empty())
            return static_cast<int>(r);
    return -1;
}

int Worksheet::minCol() const
{
    int best = -1;
    for (const auto& row : m_rows)
        if (!row.empty() && (best < 0 || row.front().col < best))
            best = row.front().col;
    return best;
}

int Worksheet::maxCol() const
{
    int best = -1;
    for (const auto& row : m_rows)
        if (!row.empty() && row.back().col > best)
            best = row.back().col;
    return best;
}

// ---- workbook ----

Workbook::Workbook()
{
    CellStyle bold;
    bold.weight = 700;
    // The order matters: these calls give the plain format XF 15, which is kXfDefault, and the
    // bold one 16. They also ensure that m_styles is never empty, which styleOf needs.
    xfOf(CellStyle());
    xfOf(bold);
}

uint16_t Workbook::xfOf(const CellStyle& style)
{
    // BIFF8 allows about 4,000 XFs; past that, formats fall back to the default.
    constexpr size_t kMaxStyles = 4000;
    const std::string key = style.key();
    auto it = m_styleIndex.find(key);
    if (it != m_styleIndex.end())
        return it->second;
    // The caller is not told about the fallback, so setStyle still returns true. Formats already
    // registered are found above and keep working.
    if (m_styles.size() >= kMaxStyles)
        return kXfDefault;
    // Entry i of m_styles is XF 15 + i, so entries may only be appended, never removed or
    // reordered.
    const auto xf = static_cast<uint16_t>(kStyleXfCount + m_styles.size());
    m_styles.push_back(style);
    m_styleIndex.emplace(key, xf);
    return xf;
}

const CellStyle& Workbook::styleOf(uint16_t xf) const
{
    // Style XFs and numbers past the end both resolve to entry 0, the plain default.
    const size_t i = xf >= kStyleXfCount ? xf - kStyleXfCount : 0;
    return m_styles[i < m_styles.size() ? i : 0];
}

Worksheet* Workbook::sheet(const std::string& utf8Name)
{
    std::u16string name = toBiffText(utf8Name, kMaxSheetNameChars);
    // Replaces one unit by one after the cut, so the name stays within 31 units.
    for (char16_t& c : name) {
        if (std::u16string_view(u"[]:*?/\\").find(c) != std::u16string_view::npos || c < u' ')
            c = u'_';
    }
    if (name.empty())
        name = u"Sheet";
    m_sheets.push_back(std::make_unique<Worksheet>(*this, std::move(name)));
    return m_sheets.back().get();
}

Worksheet* Workbook::GetSheet(size_t index) { return index < m_sheets.size() ? m_sheets[index].get() : nullptr; }

uint32_t Workbook::intern(std::u16string text)
{
    auto it = m_stringIndex.find(text);
    if (it != m_stringIndex.end())
        return it->second;
    const auto index = static_cast<uint32_t>(m_strings.size());
    m_strings.push_back(std::move(text));
    // The key is a view of the stored string, not of the argument, which has been moved from. A
    // deque does not move its elements when it grows at the end, so earlier keys stay valid.
    m_stringIndex.emplace(m_strings.back(), index);
    return index;
}

// Composes the globals first and then each sheet. BOUNDSHEET records need sheet positions that are
// not known yet, so they are written with 0 and patched when the sheet's BOF is reached.
std::vector<uint8_t> Workbook::stream() const
{
    ByteSink out;
    putBof(out, kBofGlobals);
    putWorkbookFormats(out, m_styles);

    std::vector<size_t> positionFields;
    for (const auto& sheet : m_sheets) {
        ByteSink b;
        b.le32(0);  // stream position of the sheet's BOF, patched below
        b.le16(0);  // visible worksheet
        putShortString(b, sheet->name());
        // Must be taken before the record is appended: the position is the first field of the
        // body, right after the 4-byte header.
        positionFields.push_back(out.size() + kRecordHeaderSize);
        putRecord(out, rec::kBoundSheet, b);
    }

    uint32_t references = 0;
    for (const auto& sheet : m_sheets)
        for (const auto& row : sheet->m_rows)
            for (const Worksheet::Cell& c : row)
                references += c.kind == Worksheet::KIND_STRING;
    putSst(out, m_strings, references);
    putRecord(out, rec::kEof, ByteSink());

    for (size_t i = 0; i < m_sheets.size(); ++i) {
        const Worksheet& sheet = *m_sheets[i];
        out.patchLe32(positionFields[i], static_cast<uint32_t>(out.size()));
        putBof(out, kBofWorksheet);

        // The lower limits are inclusive and the upper ones exclusive: a single cell in row 4,
        // column 2 gives rows 4 to 5 and columns 2 to 3. A sheet without cells writes zeros.
        uint32_t firstRow = 0, lastRow = 0, firstCol = kMaxColumns, lastCol = 0;
        bool any = false;
        for (uint32_t r = 0; r < sheet.m_rows.size(); ++r) {
            const auto& cells = sheet.m_rows[r];
            if (cells.empty())
                continue;
            if (!any)
                firstRow = r;
            any = true;
            lastRow = r + 1;
            firstCol = std::min<uint32_t>(firstCol, cells.front().col);
            lastCol = std::max<uint32_t>(lastCol, cells.back().col + 1u);
        }
        ByteSink b;
        for (const auto& [col, width] : sheet.m_colWidths) {
            b.clear();
            // First and last column of the range; each record covers one column.
            b.le16(col);
            b.le16(col);
            b.le16(width);
            b.le16(kXfDefault);
            b.le16(0);
            b.le16(0);
            putRecord(out, rec::kColInfo, b);
        }
        b.clear();
        b.le32(firstRow);
        b.le32(lastRow);
        b.le16(static_cast<uint16_t>(any ? firstCol : 0));
        b.le16(static_cast<uint16_t>(lastCol));
        b.le16(0);
        putRecord(out, rec::kDimensions, b);

        for (const auto& [row, height] : sheet.m_rowHeights) {
            // A height may be set for a row that holds no cells or lies beyond m_rows; its column
            // limits are then written as 0.
            const auto* cells = row < sheet.m_rows.size() ? &sheet.m_rows[row] : nullptr;
            b.clear();
            b.le16(row);
            b.le16(cells && !cells->empty() ? cells->front().col : 0);
            b.le16(cells && !cells->empty() ? static_cast<uint16_t>(cells->back().col + 1) : 0);
            b.le16(height);
            b.le16(0);
            b.le16(0);
            b.le16(kRowCustomHeight);
            b.le16(kXfDefault);
            putRecord(out, rec::kRow, b);
        }

        // Cells go out by row and, because rows are kept sorted, by column within each row.
        for (uint32_t r = 0; r < sheet.m_rows.size(); ++r) {
            for (const Worksheet::Cell& c : sheet.m_rows[r]) {
                b.clear();
                b.le16(static_cast<uint16_t>(r));
                b.le16(c.col);
                b.le16(c.xf);
                if (c.kind == Worksheet::KIND_STRING) {
                    b.le32(c.sst);
                    putRecord(out, rec::kLabelSst, b);
                } else if (c.kind == Worksheet::KIND_BLANK) {
                    putRecord(out, rec::kBlank, b);
                } else {
                    uint64_t bits;
                    // Copies the bits of the double so they can be written low half first,
                    // whatever the host's byte order: 1.0 gives 0, then 0x3FF00000.
                    std::memcpy(&bits, &c.value, sizeof bits);
                    b.le32(static_cast<uint32_t>(bits));
                    b.le32(static_cast<uint32_t>(bits >> 32));
                    putRecord(out, rec::kNumber, b);
                }
            }
        }

        b.clear();
        // The selected sheet has to agree with WINDOW1, which names sheet 0 as active and one tab
        // as selected.
        b.le16(static_cast<uint16_t>(kWindow2Flags | (i == 0 ? kWindow2Selected : 0)));
        b.le16(0);  // top row
        b.le16(0);  // left column
        b.le32(kHeaderColour);
        b.le16(0);  // page-break preview zoom
        b.le16(0);  // normal zoom
        b.le32(0);
        putRecord(out, rec::kWindow2, b);
        // Writes the ranges in batches of at most 1027; a sheet without merges gets no record.
        for (size_t m = 0; m < sheet.m_merges.size(); m += kMergesPerRecord) {
            const size_t n = std::min(kMergesPerRecord, sheet.m_merges.size() - m);
            b.clear();
            b.le16(static_cast<uint16_t>(n));
            for (size_t k = m; k < m + n; ++k) {
                const Worksheet::Merge& g = sheet.m_merges[k];
                b.le16(g.row1);
                b.le16(g.row2);
                b.le16(g.col1);
                b.le16(g.col2);
            }
            putRecord(out, rec::kMergedCells, b);
        }
        putRecord(out, rec::kEof, ByteSink());
    }
    // data() returns a reference to the local buffer, so the move hands over the bytes instead of
    // copying them.
    return std::move(out.data());
}

int Workbook::Dump(const std::string& path) const
{
    switch (writeCompoundFile(path, u"Workbook", stream())) {
    case CompoundResult::Ok:
        return DumpOk;
    case CompoundResult::OpenFailed:
        return DumpOpenFailed;
    case CompoundResult::WriteFailed:
        return DumpWriteFailed;
    case CompoundResult::TooLarge:
        return DumpTooLarge;
    }
    // Reached only for a value outside the cases above, and reported as a write failure.
    return DumpWriteFailed;
}

}  // namespace biff8
