// Implementation notes: the destination guard compares device numbers and
// byte ranges, never names: the folder's st_dev is the device its file
// system lives on, and sysfs tells of that device where its bytes come from
// (a partition: its disk, start and size; a loop device: its backing file
// and offset; a mapping: the devices below it). Files are created with
// O_EXCL, so nothing is ever overwritten, and their names come from the one
// namer of the common library.
#include "copy_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <vector>

#include "data_util.h"
#include "message_dialogs.h"
#include "kx/found_copy.h"
#include "kx/output_names.h"

namespace copyout {
namespace {

constexpr uint64_t kSysfsSector = 512;  // sysfs "start" and "size" count 512-byte sectors
constexpr int kMaxStackDepth = 8;
constexpr uint32_t kFallbackBlock = 65536;
constexpr uint32_t kMaxBlock = 4u << 20;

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

// The block device of the mount that holds path, from the mount table (for
// file systems whose st_dev is not a block device of their own).
bool mountSource(const QString& path, dev_t* out)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (canonical.isEmpty() || !table.open(QIODevice::ReadOnly))
        return false;
    int best = -1;
    QByteArray source;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        const int dash = f.indexOf("-");
        if (f.size() < 5 || dash < 0 || dash + 2 >= f.size())
            continue;
        const QString point = QString::fromUtf8(f[4]).replace(QLatin1String("\\040"), QLatin1String(" "));
        const QString prefix = point.endsWith(QLatin1Char('/')) ? point : point + QLatin1Char('/');
        if ((canonical == point || canonical.startsWith(prefix)) && point.size() > best) {
            best = point.size();
            source = f[dash + 2];
        }
    }
    struct stat st {};
    if (best < 0 || !source.startsWith("/dev/") || ::stat(source.constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    *out = st.st_rdev;
    return true;
}

// Where a block device's bytes come from: a whole disk (device key) or an
// image file, and the byte range in it. size 0: not known.
struct Origin {
    QString diskKey;
    QString backingFile;
    uint64_t offset = 0;
    uint64_t size = 0;
};

void originsOf(const QString& sysRoot, const QString& dir, int depth, QList<Origin>* out)
{
    if (dir.isEmpty() || depth > kMaxStackDepth)
        return;
    QString disk = dir;
    Origin o;
    bool ok = false;
    const uint64_t start = readSys(dir + QStringLiteral("/start")).toULongLong(&ok);
    if (QFileInfo::exists(dir + QStringLiteral("/partition")) && ok) {
        o.offset = start * kSysfsSector;
        disk = QFileInfo(dir).path();
    }
    o.size = readSys(dir + QStringLiteral("/size")).toULongLong() * kSysfsSector;
    o.diskKey = readSys(disk + QStringLiteral("/dev"));
    const QString backing = readSys(disk + QStringLiteral("/loop/backing_file"));
    if (!backing.isEmpty()) {
        o.backingFile = QFileInfo(backing).canonicalFilePath();
        o.offset += readSys(disk + QStringLiteral("/loop/offset")).toULongLong();
    }
    out->append(o);
    if (disk != dir) {
        // The partition itself may be the disk that was opened.
        Origin self;
        self.diskKey = readSys(dir + QStringLiteral("/dev"));
        self.size = o.size;
        out->append(self);
    }
    // A mapping (LVM, dm-crypt) writes to the devices below it, anywhere in them.
    const QDir slaves(dir + QStringLiteral("/slaves"));
    for (const QFileInfo& s : slaves.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        originsOf(sysRoot, s.canonicalFilePath(), depth + 1, out);
}

bool overlaps(const Origin& o, uint64_t start, uint64_t size)
{
    if (o.size == 0)
        return o.offset == start;
    const uint64_t end = size && start + size > start ? start + size : start + 1;
    return o.offset < end && start < o.offset + o.size;
}

QString errnoText(int error)
{
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("the system gave no reason");
}

QString readReason(const QString& path)
{
    return QStringLiteral("Could not read all of \"%1\" from the disk: %2").arg(path, errnoText(EIO));
}

// The block loop behind Run::copy and copyToPath; the path is new.
Outcome copyBlocks(const QString& path, uint64_t size, uint32_t blockSize, const ReadBlock& read,
                   const Control& control, std::vector<uint8_t>& buffer, Tally* tally,
                   const kx::found::TakenCheck& taken = {})
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (tally)
            tally->failed(Tally::Create, QStringLiteral("Could not create \"%1\": %2").arg(path, errnoText(errno)),
                          path);
        return Outcome::Failed;
    }
    const uint32_t block = blockSize == 0 ? kFallbackBlock : std::min(blockSize, kMaxBlock);
    const std::function<bool()> stop = [&control] {
        if (control.waitIfPaused)
            control.waitIfPaused();  // held here while the user is asked whether to stop
        return control.stopRequested && control.stopRequested();
    };
    kx::found::BlockCopy copied = kx::found::copyBlocks(fd, size, block, read, stop, buffer);
    if (::close(fd) != 0 && copied.kind != kx::found::BlockCopy::WriteFailed &&
        copied.kind != kx::found::BlockCopy::Stopped) {
        copied.kind = kx::found::BlockCopy::WriteFailed;
        copied.error = errno;
    }
    switch (copied.kind) {
    case kx::found::BlockCopy::Done:
        // Written whole, but perhaps from clusters another file holds now.
        if (const std::string other = kx::found::takenOfCopy(taken, native.toStdString()); !other.empty()) {
            if (tally)
                tally->failed(Tally::Taken, QStringLiteral("\"%1\" %2").arg(path, QString::fromStdString(other)),
                              path);
            return Outcome::Failed;
        }
        if (tally)
            tally->done();
        return Outcome::Done;
    case kx::found::BlockCopy::ReadFailed:
        // The file keeps what could be read; the user is told it is not whole.
        if (tally)
            tally->failed(Tally::Read, readReason(path), path);
        return Outcome::Failed;
    case kx::found::BlockCopy::WriteFailed:
        ::unlink(native.constData());  // no part is left looking like a recovered file
        if (tally)
            tally->failed(Tally::Write,
                          QStringLiteral("Could not write \"%1\": %2").arg(path, errnoText(copied.error)), path);
        return Outcome::Failed;
    case kx::found::BlockCopy::Stopped:
        ::unlink(native.constData());
        return Outcome::Stopped;
    }
    return Outcome::Failed;
}

}  // namespace

