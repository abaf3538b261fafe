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

    biff8::Worksheet* worksheet() const { return m_sheet; }

private:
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

    biff8::Workbook& workbook() { return m_workbook; }

private:
    std::string m_path;
    biff8::Workbook m_workbook;
    use_option m_mode;
    int m_sheetCount = 0;
};

}  // namespace xlsFile
