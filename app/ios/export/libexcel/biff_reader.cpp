// Implementation notes: the workbook stream is walked record by record; each
// record header is checked against the stream's end and the BIFF8 limit of
// 8224 data bytes before its body is looked at. Strings are read through a
// cursor that crosses CONTINUE records (the shared-string table spans them),
// taking the new option byte a continued run of characters starts with.
// Caps: 65,536 rows and 256 columns a sheet, kMaxCells cells and kMaxMergeRows
// merged row spans a workbook, 4,096 sheets; past them the file is refused.
#include "biff_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

#include "compound_reader.h"
#include "kx/text.h"

namespace biff8 {
namespace {

// Builds an XlsBook in two stages: parseWorkbookStream walks the workbook globals, gathering
// fonts, cell formats, shared strings and sheet positions, and then parseSheet runs once for each
// position. Sheets wait until the globals are done, because their cells refer to the shared
// strings by index. Both stages advance through nextRecord, which moves the offset only past a
// record that fits the stream. SheetBuilder keeps each row sorted by column, which XlsSheet::cell
// needs for its binary search, and the merges are indexed by row afterwards for hidden and spans.
// A refused workbook returns false with the reason in `error`.
constexpr size_t kMaxRecordData = 8224;
constexpr uint32_t kRowLimit = 65536;
constexpr uint32_t kColumnLimit = 256;
constexpr size_t kMaxCells = 8u << 20;
// 262,144, so four merges over all 65,536 rows just fit.
constexpr size_t kMaxMergeRows = 1u << 18;
constexpr size_t kMaxSheets = 4096;

namespace rec {
constexpr uint16_t kBof = 0x0809, kEof = 0x000A, kBoundSheet = 0x0085, kFont = 0x0031, kXf = 0x00E0,
                   kSst = 0x00FC, kContinue = 0x003C, kString = 0x0207, kBoolErr = 0x0205, kMerged = 0x00E5;
}
constexpr uint16_t kBiff8 = 0x0600;
constexpr uint8_t kWide = 0x01, kExtended = 0x04, kRich = 0x08;

// A run of record bodies read as one, for strings that cross CONTINUE records.
class Cursor {
public:
    explicit Cursor(std::vector<kx::ByteView> parts) : m_parts(std::move(parts)) {}
    bool u8(uint8_t& v) { return bytes(&v, 1); }
    // Reads byte by byte, so the two halves may lie in different records. No option byte is taken
    // at such a boundary; only character runs have one.
    bool le16(uint16_t& v)
    {
        uint8_t b[2];
        if (!bytes(b, 2))
            return false;
        v = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool le32(uint32_t& v)
    {
        uint16_t lo, hi;
        if (!le16(lo) || !le16(hi))
            return false;
        v = lo | uint32_t{hi} << 16;
        return true;
    }
    // Crosses record boundaries as plain bytes, without taking an option byte. False means the
    // data ran out first.
    bool skip(uint64_t n)
    {
        while (n > 0) {
            if (!settle())
                return false;
            const uint64_t take = std::min<uint64_t>(n, m_parts[m_part].size() - m_at);
            m_at += static_cast<size_t>(take);
            n -= take;
        }
        return true;
    }
    // `count` characters; at a record boundary a new option byte says
    // whether the rest is one byte or two bytes a character.
    bool chars(uint16_t count, bool wide, std::u16string& out)
    {
        out.clear();
        while (out.size() < count) {
            // The boundary is tested here rather than through settle(), which would step into the
            // next record silently and let its option byte be read as a character.
            if (m_at >= m_parts[m_part].size()) {
                if (m_part + 1 >= m_parts.size())
                    return false;
                ++m_part;
                m_at = 0;
                uint8_t flags;
                if (!u8(flags))
                    return false;
                // The width can change in the middle of a string: of five characters, three may be
                // stored as two bytes each, then an option byte of 0 makes the last two one byte
                // each.
                wide = flags & kWide;
            }
            const kx::ByteView& p = m_parts[m_part];
            if (wide) {
                const auto c = p.le16(m_at);
                // A two-byte character has to lie within one record; a single byte left at the end
                // fails the string.
                if (!c)
                    return false;
                out.push_back(static_cast<char16_t>(*c));
                m_at += 2;
            } else {
                out.push_back(static_cast<char16_t>(*p.u8(m_at)));
                m_at += 1;
            }
        }
        return true;
    }
    bool atEnd()
    {
        return !settle();
    }

private:
    // Moves past used-up and empty parts to the next unread byte, and is false once there is none.
    // bytes() calls it before each read and not after, so a successful read leaves m_part on a
    // valid part, which chars() relies on when it indexes m_parts.
    bool settle()
    {
        while (m_part < m_parts.size() && m_at >= m_parts[m_part].size()) {
            ++m_part;
            m_at = 0;
        }
        return m_part < m_parts.size();
    }
    bool bytes(uint8_t* out, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            if (!settle())
                return false;
            out[i] = *m_parts[m_part].u8(m_at++);
        }
        return true;
    }