namespace {

bool onDisk(const QString& folder, const struct stat& disk, uint64_t start, uint64_t size, const QString& sysRoot)
{
    const QString at = existingAncestor(folder);
    struct stat target {};
    if (::stat(QFile::encodeName(at).constData(), &target) != 0)
        return false;
    auto sysDir = [&sysRoot](dev_t dev) {
        return QFileInfo(sysRoot + QStringLiteral("/dev/block/") + devKey(dev)).canonicalFilePath();
    };
    QString dir = sysDir(target.st_dev);
    dev_t source{};
    if (dir.isEmpty() && mountSource(at, &source))
        dir = sysDir(source);
    QList<Origin> origins;
    originsOf(sysRoot, dir, 0, &origins);
    for (const Origin& o : origins) {
        if (S_ISBLK(disk.st_mode)) {
            if (!o.diskKey.isEmpty() && o.diskKey == devKey(disk.st_rdev) && overlaps(o, start, size))
                return true;
            continue;
        }
        // A disk image: only a loop device over that very file can hold it.
        struct stat backing {};
        if (!o.backingFile.isEmpty() && ::stat(QFile::encodeName(o.backingFile).constData(), &backing) == 0 &&
            backing.st_dev == disk.st_dev && backing.st_ino == disk.st_ino && overlaps(o, start, size))
            return true;
    }
    return false;
}

}  // namespace

bool destinationOnPartition(const QString& folder, const Partiton_Struct* part, const QString& sysRoot)
{
    if (!part || !part->device)
        return false;
    // The disk as opened: its descriptor names it even when its path was too
    // long for the record's path field.
    struct stat disk {};
    bool known = part->device->fd >= 0 && ::fstat(part->device->fd, &disk) == 0;
    if (!known) {
        const size_t n = strnlen(part->device->path, sizeof(part->device->path));
        const QByteArray path(part->device->path, static_cast<int>(n));
        known = !path.isEmpty() && ::stat(path.constData(), &disk) == 0;
    }
    return known && onDisk(folder, disk, part->start, part->size, sysRoot);
}

bool destinationOnDiskRange(const QString& folder, const QString& diskPath, uint64_t start, uint64_t size,
                            const QString& sysRoot)
{
    struct stat disk {};
    if (diskPath.isEmpty() || ::stat(QFile::encodeName(diskPath).constData(), &disk) != 0)
        return false;
    if (!S_ISBLK(disk.st_mode) && !S_ISREG(disk.st_mode))
        return false;
    return onDisk(folder, disk, start, size, sysRoot);
}

