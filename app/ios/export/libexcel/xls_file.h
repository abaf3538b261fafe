#pragma once
// The program's thin workbook wrapper: a workbook file (`xlsFile::XLSFile`),
// its sheets (`XLSSheet`) and the wrapper's exception (`Erreur`), over our
// own BIFF8 writer.
#include <exception>
#include <string>

#include "biff_workbook.h"

class Erreur : public std::exception {
public:
    explicit Erreur(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class XLSSheet {
public:
    XLSSheet(const std::string& name, biff8::Workbook& book);
    // Wraps an existing sheet; a null sheet throws Erreur.
    explicit XLSSheet(biff8::Worksheet* sheet);
    virtual ~XLSSheet() = default;
    XLSSheet(const XLSSheet&) = default;
    XLSSheet& operator=(const XLSSheet&) = default;

    std::string getName() const { return m_name; }
    // Each is false, changing nothing, for a cell outside the sheet's
    // 65,536 rows and 256 columns (nothing wraps around).
    bool deleteContent(unsigned long row, unsigned long col);
    // A text cell with the default format; UTF-8 in, cut to 32,767 characters.
    bool setText(unsigned long row, unsigned long col, const std::string& text);
    bool setFontBold(unsigned long row, unsigned long col, biff8::Boldness option);

    bool setNumber(unsigned long row, unsigned long col, double value);
    bool setNumber(unsigned long row, unsigned long col, int value);
    // A block of rows x cols cells from (row0, col0), values in row order.
    void setTabNumber(const int* values, int rows, int cols, unsigned long row0, unsigned long col0);
    void setTabNumber(const double* values, int rows, int cols, unsigned long row0, unsigned long col0);
    void setTabText(const std::string* values, int rows, int cols, unsigned long row0, unsigned long col0);
    bool setRowHeight(unsigned long row, unsigned short height);
    // Width in the callers' unit; stored times 42, narrowed to 16 bits.
    bool setColWidth(unsigned long col, unsigned short width);
    bool setCellMerge(unsigned long row1, unsigned long col1, unsigned long row2, unsigned long col2);
    bool setCellBgColor(unsigned long row, unsigned long col, biff8::color_name_t colour, biff8::fill_option_t fill);
    bool setCellBorderStyle(unsigned long row, unsigned long col, biff8::border_side_t side,
                            biff8::border_style_t style, biff8::color_name_t colour);
    bool setCellFrame(unsigned long row, unsigned long col, biff8::color_name_t colour, biff8::border_style_t style);
    bool setFontColor(unsigned long row, unsigned long col, biff8::color_name_t colour);
    bool setFont(unsigned long row, unsigned long col, const std::string& name);
    bool setFontHeight(unsigned long row, unsigned long col, unsigned short points);
    bool setFontUnderline(unsigned long row, unsigned long col, biff8::underline_option_t option);
    bool setFontScript(unsigned long row, unsigned long col, biff8::script_option_t option);
    bool setFontItalic(unsigned long row, unsigned long col, bool on);
    bool setFontStrikeout(unsigned long row, unsigned long col, bool on);
    bool setFontOutline(unsigned long row, unsigned long col, bool on);
    bool setFontShadow(unsigned long row, unsigned long col, bool on);
    bool setFontHAlign(unsigned long row, unsigned long col, biff8::halign_option_t option);
    bool setFontVAlign(unsigned long row, unsigned long col, biff8::valign_option_t option);
    bool setFontOrientation(unsigned long row, unsigned long col, biff8::txtori_option_t option);

    // "Blank", "String", "Double" or "Integer"; reading does not create a cell.
    std::string getCellType(unsigned long row, unsigned long col) const;
    // The text of a "String" cell (UTF-8); other kinds throw Erreur.
    std::string getLabel(unsigned long row, unsigned long col) const;
    double getNumberDouble(unsigned long row, unsigned long col) const;
    int getNumberInt(unsigned long row, unsigned long col) const;
    int getMinRow() const { return m_sheet->minRow(); }
    int getMaxRow() const { return m_sheet->maxRow(); }
    int getMinCol() const { return m_sheet->minCol(); }
    int getMaxCol() const { return m_sheet->maxCol(); }
    bool hasBorderTop(unsigned long row, unsigned long col);
    bool hasBorderRight(unsigned long row, unsigned long col);
    bool hasBorderLeft(unsigned long row, unsigned long col);
    bool hasBorderBottom(unsigned long row, unsigned long col);
    int getBgColor(unsigned long row, unsigned long col);
    int getFontColor(unsigned long row, unsigned long col);
    int getFontHeight(unsigned long row, unsigned long col);
    int getBold(unsigned long row, unsigned long col);
    int getUnderLine(unsigned long row, unsigned long col);
    int getScript(unsigned long row, unsigned long col);
    int getHAlign(unsigned long row, unsigned long col);
    int getVAlign(unsigned long row, unsigned long col);
    int getOrientation(unsigned long row, unsigned long col);
    std::string getFontName(unsigned long row, unsigned long col);
    bool IsItalic(unsigned long row, unsigned long col);
    int getColspan(unsigned long row, unsigned long col) const;
    int getRowspan(unsigned long row, unsigned long col) const;

    biff8::Worksheet* worksheet() const { return m_sheet; }

private:
    // Applies `change` to the cell's format (a blank cell is made first).
    template <typename Change>
    bool restyle(unsigned long row, unsigned long col, Change change);
    biff8::CellStyle styleAt(unsigned long row, unsigned long col);

    std::string m_name;
    biff8::Worksheet* m_sheet = nullptr;  // owned by the workbook
};

namespace xlsFile {

enum use_option { USE_NEW = 0, USE_COPY = 1 };

class XLSFile {
public:
    XLSFile(const std::string& path, use_option mode);
    virtual ~XLSFile() = default;
    XLSFile(const XLSFile&) = delete;
    XLSFile& operator=(const XLSFile&) = delete;

    XLSSheet newSheet(const std::string& name);
    // Writes the workbook; 0 on success, a negative biff8::DumpResult otherwise.
    int save();
    int save(const std::string& path);
    void setFilePath(const std::string& path) { m_path = path; }
    std::string getFilePath() const { return m_path; }
    int getNbSheet() const { return m_sheetCount; }
    XLSSheet getSheet(int index);

    // Every sheet added through the wrapper as semicolon-separated text;
    // the result of closing the file. Throws Erreur when it cannot be made.
    int saveToCsv(const std::string& path);
    // A new sheet filled from a CSV file. Throws Erreur when it cannot be read.
    XLSSheet openCsv2(const std::string& path, const std::string& sheetName, char separator);
    XLSSheet openCsv(const std::string& path, char separator, const std::string& sheetName);

    biff8::Workbook& workbook() { return m_workbook; }

private:
    std::string m_path;
    biff8::Workbook m_workbook;
    void copyFrom(const std::string& source);

    use_option m_mode;
    int m_sheetCount = 0;
};

}  // namespace xlsFile

// An .xls file as an HTML page of tables, one per sheet; texts are escaped.
void copyXlstoHtml(const std::string& xlsPath, const std::string& htmlPath);
// An .xls file as semicolon-separated text.
void copyXlstoCsv(const std::string& xlsPath, const std::string& csvPath);
// A rebuilt copy of an .xls file; the result of writing is ignored.
void copyXls(const std::string& source, const std::string& target);