    std::vector<kx::ByteView> m_parts;
    size_t m_part = 0;
    // Offset within m_parts[m_part], not within the whole run.
    size_t m_at = 0;
};

std::string toUtf8(const std::u16string& s)
{
    std::vector<uint16_t> units(s.begin(), s.end());
    return kx::utf16ToUtf8(units.data(), units.size(), false);
}

// A BIFF8 string: 8- or 16-bit length, option byte, optional run and
// extension sizes, the characters, then the runs and extension skipped.
bool readString(Cursor& c, bool longLength, std::string& out)
{
    uint16_t count = 0;
    if (longLength) {
        if (!c.le16(count))
            return false;
    } else {
        uint8_t n;
        if (!c.u8(n))
            return false;
        count = n;
    }
    uint8_t flags;
    if (!c.u8(flags))
        return false;
    uint16_t runs = 0;
    uint32_t extension = 0;
    // The two sizes are stored in this order ahead of the characters, each present only when its
    // flag is set, so both must be consumed before the text can be found.
    if ((flags & kRich) && !c.le16(runs))
        return false;
    if ((flags & kExtended) && !c.le32(extension))
        return false;
    std::u16string chars;
    if (!c.chars(count, flags & kWide, chars))
        return false;
    constexpr uint64_t kRunBytes = 4;
    // Computed in 64 bits: 65,535 runs of 4 bytes plus an extension size near the 32-bit limit
    // would wrap in 32 bits and skip too little.
    if (!c.skip(uint64_t{runs} * kRunBytes + extension))
        return false;
    // Assigned only on full success, so a caller that ignores the result keeps the text it had
    // before.
    out = toUtf8(chars);
    return true;
}

// For a string held in one record body: with a single part there is nothing to continue into, so a
// string longer than the body fails.
bool readString(kx::ByteView body, size_t at, bool longLength, std::string& out)
{
    Cursor c({body.tail(at)});
    return readString(c, longLength, out);
}

// An RK packs a number into 30 bits and two flags. 0x0000C0E7 has both flags set: shifted right by
// 2 it is 12345, and divided by 100 it is 123.45. Without the integer flag the 30 bits are the top
// of a double, so 0x3FF00000 is 1.0.
double decodeRk(uint32_t rk)
{
    constexpr uint32_t kDiv100 = 0x01, kInteger = 0x02, kValueMask = 0xFFFFFFFC;
    double v;
    if (rk & kInteger) {
        // The cast to signed comes before the shift so that negative values keep their sign:
        // 0xFFFFFFFE gives -1.
        v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        const uint64_t bits = uint64_t{rk & kValueMask} << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & kDiv100) ? v / 100 : v;
}

// Default stream formatting keeps six significant digits: 0.5 gives "0.5" and 1234567 gives
// "1.23457e+06".
std::string numberText(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

struct Record {
    uint16_t type;
    kx::ByteView body;
};

// The next record at `at`, or false at the end or on a damaged header.
bool nextRecord(kx::ByteView stream, size_t& at, Record& r, std::string& error)
{
    // The header is a 16-bit type and a 16-bit body length. Running off the end also sets `error`,
    // so each caller decides whether that counts as a failure; `at` and `r` are then unchanged.
    const auto type = stream.le16(at);
    const auto len = stream.le16(at + 2);
    if (!type || !len) {
        error = "record header past the end of the stream at " + std::to_string(at);
        return false;
    }
    const auto body = stream.sub(at + 4, *len);
    if (*len > kMaxRecordData || !body) {
        char text[96];
        std::snprintf(text, sizeof text, "record 0x%04X of %u bytes at %zu overruns the stream", *type, *len, at);
        error = text;
        return false;
    }
    r = {*type, *body};
    at += 4 + *len;
    return true;
}

class SheetBuilder {
public:
    SheetBuilder(XlsSheet& sheet, size_t& cells, std::string& error) : m_sheet(sheet), m_cells(cells), m_error(error) {}

    // Returns the new cell for the caller to fill, or null with m_error set. The pointer leads
    // into the row's vector, so it is good only until the next add, which may move the cells.
    XlsCell* add(uint32_t row, uint32_t col, uint16_t kind, uint16_t xf)
    {
        if (row >= kRowLimit || col >= kColumnLimit) {
            m_error = "cell " + std::to_string(row) + "," + std::to_string(col) + " outside the sheet";
            return nullptr;
        }
        // The counter belongs to the caller and runs on across sheets. A cell that replaces an
        // earlier one counts again, so repeated records for one position reach the cap too.
        if (++m_cells > kMaxCells) {
            m_error = "more than " + std::to_string(kMaxCells) + " cells";
            return nullptr;
        }
        if (row >= m_sheet.rows.size())
            m_sheet.rows.resize(row + 1);
        auto& cells = m_sheet.rows[row];
        auto it = cells.end();
        // Cells arriving in column order are appended without a search. Otherwise the place is
        // looked up: with columns 0, 2 and 5 present, column 3 goes in before 5, and a second
        // column 2 takes the place of the first.
        if (!cells.empty() && cells.back().col >= col) {
            it = std::lower_bound(cells.begin(), cells.end(), col,
                                  [](const XlsCell& c, uint32_t w) { return c.col < w; });
            if (it != cells.end() && it->col == col)
                it = cells.erase(it);  // a later record replaces the cell
        }
        XlsCell cell;
        cell.col = static_cast<uint16_t>(col);
        cell.kind = kind;
        cell.xf = xf;
        m_sheet.m_columns = std::max<int>(m_sheet.m_columns, static_cast<int>(col) + 1);
        return &*cells.insert(it, cell);
    }

private:
    XlsSheet& m_sheet;
    size_t& m_cells;
    std::string& m_error;
};

bool parseSheet(kx::ByteView stream, size_t at, const std::vector<std::string>& sst, XlsSheet& sheet, size_t& cells,
                std::string& error)
{
    Record r;
    // The position comes from the file and may point anywhere, so a sheet has to start with a BOF
    // record. The general error from nextRecord is replaced by one that names the sheet.
    if (!nextRecord(stream, at, r, error) || r.type != rec::kBof) {
        error = "sheet \"" + sheet.name + "\": no BOF at its position";
        return false;
    }
    SheetBuilder build(sheet, cells, error);
    XlsCell* pendingFormula = nullptr;
    while (nextRecord(stream, at, r, error)) {
        const kx::ByteView& b = r.body;
        if (r.type == rec::kEof)
            return true;
        // Fields missing from a short body read as 0. Cases such as NUMBER and RK look for their
        // value at offset 6 before adding a cell, so a cut-off record does not create one at row
        // 0, column 0.
        const uint32_t row = b.le16(0).value_or(0), col = b.le16(2).value_or(0);
        const uint16_t xf = b.le16(4).value_or(0);
        XlsCell* c = nullptr;
        switch (r.type) {
        case record::kLabelSst: {
            const auto index = b.le32(6);
            if (!index)
                break;
            if (!(c = build.add(row, col, r.type, xf)))
                return false;
            c->hasText = true;
            // An index beyond the table leaves a text cell with empty text instead of failing the
            // sheet.
            if (*index < sst.size())
                c->text = sst[*index];
            break;
        }
        case record::kLabel:
            if (!(c = build.add(row, col, r.type, xf)))
                return false;
            c->hasText = readString(b, 6, true, c->text);
            break;
        case record::kNumber: {
            const auto bits = b.le64(6);
            if (!bits)
                break;
            if (!(c = build.add(row, col, r.type, xf)))
                return false;
            std::memcpy(&c->value, &*bits, sizeof c->value);
            break;
        }
        case record::kRk: {
            const auto rk = b.le32(6);
            if (!rk)
                break;
            if (!(c = build.add(row, col, r.type, xf)))
                return false;
            c->value = decodeRk(*rk);
            break;
        }
        case record::kMulRk:
        case record::kMulBlank: {
            // A MULRK entry is a 2-byte format index and a 4-byte RK; a MULBLANK entry is the
            // format index alone.
            const size_t each = r.type == record::kMulRk ? 6 : 2;
            // The extra 2 bytes keep the last-column field that closes the record from being read
            // as an entry. An 18-byte MULRK body gives cells at offsets 4 and 10; at 16 the check
            // fails and the loop ends.
            for (size_t i = 0, pos = 4; b.has(pos, each + 2); ++i, pos += each) {
                if (!(c = build.add(row, col + static_cast<uint32_t>(i), r.type, *b.le16(pos))))
                    return false;
                if (r.type == record::kMulRk)
                    c->value = decodeRk(*b.le32(pos + 2));
            }
            break;
        }
        case record::kBlank:
            // A blank cell is kept for its format index, so the returned pointer is needed only as
            // a success test.
            if (b.has(0, 6) && !build.add(row, col, r.type, xf))
                return false;
            break;
        case record::kFormula: {
            // These are the top 16 bits of the 8-byte result at offset 6. 0xFFFF there means the
            // result is not a number, and byte 6 then gives its type. Having both values proves
            // the body holds 14 bytes, so the later reads of bytes 6 and 8 succeed.
            const auto tag = b.le16(12);
            const auto bits = b.le64(6);
            if (!tag || !bits)
                break;
            if (!(c = build.add(row, col, r.type, xf)))
                return false;
            c->hasText = true;
            constexpr uint16_t kSpecial = 0xFFFF;
            constexpr uint8_t kStringResult = 0, kBoolResult = 1;
            if (*tag != kSpecial) {
                double v;
                std::memcpy(&v, &*bits, sizeof v);
                // A formula's number is stored as text, and `value` stays 0, since numeric() does
                // not count formula cells.
                c->text = numberText(v);
            } else if (*b.u8(6) == kStringResult) {
                // The pointer is held for one record only. `continue` skips the reset below the
                // switch, and any other record clears it there, so it is never used after another
                // add has moved the cells.
                pendingFormula = c;
                continue;  // the text follows in a STRING record
            } else if (*b.u8(6) == kBoolResult) {
                c->text = *b.u8(8) ? "TRUE" : "FALSE";
            }
            break;
        }
        case rec::kString:
            if (pendingFormula)
                readString(b, 0, true, pendingFormula->text);
            break;
        case rec::kBoolErr: {
            const auto value = b.u8(6), isError = b.u8(7);
            if (!value || !isError)
                break;
            if (!(c = build.add(row, col, r.type, xf)))
                return false;
            c->hasText = true;
            // The second byte tells an error from a boolean; the particular error code is not
            // kept.
            c->text = *isError ? "#ERR" : (*value ? "TRUE" : "FALSE");
            break;
        }
        case rec::kMerged: {
            const uint16_t count = b.le16(0).value_or(0);
            // Tests the count the record claims, before any range is read.
            if (sheet.merges.size() + count > kMaxMergeRows) {
                error = "more than " + std::to_string(kMaxMergeRows) + " merged ranges";
                return false;
            }
            for (size_t i = 0; i < count && b.has(2 + i * 8, 8); ++i) {
                const size_t p = 2 + i * 8;
                XlsMerge m{*b.le16(p), *b.le16(p + 2), *b.le16(p + 4), *b.le16(p + 6)};
                // Reversed ranges are dropped, so the row and column counts worked out from a
                // stored merge are at least 1.
                if (m.lastRow >= m.firstRow && m.lastCol >= m.firstCol && m.firstCol < kColumnLimit)
                    sheet.merges.push_back(m);
            }
            break;
        }
        default:
            break;
        }
        pendingFormula = nullptr;
    }
    // A sheet cut short keeps what it has.
    error.clear();
    return true;
}

}  // namespace

// ---- sheet queries ----

const XlsCell* XlsSheet::cell(uint32_t row, uint32_t col) const
{
    if (row >= rows.size())
        return nullptr;
    const auto& cells = rows[row];
    // Needs the row sorted by column with no duplicates, as SheetBuilder::add leaves it.
    auto it = std::lower_bound(cells.begin(), cells.end(), col, [](const XlsCell& c, uint32_t w) { return c.col < w; });
    return it != cells.end() && it->col == col ? &*it : nullptr;
}

// The first merge in record order that covers the cell decides. For rows 1 to 2 and columns 0 to
// 2, cell (1,0) is the anchor and shows, while (1,1) and (2,0) are hidden.
bool XlsSheet::hidden(uint32_t row, uint32_t col) const
{
    if (row >= m_rowMerges.size())
        return false;
    for (uint32_t i : m_rowMerges[row]) {
        const XlsMerge& m = merges[i];
        if (col >= m.firstCol && col <= m.lastCol)
            return !(row == m.firstRow && col == m.firstCol);
    }
    return false;
}

// Both outputs are set on every path. A merge of rows 1 to 2 and columns 0 to 2 gives colspan 3
// and rowspan 2 at (1,0), and 0 for both at its other cells unless another merge starts there.
void XlsSheet::spans(uint32_t row, uint32_t col, int& colspan, int& rowspan) const
{
    colspan = rowspan = 0;
    if (row >= m_rowMerges.size())
        return;
    for (uint32_t i : m_rowMerges[row]) {
        const XlsMerge& m = merges[i];
        if (m.firstRow == row && m.firstCol == col) {
            colspan = m.lastCol - m.firstCol + 1;
            rowspan = m.lastRow - m.firstRow + 1;
            return;
        }
    }
}

const XlsFont* XlsBook::fontOf(const XlsXf& xf) const
{
    constexpr uint16_t kMissingFont = 4;
    if (xf.font == kMissingFont)
        return nullptr;
    // Numbers above 4 move down by one, because the list has no gap: font 5 is fonts[4], while
    // fonts 0 to 3 map directly.
    const size_t index = xf.font < kMissingFont ? xf.font : xf.font - 1u;
    return index < fonts.size() ? &fonts[index] : nullptr;
}

char* convertXlsLibString(XlsBook*, XlsCell*, const unsigned char* record, size_t recordSize)
{
    constexpr size_t kHeader = 9, kLengthAt = 6;
    size_t n = 0;
    // Ensures that the length bytes are present and that the subtraction below cannot wrap. A null
    // or short record gives an empty string; null is returned only when malloc fails.
    if (record && recordSize > kHeader) {
        const size_t claimed = static_cast<size_t>(record[kLengthAt] | record[kLengthAt + 1] << 8);
        // With a claimed length of 20 in a 14-byte record, only 5 characters are looked at.
        const size_t room = std::min(claimed, recordSize - kHeader);
        while (n < room && record[kHeader + n])
            ++n;
    }
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out)
        return nullptr;
    if (n)
        std::memcpy(out, record + kHeader, n);
    out[n] = 0;
    return out;
}

// ---- the workbook ----

bool parseWorkbookStream(kx::ByteView stream, XlsBook& book, std::string& error)
{
    // Clears results of an earlier parse. After a failure the book may still hold the fonts,
    // formats and sheets read so far.
    book = XlsBook();
    size_t at = 0;
    Record r;
    // A BOF too short for a version yields an empty optional, which compares unequal to kBiff8 and
    // is refused as well.
    if (!nextRecord(stream, at, r, error) || r.type != rec::kBof || r.body.le16(0) != kBiff8) {
        error = "not a BIFF8 workbook (no BOF of version 0x0600)";
        return false;
    }
    struct Bound {
        uint32_t position;
        std::string name;
    };
    std::vector<Bound> bounds;
    std::vector<std::string> sst;
    bool ended = false;
    while (!ended && nextRecord(stream, at, r, error)) {
        const kx::ByteView& b = r.body;
        switch (r.type) {
        case rec::kEof:
            ended = true;
            break;
        case rec::kBoundSheet: {
            Bound s{b.le32(0).value_or(0), {}};
            if (bounds.size() >= kMaxSheets) {
                error = "more than " + std::to_string(kMaxSheets) + " sheets";
                return false;
            }
            // The name follows a 4-byte position and 2 bytes of options. A sheet whose name cannot
            // be read is left out.
            if (b.size() >= 6 && readString(b, 6, false, s.name))
                bounds.push_back(std::move(s));
            break;
        }
        case rec::kFont: {
            XlsFont f;
            f.height = b.le16(0).value_or(200);
            f.flags = b.le16(2).value_or(0);
            f.colour = b.le16(4).value_or(0x7FFF);
            f.weight = b.le16(6).value_or(400);
            f.underline = b.u8(10).value_or(0);
            if (b.size() > 14)
                readString(b, 14, false, f.name);
            // Added even when the body is short, with defaults for the missing fields, so that the
            // fonts after it keep their numbers.
            book.fonts.push_back(std::move(f));
            break;
        }
        case rec::kXf:
            // The last field read ends at byte 20, so this one check covers all the dereferences.
            if (b.size() >= 20)
                book.xfs.push_back({*b.le16(0), *b.u8(6), *b.u8(7), *b.le16(10), *b.le16(18)});
            break;
        case rec::kSst: {
            std::vector<kx::ByteView> parts{b.tail(8)};
            const uint32_t unique = b.le32(4).value_or(0);
            // A separate offset is needed because nextRecord also steps over the record that ends
            // the run. `at` follows only after a CONTINUE, leaving the first other record to the
            // outer loop.
            size_t next = at;
            Record more;
            std::string ignored;
            while (nextRecord(stream, next, more, ignored) && more.type == rec::kContinue) {
                parts.push_back(more.body);
                at = next;
            }
            Cursor c(parts);
            // Every string takes at least three bytes, so the data bounds the loop.
            for (uint32_t i = 0; i < unique && !c.atEnd(); ++i) {
                std::string s;
                // A damaged string ends the table but not the parse: the strings before it keep
                // their indices, and cells pointing past them get empty text.
                if (!readString(c, true, s))
                    break;
                sst.push_back(std::move(s));
            }
            break;
        }
        default:
            break;
        }
    }
    // Unlike a sheet, globals without an EOF are refused. `error` already holds the reason from
    // nextRecord, which is appended.
    if (!ended) {
        error = "workbook globals end without EOF: " + error;
        return false;
    }
    size_t cells = 0;
    for (Bound& s : bounds) {
        XlsSheet sheet;
        sheet.name = std::move(s.name);
        if (!parseSheet(stream, s.position, sst, sheet, cells, error))
            return false;
        // Index the merges by the rows they cover; the total is capped, so
        // a lookup per cell stays cheap.
        size_t mergeRows = 0;
        for (uint32_t i = 0; i < sheet.merges.size(); ++i) {
            const XlsMerge& m = sheet.merges[i];
            // A merge of rows 2 to 4 adds 3. The sum starts at 0 for each sheet and is tested
            // before the index below grows.
            mergeRows += m.lastRow - m.firstRow + 1u;
            if (mergeRows > kMaxMergeRows) {
                error = "merged cells span more than " + std::to_string(kMaxMergeRows) + " rows";
                return false;
            }
            if (sheet.m_rowMerges.size() <= m.lastRow)
                sheet.m_rowMerges.resize(m.lastRow + 1u);
            // The 32-bit counter matters: a 16-bit one could never exceed a lastRow of 65,535, and
            // the loop would not end.
            for (uint32_t r = m.firstRow; r <= m.lastRow; ++r)
                sheet.m_rowMerges[r].push_back(i);
        }
        book.sheets.push_back(std::move(sheet));
    }
    return true;
}

bool parseXlsFile(kx::ByteView file, XlsBook& book, std::string& error)
{
    std::vector<uint8_t> stream;
    if (!readCompoundStream(file, {u"Workbook", u"Book"}, stream, error))
        return false;
    return parseWorkbookStream(kx::ByteView(stream.data(), stream.size()), book, error);
}

bool readXlsFile(const std::string& path, XlsBook& book, std::string& error)
{
    struct stat st {};
    // Checked before opening, so directories, pipes and devices are turned away and st_size is the
    // length of a regular file.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot open " + path;
        return false;
    }
    // Comes before the buffer is allocated, so the file's size cannot demand more memory than the
    // cap.
    if (static_cast<uint64_t>(st.st_size) > kMaxCompoundFileBytes) {
        error = path + " is larger than " + std::to_string(kMaxCompoundFileBytes) + " bytes";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // The file may have shrunk since stat, or the read may have stopped early; only the bytes
    // actually read are parsed.
    bytes.resize(got);
    return parseXlsFile(kx::ByteView(bytes.data(), bytes.size()), book, error);
}

}  // namespace biff8