QString previewFolder(bool emptied)
{
    static std::unique_ptr<QTemporaryDir> dir;
    if (!dir || !dir->isValid())
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrix-preview-XXXXXX"));
    if (!dir->isValid())
        return {};
    if (emptied)
        emptyFolder(dir->path());
    return dir->path();
}

bool emptyFolder(const QString& path)
{
    const QDir folder(path);
    if (path.isEmpty() || !folder.exists())
        return false;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        // A link is removed, never followed: what it points at is not ours.
        if (e.isDir() && !e.isSymLink())
            QDir(e.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(e.absoluteFilePath());
    }
    return true;
}

// ---- Tally ----

void Tally::done()
{
    std::lock_guard<std::mutex> g(m_lock);
    ++m_done;
}

void Tally::failed(Kind kind, const QString& reason, const QString& path)
{
    std::lock_guard<std::mutex> g(m_lock);
    ++m_failed;
    if (m_first[kind].isEmpty())
        m_first[kind] = reason;
    if (!path.isEmpty())
        m_notWhole << path;
}

void Tally::folderSkipped(const QString& reason, const QString& folder)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_skippedFolders << folder;
    m_skippedReasons << reason;
}

int Tally::skippedFolderCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_skippedFolders.size();
}

QStringList Tally::skippedFolders() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_skippedFolders;
}

QStringList Tally::skippedReasons() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_skippedReasons;
}

int Tally::doneCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_done;
}

int Tally::failedCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_failed;
}

QStringList Tally::reasons() const
{
    std::lock_guard<std::mutex> g(m_lock);
    QStringList out;
    for (const QString& r : m_first)
        if (!r.isEmpty())
            out << r;
    return out;
}

QStringList Tally::notWhole() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_notWhole;
}

void Tally::reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_done = m_failed = 0;
    for (QString& r : m_first)
        r.clear();
    m_notWhole.clear();
    m_skippedFolders.clear();
    m_skippedReasons.clear();
    m_stopped = false;
}

// ---- Run ----

struct Run::Names {
    kx::OutputNamer namer;
};

Run::Run(const QString& destination) : m_destination(destination), m_names(std::make_unique<Names>()) {}

Run::~Run() = default;

QString Run::folder(const QStringList& components)
{
    std::string dir = QFile::encodeName(m_destination).toStdString();
    m_folderWanted = components.isEmpty() ? m_destination
                                          : m_destination + QLatin1Char('/') + components.join(QLatin1Char('/'));
    errno = 0;
    if (!QDir().mkpath(m_destination)) {
        m_folderError = QStringLiteral("Could not create \"%1\": %2").arg(m_destination, errnoText(errno));
        return {};
    }
    for (const QString& c : components) {
        errno = 0;
        const std::string next = m_names->namer.folderPath(dir, c.toStdString());
        if (next.empty()) {
            const QString where = QFile::decodeName(QByteArray::fromStdString(dir)) + QLatin1Char('/') + c;
            m_folderError = QStringLiteral("Could not create \"%1\": %2").arg(where, errnoText(errno));
            return {};
        }
        dir = next;
    }
    return QFile::decodeName(QByteArray::fromStdString(dir));
}

QString Run::freeFile(const QString& folder, const QString& name)
{
    const std::string path = m_names->namer.freeFilePath(QFile::encodeName(folder).toStdString(), name.toStdString());
    return path.empty() ? QString() : QFile::decodeName(QByteArray::fromStdString(path));
}

bool Run::firstTime(const void* find)
{
    return m_seen.insert(find).second;
}

Outcome Run::copy(const QString& folder, const QString& name, uint64_t size, uint32_t blockSize,
                  const ReadBlock& read, const Control& control)
{
    if (folder.isEmpty()) {
        const QString wanted = (m_folderWanted.isEmpty() ? m_destination : m_folderWanted) + QLatin1Char('/') + name;
        tally.failed(Tally::Create,
                     m_folderError.isEmpty() ? QStringLiteral("Could not create a folder in \"%1\"").arg(m_destination)
                                             : m_folderError,
                     wanted);
        return Outcome::Failed;
    }
    const QString path = freeFile(folder, name);
    if (path.isEmpty()) {
        tally.failed(Tally::Create, QStringLiteral("No free name for \"%1\" in \"%2\"").arg(name, folder),
                     folder + QLatin1Char('/') + name);
        return Outcome::Failed;
    }
    const Outcome o = copyBlocks(path, size, blockSize, read, control, m_buffer, &tally);
    if (o == Outcome::Stopped)
        tally.setStopped();
    return o;
}

