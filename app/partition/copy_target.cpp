// Implementation notes: block devices are compared by their whole disk, found
// through sysfs (/sys/dev/block/MAJ:MIN: a partition's parent, and the
// "slaves" of a mapping, followed a few levels deep). An image file is a disk
// only through a loop device backed by it; a destination merely on the same
// file system as an image is fine, since the image's blocks stay allocated.
#include "copy_target.h"
#include "device_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <Dunmarrow/Dunmarrow.h>

#include "kx/text.h"

namespace {

constexpr int kMaxStackDepth = 8;
const char* const kSysDevBlock = "/sys/dev/block/";
const char* const kSysBlock = "/sys/block";

QString sysDir(dev_t dev)
{
    return QFileInfo(QString::fromLatin1(kSysDevBlock) + QStringLiteral("%1:%2").arg(major(dev)).arg(minor(dev)))
        .canonicalFilePath();
}

bool parseDevFile(const QString& path, dev_t* out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> parts = f.readAll().trimmed().split(':');
    bool ok1 = false, ok2 = false;
    if (parts.size() != 2)
        return false;
    const unsigned maj = parts[0].toUInt(&ok1);
    const unsigned min = parts[1].toUInt(&ok2);
    if (!ok1 || !ok2)
        return false;
    *out = makedev(maj, min);
    return true;
}

// The whole disks a block device stands on: itself or its parent disk, and
// those below a mapping.
void wholeDisks(const QString& dir, int depth, QSet<QString>* out)
{
    if (dir.isEmpty() || depth > kMaxStackDepth)
        return;
    const QString whole = QFileInfo(dir + QStringLiteral("/partition")).exists()
                              ? QFileInfo(dir).dir().canonicalPath()
                              : dir;
    out->insert(whole);
    const QDir slaves(whole + QStringLiteral("/slaves"));
    for (const QFileInfo& s : slaves.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        wholeDisks(s.canonicalFilePath(), depth + 1, out);
}

QString nearestExisting(const QString& path)
{
    QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    for (int guard = 0; guard < 4096 && !info.exists(); ++guard) {
        const QString parent = info.dir().absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return info.absoluteFilePath();
}

// Block devices standing for the disk: the device itself, or every loop
// device whose backing file is the image.
QList<QString> diskDirs(const QString& diskPath)
{
    QList<QString> dirs;
    struct stat st {};
    if (stat(QFile::encodeName(diskPath).constData(), &st) != 0)
        return dirs;
    if (S_ISBLK(st.st_mode)) {
        dirs.append(sysDir(st.st_rdev));
        return dirs;
    }
    if (!S_ISREG(st.st_mode))
        return dirs;
    const QString image = QFileInfo(diskPath).canonicalFilePath();
    const QDir block(QString::fromLatin1(kSysBlock));
    for (const QString& name : block.entryList({QStringLiteral("loop*")}, QDir::Dirs | QDir::System)) {
        QFile backing(block.filePath(name) + QStringLiteral("/loop/backing_file"));
        if (!backing.open(QIODevice::ReadOnly))
            continue;
        const QString backed = QFileInfo(QString::fromLocal8Bit(backing.readAll().trimmed())).canonicalFilePath();
        dev_t dev{};
        if (!backed.isEmpty() && backed == image && parseDevFile(block.filePath(name) + QStringLiteral("/dev"), &dev))
            dirs.append(sysDir(dev));
    }
    return dirs;
}

}  // namespace

bool DestinationOnDiskPath(const QString& destination, const QString& diskPath)
{
    struct stat st {};
    if (stat(QFile::encodeName(nearestExisting(destination)).constData(), &st) != 0)
        return false;
    QSet<QString> under;
    wholeDisks(sysDir(st.st_dev), 0, &under);
    for (const QString& dir : diskDirs(diskPath)) {
        QSet<QString> disk;
        wholeDisks(dir, 0, &disk);
        if (!dir.isEmpty() && under.intersects(disk))
            return true;
    }
    return false;
}

bool DestinationOnDisk(const QString& destination, const Physics_Device_Struct* disk)
{
    if (!disk)
        return false;
    const QString path = DeviceFilePath(disk);
    return !path.isEmpty() && DestinationOnDiskPath(destination, path);
}

QString SafeComponent(const QString& name)
{
    return QString::fromStdString(kx::sanitizeComponent(name.toStdString()));
}

QString UniqueOutputFile(const QString& folder, const QString& name)
{
    return QString::fromStdString(
        kx::uniqueOutputPath(QFile::encodeName(folder).toStdString(), SafeComponent(name).toStdString()));
}
