/*
 * Keeps a list of saved-scan paths in a text file, one UTF-8 path per line. Adding a path appends
 * to that file, while rewriting replaces it whole; both refuse a path holding a line break, which
 * would read back as two entries. All three look up the index path afresh on each call, so an
 * override applies from the next call on.
 */
#include "saved_scan_index.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include "message_dialogs.h"

namespace {

QString& overriddenPath()
{
    static QString path;
    return path;
}

bool holdsLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// An index left without a final line feed (edited by hand) must not have the
// next entry joined to its last line.
bool endsWithoutLineFeed(QFile& file)
{
    const qint64 size = file.size();
    if (size <= 0)
        return false;
    // The caller's file is open for writing only, so the last byte is read through a second
    // handle.
    QFile reader(file.fileName());
    if (!reader.open(QIODevice::ReadOnly) || !reader.seek(size - 1))
        return false;
    char last = 0;
    return reader.getChar(&last) && last != '\n';
}

}  // namespace

namespace SavedScanIndex {

QString indexPath()
{
    if (!overriddenPath().isEmpty())
        return overriddenPath();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

void setIndexPath(const QString& path)
{
    overriddenPath() = path;
}

bool append(const QString& savedScanPath)
{
    if (holdsLineBreak(savedScanPath))
        return false;
    QFile file(indexPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray line;
    if (endsWithoutLineFeed(file))
        line.append('\n');
    line.append(savedScanPath.toUtf8());
    line.append('\n');
    // A short write or a failed flush gives false, though part of the line may already be in the
    // file.
    const bool written = file.write(line) == line.size();
    return file.flush() && written;
}

QStringList read()
{
    QStringList entries;
    QFile file(indexPath());
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    const QByteArray all = file.readAll();
    int start = 0;
    while (start < all.size()) {
        int end = all.indexOf('\n', start);
        const bool last = end < 0;
        if (last)
            end = all.size();
        int stop = end;
        // "a\r\nb" gives "a" and "b": a carriage return is dropped just before a line feed, so an
        // unterminated last line keeps its own. Blank lines become empty entries.
        if (!last && stop > start && all.at(stop - 1) == '\r')
            --stop;
        entries.append(QString::fromUtf8(all.constData() + start, stop - start));
        start = end + 1;
    }
    return entries;
}

bool rewrite(const QStringList& entries)
{
    for (const QString& entry : entries) {
        if (holdsLineBreak(entry))
            return false;
    }
    // The old index stays in place until commit() succeeds.
    QSaveFile file(indexPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray all;
    for (const QString& entry : entries) {
        all.append(entry.toUtf8());
        all.append('\n');
    }
    if (file.write(all) != all.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool mayReplace(QWidget* parent, const QString& file)
{
    if (!QFile::exists(file))
        return true;
    QMessageDlg ask(parent);
    ask.SetNoteText(QStringLiteral("A saved scan already exists in this folder. Replace it?"));
    ask.MsgSetBtn(MSG_BTN_OK);
    return ask.exec() == QMessageDlg::ResultConfirm;
}

}  // namespace SavedScanIndex
