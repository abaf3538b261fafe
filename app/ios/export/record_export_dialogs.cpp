#include "record_export.h"

// The export's answers to the user: kept apart from the writing itself so
// the writers and the driver run without any widget.
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace {

const char* const kProductTitle = "Kestrix";

}  // namespace

bool ExportRecords(QWidget* parent, IRecoverBase* engine, const QString& path)
{
    if (!engine || path.isEmpty())
        return false;
    QString reason;
    if (!SaveRecordsReplacing(engine, path, &reason)) {
        QMessageBox::warning(parent, QString::fromLatin1(kProductTitle),
                             ExportFailedText(path) + QLatin1Char('\n') + reason);
        return false;
    }
    TellWhereWritten(parent, QFileInfo(path).absolutePath(), QStringLiteral("The records were written to %1.").arg(path));
    return true;
}

void TellWhereWritten(QWidget* parent, const QString& folder, const QString& where)
{
    // Without a file browser opening the folder does nothing visible.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        QMessageBox::information(parent, QString::fromLatin1(kProductTitle), where);
}
