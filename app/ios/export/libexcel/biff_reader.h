#pragma once
// Reads a BIFF8 workbook (".xls") into memory: sheets with their cells
// (texts, numbers, formats, merges), the fonts and the cell formats (XF). The
// file is untrusted: records, counts and string lengths are bounded, and a
// damaged workbook gives an error text, never a crash or a hang.
#include <cstdint>
#include <string>
#include <vector>

#include "kx/byte_view.h"

namespace biff8 {

namespace record {
constexpr uint16_t kFormula = 0x0006;
constexpr uint16_t kMulRk = 0x00BD;
constexpr uint16_t kMulBlank = 0x00BE;
constexpr uint16_t kLabelSst = 0x00FD;
constexpr uint16_t kBlank = 0x0201;
constexpr uint16_t kNumber = 0x0203;
constexpr uint16_t kLabel = 0x0204;
constexpr uint16_t kRk = 0x027E;
}  // namespace record

struct XlsFont {
    uint16_t height = 200;  // twentieths of a point
    uint16_t flags = 0;     // bit 1: italic
    uint16_t colour = 0x7FFF;
    uint16_t weight = 400;
    uint8_t underline = 0;
    std::string name;  // UTF-8
    bool italic() const { return flags & 0x02; }
};

struct XlsXf {
    uint16_t font = 0;       // index into the font list as BIFF numbers it (4 is skipped)
    uint8_t align = 0;       // bits 0-2 horizontal, 4-6 vertical
    uint8_t rotation = 0;
    uint16_t lineStyle = 0;  // 4-bit fields: left, right, top, bottom
    uint16_t colours = 0;    // pattern colours: (background << 7) | foreground
};

struct XlsCell {
    uint16_t col = 0;
    uint16_t kind = 0;  // the BIFF record that made the cell
    uint16_t xf = 0;
    double value = 0;
    bool hasText = false;
    std::string text;  // UTF-8
    bool numeric() const { return kind == record::kMulRk || kind == record::kNumber || kind == record::kRk; }
};

struct XlsMerge {
    uint16_t firstRow, lastRow, firstCol, lastCol;
};

struct XlsSheet {
    std::string name;  // UTF-8
    std::vector<std::vector<XlsCell>> rows;  // rows[r]: cells sorted by column
    std::vector<XlsMerge> merges;
    // Rows 0 to lastRow() and columns 0 to columnCount() - 1 hold every cell.
    int lastRow() const { return static_cast<int>(rows.size()) - 1; }
    int columnCount() const { return m_columns; }
    const XlsCell* cell(uint32_t row, uint32_t col) const;
    // Covered by a merge but not its top-left cell.
    bool hidden(uint32_t row, uint32_t col) const;
    // Spans of a merge anchored at the cell (counts of columns and rows), 0 when none.
    void spans(uint32_t row, uint32_t col, int& colspan, int& rowspan) const;

    int m_columns = 0;
    std::vector<std::vector<uint32_t>> m_rowMerges;  // per row: the merges that cover it
};

struct XlsBook {
    std::vector<XlsSheet> sheets;
    std::vector<XlsFont> fonts;  // in record order
    std::vector<XlsXf> xfs;
    // The font an XF names, or null (BIFF font numbers skip 4).
    const XlsFont* fontOf(const XlsXf& xf) const;
    const XlsXf* xf(uint16_t index) const { return index < xfs.size() ? &xfs[index] : nullptr; }
};

// The text of a BIFF8 LABEL record's 8-bit characters after its 9-byte
// header, up to the first zero byte and never past the record's end; a new
// heap string (malloc) that the caller frees. The workbook and cell are unused.
char* convertXlsLibString(XlsBook* book, XlsCell* cell, const unsigned char* record, size_t recordSize);

// Parses a workbook stream.
bool parseWorkbookStream(kx::ByteView stream, XlsBook& book, std::string& error);
// Parses a compound file held in memory.
bool parseXlsFile(kx::ByteView file, XlsBook& book, std::string& error);
// Reads and parses the file at a UTF-8 path.
bool readXlsFile(const std::string& path, XlsBook& book, std::string& error);

}  // namespace biff8
