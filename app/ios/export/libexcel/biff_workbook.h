#pragma once
// Our own BIFF8 workbook writer: worksheets of text cells (shared strings),
// one regular and one bold font, written as the "Workbook" stream of a
// compound file. Rows and columns are counted from 0.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "biff_style.h"

namespace biff8 {

constexpr uint32_t kMaxRows = 65536;
constexpr uint32_t kMaxColumns = 256;
constexpr size_t kMaxCellChars = 32767;
constexpr size_t kMaxSheetNameChars = 31;

// Boldness of a cell's font; 0 is bold (weight 700), as the wrapper's callers pass it.
enum Boldness : int { BoldnessBold = 0, BoldnessNormal = 1 };

// Dump results: 0 on success, negative codes otherwise.
enum DumpResult : int {
    DumpOk = 0,
    DumpOpenFailed = -1,
    DumpWriteFailed = -2,
    DumpTooLarge = -3,
};

// UTF-8 to the UTF-16 text of a cell: malformed input becomes U+FFFD and the
// text is cut to `maxChars` units without splitting a surrogate pair.
std::u16string toBiffText(std::string_view utf8, size_t maxChars);

class Workbook;

class Worksheet {
public:
    enum CellKind : uint8_t { KIND_BLANK = 0, KIND_STRING = 1, KIND_DOUBLE = 2, KIND_INTEGER = 3 };

    Worksheet(Workbook& book, std::u16string name) : m_book(book), m_name(std::move(name)) {}
    const std::u16string& name() const { return m_name; }

    // Each returns false (and changes nothing) for a cell outside the sheet.
    bool label(uint32_t row, uint32_t col, std::string_view utf8);
    bool number(uint32_t row, uint32_t col, double value, bool integer);
    bool blank(uint32_t row, uint32_t col);
    bool setBoldness(uint32_t row, uint32_t col, Boldness option);
    // The cell's format, making the cell blank first when it does not exist;
    // null outside the sheet.
    const CellStyle* style(uint32_t row, uint32_t col);
    bool setStyle(uint32_t row, uint32_t col, const CellStyle& style);
    bool merge(uint32_t row1, uint32_t col1, uint32_t row2, uint32_t col2);
    bool rowHeight(uint32_t row, uint16_t height);
    // The spans recorded on a merge's top-left cell (last minus first).
    void setSpans(uint32_t row, uint32_t col, int colspan, int rowspan);
    void spans(uint32_t row, uint32_t col, int& colspan, int& rowspan) const;
    bool colWidth(uint32_t col, uint16_t width);

    // Read-back: the text of a label cell, its kind, value and boldness.
    bool cellText(uint32_t row, uint32_t col, std::u16string& text) const;
    bool cellBold(uint32_t row, uint32_t col) const;
    // KIND_BLANK for a cell that does not exist.
    CellKind cellKind(uint32_t row, uint32_t col) const;
    double cellNumber(uint32_t row, uint32_t col) const;
    uint32_t rowCount() const { return static_cast<uint32_t>(m_rows.size()); }
    // Smallest and largest row and column in use; -1 when the sheet is empty.
    int minRow() const;
    int maxRow() const;
    int minCol() const;
    int maxCol() const;

private:
    friend class Workbook;
    static constexpr uint32_t kNoString = 0xFFFFFFFF;
    struct Cell {
        uint16_t col;
        uint16_t xf;
        CellKind kind;
        uint32_t sst;   // a label's shared string
        double value;   // a number's value
    };
    struct Merge {
        uint16_t row1, row2;
        uint8_t col1, col2;
    };
    Cell* findOrMakeBlank(uint32_t row, uint32_t col);
    const Cell* find(uint32_t row, uint32_t col) const;

    Workbook& m_book;
    std::u16string m_name;
    std::vector<std::vector<Cell>> m_rows;  // each row sorted by column
    std::vector<Merge> m_merges;
    std::unordered_map<uint32_t, std::pair<int, int>> m_spans;  // (row << 8 | col) -> spans
    std::vector<std::pair<uint16_t, uint16_t>> m_rowHeights;  // row, height in twips
    std::vector<std::pair<uint8_t, uint16_t>> m_colWidths;    // column, width in 1/256 characters
};

class Workbook {
public:
    Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Adds a worksheet; characters a sheet name may not hold become '_' and
    // the name is cut to 31 characters. The sheet lives as long as the book.
    Worksheet* sheet(const std::string& utf8Name);
    Worksheet* GetSheet(size_t index);
    size_t sheetCount() const { return m_sheets.size(); }

    // The BIFF8 "Workbook" stream.
    std::vector<uint8_t> stream() const;
    // Writes the compound file; a DumpResult.
    int Dump(const std::string& path) const;

private:
    friend class Worksheet;
    uint32_t intern(std::u16string text);
    const std::u16string& sharedString(uint32_t index) const { return m_strings[index]; }
    // XF index of a format, adding it when new; the first two are the plain
    // and the bold default.
    uint16_t xfOf(const CellStyle& style);
    const CellStyle& styleOf(uint16_t xf) const;

    std::vector<CellStyle> m_styles;
    std::unordered_map<std::string, uint16_t> m_styleIndex;

    std::vector<std::unique_ptr<Worksheet>> m_sheets;
    std::deque<std::u16string> m_strings;  // stable addresses for the index's keys
    std::unordered_map<std::u16string_view, uint32_t> m_stringIndex;
};

}  // namespace biff8
