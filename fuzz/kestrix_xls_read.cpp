// The workbook reader: compound file, workbook globals and every sheet, then
// each cell as the converters visit it (merges, formats, fonts).
#include <string>

#include "biff_reader.h"
#include "fuzz_support.h"
#include "kx/byte_view.h"
#include "xls_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (kx::fuzz::tooLarge(size))
        return -1;
    biff8::XlsBook book;
    std::string error;
    if (!biff8::parseXlsFile(kx::ByteView(data, size), book, error))
        return 0;
    size_t visited = 0;
    for (const biff8::XlsSheet& sheet : book.sheets) {
        for (int r = 0; r <= sheet.lastRow(); ++r) {
            for (int c = 0; c < sheet.columnCount(); ++c) {
                int colspan = 0, rowspan = 0;
                sheet.spans(r, c, colspan, rowspan);
                if (sheet.hidden(r, c))
                    continue;
                const biff8::XlsCell* cell = sheet.cell(r, c);
                if (cell && ++visited < 4096)
                    (void)xls_getCellStyle(&book, book.xf(cell->xf));
            }
        }
    }
    return 0;
}
