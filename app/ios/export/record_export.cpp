#include "record_export.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "recover_base.h"

const char* const kRecordExportFilter = "excel files (*.xls);;xml files (*.xml);;text files (*.txt)";

namespace {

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

bool SaveRecordsReplacing(IRecoverBase* engine, const QString& path, QString* reason)
{
    // The writers pick their format by the extension, so the file beside
    // keeps it: ".<name>.XXXXXX<ext>" in the same folder.
    const QFileInfo target(path);
    const QString ext = lowerExtension(path);
    // The writers made a missing folder of the name; so does the file beside.
    QDir().mkpath(target.absolutePath());
    QByteArray beside = target.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX%2").arg(target.fileName(), ext)).toUtf8();
    const int fd = ::mkstemps(beside.data(), int(ext.toUtf8().size()));
    if (fd < 0) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::close(fd);
    engine->Save(beside.constData(), nullptr);
    if (!engine->LastSaveSucceeded()) {
        ::unlink(beside.constData());
        if (reason)
            *reason = QStringLiteral("The file could not be written completely.");
        return false;
    }
    if (::rename(beside.constData(), path.toUtf8().constData()) != 0) {
        const int error = errno;
        ::unlink(beside.constData());
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    return true;
}
