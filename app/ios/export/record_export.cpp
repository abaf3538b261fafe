#include "record_export.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

#include "recover_base.h"

const char* const kRecordExportFilter = "excel files (*.xls);;xml files (*.xml);;text files (*.txt)";

namespace {

const char* const kProductTitle = "Kestrix";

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

bool ExportRecords(QWidget* parent, IRecoverBase* engine, const QString& path)
{
    if (!engine || path.isEmpty())
        return false;
    const QByteArray utf8 = path.toUtf8();
    engine->Save(utf8.constData(), nullptr);
    if (!engine->LastSaveSucceeded()) {
        QMessageBox::warning(parent, QString::fromLatin1(kProductTitle), ExportFailedText(path));
        return false;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    return true;
}
