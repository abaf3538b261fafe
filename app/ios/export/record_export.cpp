// Implementation notes: an export is written beside its target and renamed
// over it, so a failed write leaves the old file. mkstemps makes the file
// beside 0600; before the rename it takes the mode a plain create would give
// (0666 less the umask) or, when it replaces a file, that file's mode. The
// umask is read from /proc, since setting it to read it back would change it
// for every thread for a moment.
#include "record_export.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "path_helpers.h"
#include "recover_base.h"

const char* const kRecordExportFilter = "excel files (*.xls);;xml files (*.xml);;text files (*.txt)";

namespace {

constexpr mode_t kPlainCreateMode = 0666;
constexpr mode_t kPermissionBits = 0777;
constexpr char kUmaskLine[] = "Umask:";
constexpr size_t kStatusLineMax = 256;

// The process's umask without changing it, read from /proc; the setting
// itself when the kernel does not give it there.
mode_t currentUmask()
{
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[kStatusLineMax];
        while (std::fgets(line, sizeof line, status)) {
            unsigned int mask = 0;
            if (std::strncmp(line, kUmaskLine, sizeof kUmaskLine - 1) == 0 &&
                std::sscanf(line + sizeof kUmaskLine - 1, "%o", &mask) == 1) {
                std::fclose(status);
                return static_cast<mode_t>(mask) & kPermissionBits;
            }
        }
        std::fclose(status);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The mode the export takes: the replaced file's permissions, or a plain
// create's.
mode_t exportMode(const char* target)
{
    struct stat st {};
    if (::stat(target, &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & kPermissionBits;
    return kPlainCreateMode & ~currentUmask();
}

bool knownExtension(const QString& ext)
{
    return ext == QLatin1String(".xls") || ext == QLatin1String(".xml") || ext == QLatin1String(".txt");
}

// The extension of a name as the writers see it: from the last dot after the
// last separator, lower-cased; empty when there is none.
QString lowerExtension(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)
        return {};
    return path.mid(dot).toLower();
}

// The same over bytes, lower-casing ASCII letters only.
std::string lowerExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart)
        return {};
    std::string ext = path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

QString ExportPathForFilter(const QString& path, const QString& selectedFilter)
{
    if (path.isEmpty() || knownExtension(lowerExtension(path)))
        return path;
    static const QRegularExpression pattern(QStringLiteral("\\*(\\.[A-Za-z]+)"));
    const QRegularExpressionMatch match = pattern.match(selectedFilter);
    if (!match.hasMatch())
        return path;
    const QString ext = match.captured(1).toLower();
    if (!knownExtension(ext))
        return path;
    return path + ext;
}

QString ExportFailedText(const QString& path)
{
    return QStringLiteral("Export failed: cannot write %1.").arg(path);
}

std::string ExportFailedText(const std::string& path)
{
    return "Export failed: cannot write " + path + ".";
}

bool SaveRecordsReplacing(IRecoverBase* engine, const std::string& path, std::string* reason)
{
    // The writers pick their format by the extension, so the file beside
    // keeps it: ".<name>.XXXXXX<ext>" in the same folder.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string ext = lowerExtension(path);
    // The writers made a missing folder of the name; so does the file beside.
    createPathA(folder.c_str());
    std::string beside = folder + (folder.back() == '/' ? "." : "/.") + name + ".XXXXXX" + ext;
    const int fd = ::mkstemps(&beside[0], int(ext.size()));
    if (fd < 0) {
        if (reason)
            *reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    engine->Save(beside.c_str(), nullptr);
    if (!engine->LastSaveSucceeded()) {
        ::unlink(beside.c_str());
        if (reason)
            *reason = "The file could not be written completely.";
        return false;
    }
    if (::chmod(beside.c_str(), exportMode(path.c_str())) != 0) {
        const int error = errno;
        ::unlink(beside.c_str());
        if (reason)
            *reason = std::strerror(error);
        return false;
    }
    if (::rename(beside.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(beside.c_str());
        if (reason)
            *reason = std::strerror(error);
        return false;
    }
    return true;
}

bool SaveRecordsReplacing(IRecoverBase* engine, const QString& path, QString* reason)
{
    std::string why;
    if (SaveRecordsReplacing(engine, QFile::encodeName(path).toStdString(), &why))
        return true;
    if (reason)
        *reason = QString::fromLocal8Bit(why.c_str());
    return false;
}

