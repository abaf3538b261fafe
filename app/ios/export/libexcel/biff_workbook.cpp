// Implementation notes: cells are kept per row, sorted by column, and refer to
// the workbook's shared-string table (SST) by index, so each distinct text is
// held once. The stream is composed only when it is dumped:
//
//   globals:  BOF CODEPAGE(1200) WINDOW1 FONT x5 XF x17 STYLE BOUNDSHEET.. SST CONTINUE.. EOF
//   sheet:    BOF DIMENSIONS (LABELSST|BLANK).. WINDOW2 EOF
//
// Font index 4 does not exist in BIFF, so the fifth FONT record (the bold one)
// is font 5. XFs 0 to 14 are the mandatory style XFs, 15 the default cell
// format and 16 the bold one. Every string is written compressed (one byte a
// character) when all its characters are below U+0100, otherwise as UTF-16.
#include "biff_workbook.h"

#include <algorithm>

#include "byte_sink.h"
#include "compound_file.h"
#include "kx/text.h"

namespace biff8 {
namespace {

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
constexpr uint16_t kBoldFontIndex = 5;

constexpr uint16_t kStyleXfCount = 15;
constexpr uint16_t kXfDefault = 15;
constexpr uint16_t kXfBold = 16;
constexpr uint16_t kXfStyleFlags = 0xFFF5;  // locked, style XF, no parent
constexpr uint16_t kXfCellFlags = 0x0001;   // locked, parent style 0
constexpr uint8_t kXfAlignBottom = 0x20;
constexpr uint8_t kXfUsedNone = 0x00;
constexpr uint8_t kXfUsedStyleDefault = 0xF4;
constexpr uint8_t kXfUsedFont = 0x08;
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

bool isCompressible(std::u16string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < kCompressibleLimit; });
}

void putRecord(ByteSink& out, uint16_t type, const ByteSink& body)
{
    out.le16(type);
    out.le16(static_cast<uint16_t>(body.size()));
    out.bytes(body.data().data(), body.size());
}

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

void putFont(ByteSink& out, bool bold)
{
    ByteSink b;
    b.le16(kFontHeight);
    b.le16(bold ? kFontFlagBold : 0);
    b.le16(kFontColourAuto);
    b.le16(bold ? kWeightBold : kWeightNormal);
    b.le16(0);  // no super- or subscript
    b.u8(0);    // no underline
    b.u8(0);    // family
    b.u8(0);    // character set
    b.u8(0);    // reserved
    putShortString(b, u"Arial");
    putRecord(out, rec::kFont, b);
}

void putXf(ByteSink& out, uint16_t font, uint16_t flags, uint8_t used)
{
    ByteSink b;
    b.le16(font);
    b.le16(0);  // number format "General"
    b.le16(flags);
    b.u8(kXfAlignBottom);
    b.u8(0);  // rotation
    b.u8(0);  // indent, shrink, reading order
    b.u8(used);
    b.le32(0);  // no borders
    b.le32(0);  // border colours, no pattern
    b.le16(kXfPatternColours);
    putRecord(out, rec::kXf, b);
}

void putWorkbookFormats(ByteSink& out)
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

    for (uint16_t i = 0; i < kRegularFonts; ++i)
        putFont(out, false);
    putFont(out, true);

    for (uint16_t i = 0; i < kStyleXfCount; ++i)
        putXf(out, 0, kXfStyleFlags, i == 0 ? kXfUsedNone : kXfUsedStyleDefault);
    putXf(out, 0, kXfCellFlags, kXfUsedNone);
    putXf(out, kBoldFontIndex, kXfCellFlags, kXfUsedFont);

    b.clear();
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
    auto flush = [&] {
        putRecord(out, type, b);
        b.clear();
        type = rec::kContinue;
    };
    constexpr size_t kStringHeader = 3;
    for (const std::u16string& s : strings) {
        const bool wide = !isCompressible(s);
        const size_t charBytes = wide ? 2 : 1;
        if (b.size() + kStringHeader + (s.empty() ? 0 : charBytes) > kMaxRecordData)
            flush();
        b.le16(static_cast<uint16_t>(s.size()));
        b.u8(wide ? kStringWide : 0);
        size_t pos = 0;
        while (pos < s.size()) {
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
    flush();
}

}  // namespace

