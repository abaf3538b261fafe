// Implementation notes: the destination test compares device numbers, not
// names: the folder's st_dev is the block device its file system is mounted
// from, and sysfs tells of that device whether it is a partition (its disk
// and its start) or a loop device (its backing file and offset).
#include "raw_helpers.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPixmap>
#include <QTemporaryDir>

#include <memory>

#include "data_util.h"
#include "kx/text.h"

namespace raw {
namespace {

constexpr uint64_t kThousand = 1000;
constexpr uint64_t kKbLimit = 999999;
constexpr uint64_t kMbLimitK = 999999;
constexpr float kPerMb = 1000.0f;
constexpr float kPerGb = 1000000.0f;
constexpr uint64_t kSysfsSector = 512;  // sysfs "start" and "size" count 512-byte sectors
constexpr int kMaxCleanRounds = 64;

QString readSys(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.read(4096)).trimmed();
}

QString devKey(dev_t dev)
{
    return QStringLiteral("%1:%2").arg(major(dev)).arg(minor(dev));
}

QString existingAncestor(const QString& folder)
{
    QString path = QDir::cleanPath(QDir::isAbsolutePath(folder) ? folder : QDir::current().absoluteFilePath(folder));
    for (int guard = 0; guard < 4096 && !path.isEmpty(); ++guard) {
        if (QFileInfo::exists(path))
            return path;
        const QString up = QFileInfo(path).path();
        if (up == path)
            break;
        path = up;
    }
    return QStringLiteral("/");
}

// Where the device's bytes come from: the disk (block device or image file)
// and the byte offset in it.
struct Origin {
    QString diskKey;      // "maj:min" of a whole disk, when a block device
    QString backingFile;  // canonical image path, when a loop device
    uint64_t offset = 0;
};

Origin originOf(const QString& sysRoot, const QString& key)
{
    Origin o;
    // /sys/dev/block/M:m links to the device's own folder; a partition's
    // folder lies inside its disk's.
    const QString dir = QFileInfo(sysRoot + QStringLiteral("/dev/block/") + key).canonicalFilePath();
    if (dir.isEmpty())
        return o;
    QString disk = dir;
    bool ok = false;
    const uint64_t start = readSys(dir + QStringLiteral("/start")).toULongLong(&ok);
    if (QFileInfo::exists(dir + QStringLiteral("/partition")) && ok) {
        o.offset = start * kSysfsSector;
        disk = QFileInfo(dir).path();
    }
    o.diskKey = readSys(disk + QStringLiteral("/dev"));
    const QString backing = readSys(disk + QStringLiteral("/loop/backing_file"));
    if (!backing.isEmpty()) {
        o.backingFile = QFileInfo(backing).canonicalFilePath();
        o.offset += readSys(disk + QStringLiteral("/loop/offset")).toULongLong();
    }
    return o;
}

}  // namespace

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

QString sizeText(uint64_t bytes)
{
    const uint64_t k = bytes / kThousand;
    if (bytes <= kKbLimit)
        return QStringLiteral("%1KB").arg(k);
    if (k <= kMbLimitK)
        return QStringLiteral("%1MB").arg(static_cast<double>(static_cast<float>(k) / kPerMb), 0, 'f', 2);
    return QStringLiteral("%1GB").arg(static_cast<double>(static_cast<float>(k) / kPerGb), 0, 'f', 2);
}

QIcon iconForType(const QString& type)
{
    static QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForFile(QStringLiteral("x.") + type, QMimeDatabase::MatchExtension);
    const QIcon fallback(res("/image/pic_all_files.png"));
    if (!mime.isValid() || mime.isDefault())
        return fallback;
    return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
}

QString safeName(const QString& name)
{
    return QString::fromStdString(kx::sanitizeComponent(name.toStdString()));
}

QString uniquePath(const QString& dir, const QString& name)
{
    const std::string path = kx::uniqueOutputPath(QFile::encodeName(dir).toStdString(),
                                                  QFile::encodeName(safeName(name)).toStdString());
    return path.empty() ? QString() : QFile::decodeName(QByteArray::fromStdString(path));
}

QString previewFolder()
{
    static std::unique_ptr<QTemporaryDir> dir;
    if (!dir || !dir->isValid())
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrix-preview-XXXXXX"));
    return dir->isValid() ? dir->path() : QString();
}

bool removeFolderContent(const QString& path)
{
    QDir dir(path);
    if (path.isEmpty() || !dir.exists())
        return false;
    const QDir::Filters filter = QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (int round = 0; round < kMaxCleanRounds; ++round) {
        bool removed = false;
        const QFileInfoList entries = dir.entryInfoList(filter);
        if (entries.isEmpty())
            break;
        for (const QFileInfo& e : entries) {
            if (e.isDir() && !e.isSymLink())
                removed |= QDir(e.absoluteFilePath()).removeRecursively();
            else
                removed |= QFile::remove(e.absoluteFilePath());
        }
        if (!removed)
            break;
    }
    return true;
}

bool isPicture(const QString& path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isValid())
        return size.width() >= 2 && size.height() >= 2 && reader.canRead();
    const QPixmap pixmap(path);
    return !pixmap.isNull() && pixmap.width() >= 2 && pixmap.height() >= 2;
}

void tellFailure(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kestrix"), text, QMessageBox::Ok, parent);
    box.setIconPixmap(QPixmap(res("/image/message_warn.png")));
    box.exec();
}

bool onScannedPartition(const QString& folder, const Partiton_Struct* part, const QString& sysRoot)
{
    if (!part || !part->device)
        return false;
    struct stat target {};
    if (::stat(QFile::encodeName(existingAncestor(folder)).constData(), &target) != 0)
        return false;
    const Origin fs = originOf(sysRoot, devKey(target.st_dev));

    // The disk as opened: its descriptor names it even when its path was too
    // long for the record's path field.
    struct stat disk {};
    bool known = part->device->fd >= 0 && ::fstat(part->device->fd, &disk) == 0;
    if (!known) {
        size_t n = 0;
        while (n < sizeof(part->device->path) && part->device->path[n])
            ++n;
        const QByteArray path(part->device->path, static_cast<int>(n));
        known = !path.isEmpty() && ::stat(path.constData(), &disk) == 0;
    }
    if (!known || fs.offset != part->start)
        return false;
    if (S_ISBLK(disk.st_mode))
        return !fs.diskKey.isEmpty() && fs.diskKey == devKey(disk.st_rdev);
    // A disk image: only a loop device over that very file can mount it.
    struct stat backing {};
    return !fs.backingFile.isEmpty() && ::stat(QFile::encodeName(fs.backingFile).constData(), &backing) == 0 &&
           backing.st_dev == disk.st_dev && backing.st_ino == disk.st_ino;
}

}  // namespace raw
