// Implementation notes: the log file is opened for each record with O_APPEND,
// so concurrent writers never interleave inside a line and nothing stays open
// between records. The setting is read when the object is made; a text that is
// not an absolute path is refused, so a record can never go anywhere but into
// a local file. Tabs and line breaks inside texts become blanks, keeping one
// record per line.
#include "Gessamy/Gessamy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>

namespace {

constexpr const char* kLogSetting = "KESTRIX_USAGE_LOG";
constexpr mode_t kLogFileMode = 0600;

// Standard layout with the caller's record first, so a pointer to that
// record is a pointer to the whole object.
struct ExportObject {
    IUserLogExport base;
    std::string* logPath;  // owned; empty: drop every record
};
static_assert(std::is_standard_layout_v<ExportObject>, "the caller's record must come first");

std::string oneLine(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return out;
}

bool appendLine(const std::string& path, const std::string& line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

int prepareOp(IUserLogExport* self, int* first, int* second)
{
    if (!self)
        return -1;
    if (first)
        *first = 1;
    if (second)
        *second = 1;
    return 0;
}

int sendOp(IUserLogExport* self, int code, int value, const char* text, int channel, int language,
           int product, const char* version, const char* extra)
{
    if (!self)
        return -1;
    try {
        const auto* obj = reinterpret_cast<const ExportObject*>(self);
        if (!obj->logPath || obj->logPath->empty())
            return 0;
        const std::string line = std::to_string(code) + '\t' + std::to_string(value) + '\t' + oneLine(text) +
                                 '\t' + std::to_string(channel) + '\t' + std::to_string(language) + '\t' +
                                 std::to_string(product) + '\t' + oneLine(version) + '\t' + oneLine(extra) + '\n';
        return appendLine(*obj->logPath, line) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

const IUserLogExportOps kOps = {prepareOp, sendOp};

}  // namespace

extern "C" GESSAMY_EXPORT IUserLogExport* CreateExportObj(void)
{
    try {
        auto* obj = new (std::nothrow) ExportObject();
        if (!obj)
            return nullptr;
        obj->base.ops = &kOps;
        const char* setting = std::getenv(kLogSetting);
        obj->logPath = new (std::nothrow) std::string(setting && setting[0] == '/' ? setting : "");
        return &obj->base;
    } catch (...) {
        return nullptr;
    }
}

extern "C" GESSAMY_EXPORT void DestroyExportObj(IUserLogExport* obj)
{
    auto* whole = reinterpret_cast<ExportObject*>(obj);
    if (!whole)
        return;
    delete whole->logPath;
    delete whole;
}