std::u16string toBiffText(std::string_view utf8, size_t maxChars)
{
    const std::string text(utf8);
    std::u16string out = kx::utf8ToUtf16(text.c_str(), maxChars + 1);
    if (out.size() > maxChars) {
        out.resize(maxChars);
        constexpr char16_t kHighFirst = 0xD800, kHighLast = 0xDBFF;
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
    if (row >= m_rows.size())
        m_rows.resize(row + 1);
    std::vector<Cell>& cells = m_rows[row];
    const Cell blankCell{static_cast<uint16_t>(col), kXfDefault, kNoString};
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
    cell->xf = kXfDefault;
    cell->sst = m_book.intern(toBiffText(utf8, kMaxCellChars));
    return true;
}

bool Worksheet::blank(uint32_t row, uint32_t col)
{
    Cell* cell = findOrMakeBlank(row, col);
    if (!cell)
        return false;
    cell->xf = kXfDefault;
    cell->sst = kNoString;
    return true;
}

bool Worksheet::setBoldness(uint32_t row, uint32_t col, Boldness option)
{
    Cell* cell = findOrMakeBlank(row, col);
    if (!cell)
        return false;
    cell->xf = option == BoldnessBold ? kXfBold : kXfDefault;
    return true;
}

bool Worksheet::cellText(uint32_t row, uint32_t col, std::u16string& text) const
{
    const Cell* cell = find(row, col);
    if (!cell || cell->sst == kNoString)
        return false;
    text = m_book.sharedString(cell->sst);
    return true;
}

bool Worksheet::cellBold(uint32_t row, uint32_t col) const
{
    const Cell* cell = find(row, col);
    return cell && cell->xf == kXfBold;
}

// ---- workbook ----

Worksheet* Workbook::sheet(const std::string& utf8Name)
{
    std::u16string name = toBiffText(utf8Name, kMaxSheetNameChars);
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
    m_stringIndex.emplace(m_strings.back(), index);
    return index;
}

std::vector<uint8_t> Workbook::stream() const
{
    ByteSink out;
    putBof(out, kBofGlobals);
    putWorkbookFormats(out);

    std::vector<size_t> positionFields;
    for (const auto& sheet : m_sheets) {
        ByteSink b;
        b.le32(0);  // stream position of the sheet's BOF, patched below
        b.le16(0);  // visible worksheet
        putShortString(b, sheet->name());
        positionFields.push_back(out.size() + kRecordHeaderSize);
        putRecord(out, rec::kBoundSheet, b);
    }

    uint32_t references = 0;
    for (const auto& sheet : m_sheets)
        for (const auto& row : sheet->m_rows)
            for (const Worksheet::Cell& c : row)
                references += c.sst != Worksheet::kNoString;
    putSst(out, m_strings, references);
    putRecord(out, rec::kEof, ByteSink());

    for (size_t i = 0; i < m_sheets.size(); ++i) {
        const Worksheet& sheet = *m_sheets[i];
        out.patchLe32(positionFields[i], static_cast<uint32_t>(out.size()));
        putBof(out, kBofWorksheet);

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
        b.le32(firstRow);
        b.le32(lastRow);
        b.le16(static_cast<uint16_t>(any ? firstCol : 0));
        b.le16(static_cast<uint16_t>(lastCol));
        b.le16(0);
        putRecord(out, rec::kDimensions, b);

        for (uint32_t r = 0; r < sheet.m_rows.size(); ++r) {
            for (const Worksheet::Cell& c : sheet.m_rows[r]) {
                b.clear();
                b.le16(static_cast<uint16_t>(r));
                b.le16(c.col);
                b.le16(c.xf);
                if (c.sst == Worksheet::kNoString) {
                    putRecord(out, rec::kBlank, b);
                } else {
                    b.le32(c.sst);
                    putRecord(out, rec::kLabelSst, b);
                }
            }
        }

        b.clear();
        b.le16(static_cast<uint16_t>(kWindow2Flags | (i == 0 ? kWindow2Selected : 0)));
        b.le16(0);  // top row
        b.le16(0);  // left column
        b.le32(kHeaderColour);
        b.le16(0);  // page-break preview zoom
        b.le16(0);  // normal zoom
        b.le32(0);
        putRecord(out, rec::kWindow2, b);
        putRecord(out, rec::kEof, ByteSink());
    }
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
    return DumpWriteFailed;
}

}  // namespace biff8
