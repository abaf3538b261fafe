// kx-export-bench FORMAT ROWS OUT: writes ROWS generated message records
// through the .xls, .xml or .txt export writer into OUT, the way an engine's
// export does (one item per record, five text properties). The same rows are
// produced by export_vs_csv.sh's Python side, so the outputs are comparable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "excel_serial.h"
#include "text_serial.h"
#include "xml_serial.h"

namespace {

template <typename Writer>
bool fill(Writer& w, long rows)
{
    w.WriteItemBegin("Messages", -1);
    char buf[256];
    for (long i = 0; i < rows; ++i) {
        w.WriteItemBegin("Item", -1);
        std::snprintf(buf, sizeof buf, "Contact %ld", i % 997);
        w.WriteString_Property("Name", buf);
        std::snprintf(buf, sizeof buf, "1380000%05ld", i % 100000);
        w.WriteString_Property("PhoneNumber", buf);
        std::snprintf(buf, sizeof buf, "2012-%02ld-%02ld %02ld:%02ld:%02ld", i % 12 + 1, i % 28 + 1, i % 24, i % 60,
                      (i * 7) % 60);
        w.WriteString_Property("Datetime", buf);
        w.WriteString_Property("Type", i % 2 ? "Send" : "Receive");
        std::snprintf(buf, sizeof buf, "Message number %ld \xE4\xBD\xA0\xE5\xA5\xBD caf\xC3\xA9", i);
        w.WriteString_Property("Contents", buf);
        w.WriteItemEnd();
    }
    w.WriteItemEnd();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s xls|xml|txt ROWS OUT\n", argv[0]);
        return 2;
    }
    const long rows = std::strtol(argv[2], nullptr, 10);
    bool ok = false;
    if (!std::strcmp(argv[1], "xls")) {
        CExcelSerialImpl w;
        fill(w, rows);
        ok = w.SaveToFile(argv[3]);
    } else if (!std::strcmp(argv[1], "xml")) {
        CXmlSerialImpl w;
        fill(w, rows);
        ok = w.SaveToFile(argv[3]);
    } else if (!std::strcmp(argv[1], "txt")) {
        CTextSerialImpl w;
        fill(w, rows);
        ok = w.SaveToFile(argv[3]);
    }
    if (!ok)
        std::fprintf(stderr, "export failed\n");
    return ok ? 0 : 1;
}