Outcome Run::copy(const QString& folder, const QString& name, const kx::found::RecordReader& reader,
                  const Control& control)
{
    if (folder.isEmpty() || !reader.taken)
        return copy(folder, name, reader.size, reader.blockSize, reader.read, control);
    const QString path = freeFile(folder, name);
    if (path.isEmpty())
        return copy(folder, name, reader.size, reader.blockSize, reader.read, control);
    const Outcome o = copyBlocks(path, reader.size, reader.blockSize, reader.read, control, m_buffer, &tally,
                                 reader.taken);
    if (o == Outcome::Stopped)
        tally.setStopped();
    return o;
}

bool copyToPath(const QString& path, uint64_t size, uint32_t blockSize, const ReadBlock& read,
                const Control& control, Tally* tally)
{
    std::vector<uint8_t> buffer;
    return copyBlocks(path, size, blockSize, read, control, buffer, tally) == Outcome::Done;
}

bool copyToPath(const QString& path, const kx::found::RecordReader& reader, const Control& control, Tally* tally)
{
    std::vector<uint8_t> buffer;
    return copyBlocks(path, reader.size, reader.blockSize, reader.read, control, buffer, tally, reader.taken) ==
           Outcome::Done;
}

namespace {

// The folders a Recover did not enter, each with why (the first few; the details hold all).
QString skippedText(const Tally& tally)
{
    const QStringList why = tally.skippedReasons();
    QString text = why.size() == 1 ? QStringLiteral("1 folder was not copied:")
                                   : QStringLiteral("%1 folders were not copied:").arg(why.size());
    for (int i = 0; i < why.size() && i < kNamedInText; ++i)
        text += QLatin1Char('\n') + why[i];
    if (why.size() > kNamedInText)
        text += QStringLiteral("\n... and %1 more (all are listed in the details).").arg(why.size() - kNamedInText);
    return text;
}

}  // namespace

QString failureText(const Tally& tally)
{
    const int failed = tally.failedCount();
    QString text;
    if (failed > 0 || tally.skippedFolderCount() == 0) {
        text = QStringLiteral("%1 of %2 files could not be recovered completely.")
                   .arg(failed)
                   .arg(failed + tally.doneCount());
        for (const QString& r : tally.reasons())
            text += QLatin1Char('\n') + r;
    }
    const QStringList lost = tally.notWhole();
    if (!lost.isEmpty()) {
        text += QStringLiteral("\nNot recovered whole:");
        for (int i = 0; i < lost.size() && i < kNamedInText; ++i)
            text += QLatin1Char('\n') + lost[i];
        if (lost.size() > kNamedInText)
            text += QStringLiteral("\n... and %1 more (all are listed in the details).")
                        .arg(lost.size() - kNamedInText);
    }
    if (tally.skippedFolderCount() > 0)
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + skippedText(tally);
    return text;
}

QString failureDetails(const Tally& tally)
{
    QStringList lines = tally.notWhole();
    lines += tally.skippedFolders();
    return lines.join(QLatin1Char('\n'));
}

QString nothingCopiedText()
{
    return QStringLiteral("Nothing was copied: no file was found in what was ticked.");
}

void tellOutcome(QWidget* parent, const Tally& tally, const QString& destination)
{
    if (tally.failedCount() > 0 || tally.skippedFolderCount() > 0) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kestrix"), failureText(tally), QMessageBox::Ok, parent);
        box.setDetailedText(failureDetails(tally));
        box.setIconPixmap(QPixmap(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/message_warn.png")));
        box.exec();
        return;
    }
    // Nothing failed, but nothing was copied either: no success is told.
    if (tally.doneCount() == 0 && !tally.stopped()) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kestrix"), nothingCopiedText(), QMessageBox::Ok, parent);
        box.setIconPixmap(QPixmap(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/message_warn.png")));
        box.exec();
        return;
    }
    OpenFilePathDlg offer(parent);
    if (offer.exec() == QDialog::Accepted)
        QDesktopServices::openUrl(QUrl::fromLocalFile(destination));
}

}  // namespace copyout
