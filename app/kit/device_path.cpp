/*
 * Resolves the file behind a device record, preferring the link its descriptor has under /proc to
 * the record's own text, and turns a device's note into a picker row.
 */
#include "device_path.h"

#include <QFile>
#include <QFileInfo>
#include <QTreeWidgetItem>

QString DeviceFilePath(const Physics_Device_Struct* device)
{
    if (!device)
        return QString();
    // A negative descriptor, or a link that cannot be read, falls through to the path field.
    if (device->fd >= 0) {
        const QString opened = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(device->fd));
        if (!opened.isEmpty())
            return opened;
    }
    // The length is bounded by the field's size, so a path that fills it without a null byte is
    // not read past its end.
    return QString::fromUtf8(device->path, static_cast<int>(qstrnlen(device->path, sizeof device->path)));
}

QString DeviceFileName(const Physics_Device_Struct* device)
{
    return QFileInfo(DeviceFilePath(device)).fileName();
}

QTreeWidgetItem* AddTableNoteRow(QTreeWidgetItem* diskRow, const Physics_Device_Struct* device)
{
    const char* note = device ? Get_Table_Note(device->device_number) : nullptr;
    if (!diskRow || !note)
        return nullptr;
    const QString text = QString::fromUtf8(note);
    auto* row = new QTreeWidgetItem(diskRow);
    row->setText(0, text);
    row->setToolTip(0, text);
    diskRow->setToolTip(0, text);
    // Nothing to scan: the row only tells, it is never picked.
    row->setFlags(Qt::NoItemFlags);
    row->setFirstColumnSpanned(true);
    return row;
}
