#include "device_path.h"

#include <QFile>
#include <QFileInfo>

QString DeviceFilePath(const Physics_Device_Struct* device)
{
    if (!device)
        return QString();
    if (device->fd >= 0) {
        const QString opened = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(device->fd));
        if (!opened.isEmpty())
            return opened;
    }
    return QString::fromUtf8(device->path, static_cast<int>(qstrnlen(device->path, sizeof device->path)));
}

QString DeviceFileName(const Physics_Device_Struct* device)
{
    return QFileInfo(DeviceFilePath(device)).fileName();
}
