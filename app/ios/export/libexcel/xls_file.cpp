/*
 * Creates or copies a workbook, hands out sheet views on it and writes it to a path. An XLSSheet
 * holds only a pointer into the workbook, so it must not be used after its XLSFile is gone. Edits
 * change the workbook in memory, and save() passes it to Dump with the current path.
 */
#include "xls_file.h"

XLSSheet::XLSSheet(const std::string& name, biff8::Workbook& book) : m_name(name), m_sheet(book.sheet(name)) {}

XLSSheet::XLSSheet(biff8::Worksheet* sheet) : m_sheet(sheet)
{
    if (!sheet)
        throw Erreur("Error creation XLSSheet : la feuille demandee n existe pas");
}

bool XLSSheet::deleteContent(unsigned long row, unsigned long col)
{
    return row < biff8::kMaxRows && col < biff8::kMaxColumns &&
           m_sheet->blank(static_cast<uint32_t>(row), static_cast<uint32_t>(col));
}

bool XLSSheet::setText(unsigned long row, unsigned long col, const std::string& text)
{
    return row < biff8::kMaxRows && col < biff8::kMaxColumns &&
           m_sheet->label(static_cast<uint32_t>(row), static_cast<uint32_t>(col), text);
}

bool XLSSheet::setFontBold(unsigned long row, unsigned long col, biff8::Boldness option)
{
    return row < biff8::kMaxRows && col < biff8::kMaxColumns &&
           m_sheet->setBoldness(static_cast<uint32_t>(row), static_cast<uint32_t>(col), option);
}

namespace xlsFile {

XLSFile::XLSFile(const std::string& path, use_option mode) : m_path(path), m_mode(mode)
{
    if (m_mode == USE_COPY)
        copyFrom(path);
}

XLSSheet XLSFile::newSheet(const std::string& name)
{
    XLSSheet sheet(name, m_workbook);
    ++m_sheetCount;
    return sheet;
}

int XLSFile::save() { return m_workbook.Dump(m_path); }

int XLSFile::save(const std::string& path)
{
    // The new path stays, so a later save() without an argument writes there too.
    m_path = path;
    return save();
}

XLSSheet XLSFile::getSheet(int index)
{
    // A negative index becomes a null sheet and so ends in the constructor's Erreur, not in a huge
    // size_t.
    return XLSSheet(index < 0 ? nullptr : m_workbook.GetSheet(static_cast<size_t>(index)));
}

}  // namespace xlsFile
