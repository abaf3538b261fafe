// Implementation notes: Recover snapshots what to copy (folder, record and
// name per file, and the tick clears in their order) on the GUI thread; the
// worker only walks that list, copies through the scanner library and posts
// each tick clear back to the GUI thread, where they run in order. Every
// disk-derived name is sanitised before it becomes a path component and a
// copy never overwrites: an existing target gets "name (2).ext". A copy
// whose file cannot be written or whose data cannot be read is counted and
// told before the open-folder offer. The destination is refused when it lies
// on the scanned partition itself, so a recovery never writes over the
// deleted data it is recovering.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <Brisquet/Brisquet.h>
#include <Halvric/Halvric.h>
#include <Orvelle/Orvelle.h>
#include <Torbellin/Torbellin.h>

#include "data_util.h"
#include "device_path.h"
#include "fliter_dlg.h"
#include "kx/text.h"
#include "lost_file_records.h"
#include "lost_file_scan_dlg.h"
#include "page_host.h"
#include "message_dialogs.h"
#include "progress_dialog.h"
#include "thumb_viewer.h"

using lostfile::Fs;

namespace {

const char* const kEmptyLabelGuard = "666666668844";
const char* const kTableFolder = "kestrix";
constexpr uint64_t kRecordNumberMask = 0xFFFFFFFFULL;
constexpr int kSectorBytes = 512;

QString safeComponent(const QString& text)
{
    return QString::fromStdString(kx::sanitizeComponent(text.toStdString()));
}

// "a" before a leading dot keeps the file visible, then the usual rules.
QString safeFileName(const QString& name)
{
    QString n = name;
    if (n.startsWith(QLatin1Char('.')))
        n.prepend(QLatin1Char('a'));
    return safeComponent(n);
}

bool readDevNumbers(const QString& path, dev_t* out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> parts = f.readAll().trimmed().split(':');
    if (parts.size() != 2)
        return false;
    bool a = false;
    bool b = false;
    const unsigned maj = parts[0].toUInt(&a);
    const unsigned min = parts[1].toUInt(&b);
    if (!a || !b)
        return false;
    *out = makedev(maj, min);
    return true;
}

// The device of the file system that holds `folder` (or its nearest existing ancestor),
// from the mount table: its source when that is a device node, else its numbers.
bool mountDeviceOf(const QString& folder, dev_t* out)
{
    QString existing = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).absolutePath();
    existing = QFileInfo(existing).canonicalFilePath();
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    int bestLength = -1;
    QByteArray bestSource;
    QByteArray bestNumbers;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.split(' ');
        const int dash = f.indexOf("-");
        if (f.size() < 5 || dash < 0 || dash + 2 >= f.size())
            continue;
        const QString point = QString::fromUtf8(f[4]).replace(QLatin1String("\\040"), QLatin1String(" "));
        const bool under = existing == point ||
                           existing.startsWith(point.endsWith(QLatin1Char('/')) ? point : point + QLatin1Char('/'));
        if (under && point.size() > bestLength) {
            bestLength = point.size();
            bestSource = f[dash + 2];
            bestNumbers = f[2];
        }
    }
    if (bestLength < 0)
        return false;
    struct stat st {};
    if (bestSource.startsWith("/dev/") && ::stat(bestSource.constData(), &st) == 0 && S_ISBLK(st.st_mode)) {
        *out = st.st_rdev;
        return true;
    }
    const QList<QByteArray> mm = bestNumbers.split(':');
    if (mm.size() != 2)
        return false;
    *out = makedev(mm[0].toUInt(), mm[1].toUInt());
    return true;
}

// Holes read as zeros; false when a block could not be read.
bool readExt2At(EXT2_FILE_INFO* record, uint64_t offset, uint8_t* buffer, uint64_t length)
{
    record->position = offset;
    uint64_t got = 0;
    return Ext2_Read_File_Big(record, length, &got, buffer) == 1 && got == length;
}

}  // namespace

// ---- one file ----

QString LostFileScanDlg::previewFolder()
{
    // Private to this process (0700) and removed with it.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kestrix-preview-XXXXXX"));
    if (!dir.isValid())
        return {};
    QDir folder(dir.path());
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        if (e.isDir() && !e.isSymLink())
            QDir(e.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(e.absoluteFilePath());
    }
    return dir.path();
}

bool LostFileScanDlg::copyRecordTo(void* record, const QString& path, std::vector<uint8_t>& buffer)
{
    const Fs fs = lostfile::fsOfTypeName(m_typeName);
    const int blockSize = get_blocksize(m_partition);
    if (!record || fs == Fs::None || blockSize <= 0)
        return false;
    buffer.assign(static_cast<size_t>(blockSize), 0);
    QFile out(path);
    // NewOnly: the target was chosen free; never truncate a file someone made since.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const quint64 size = lostfile::recordSize(fs, record);
    const quint64 block = static_cast<quint64>(blockSize);
    bool ok = true;
    uint64_t position = 0;
    if (fs == Fs::Ntfs)
        Ntfs_RWfile_Set(1);
    const uint64_t ntfsNumber = fs == Fs::Ntfs ? static_cast<NTFS_DEL_FILEINFO_t*>(record)->mft_reference & kRecordNumberMask : 0;
    for (quint64 done = 0; done < size;) {
        const quint64 want = std::min<quint64>(block, size - done);
        std::fill(buffer.begin(), buffer.end(), 0);
        bool read = false;
        if (fs == Fs::Fat)
            read = fat_readfile(static_cast<tagStFatInfo*>(record), buffer.data(), static_cast<uint32_t>(want), &position);
        else if (fs == Fs::Ntfs)
            read = Ntfs_Get_Data(ntfsNumber, buffer.data(), static_cast<uint32_t>(want)) == 0;
        else if (fs == Fs::Ext2)
            read = readExt2At(static_cast<EXT2_FILE_INFO*>(record), done, buffer.data(), want);
        else
            read = hfsxx_readwirtelogfile(static_cast<hfsp_file_list_Journal*>(record), buffer.data(), blockSize) >= 0;
        ok = ok && read;
        if (out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<qint64>(want)) !=
            static_cast<qint64>(want)) {
            ok = false;
            break;
        }
        done += want;
    }
    if (!out.flush())
        ok = false;
    out.close();
    return ok;
}

// ---- Recover ----

void LostFileScanDlg::snapshotCopySteps()
{
    m_copySteps.clear();
    const Fs fs = lostfile::fsOfTypeName(m_typeName);
    auto recordsOf = [&](QTreeWidgetItem* item) {
        QList<void*> records;
        const QVariant v = item->data(0, Qt::UserRole);
        if (fs == Fs::Fat && v.canConvert<FatRecordList*>()) {
            if (auto* l = v.value<FatRecordList*>())
                for (auto* r : *l)
                    records.append(r);
        } else if (fs == Fs::Ntfs && v.canConvert<NtfsRecordList*>()) {
            if (auto* l = v.value<NtfsRecordList*>())
                for (auto* r : *l)
                    records.append(r);
        } else if (fs == Fs::Hfs && v.canConvert<HfsRecordList*>()) {
            if (auto* l = v.value<HfsRecordList*>())
                for (auto* r : *l)
                    records.append(r);
        } else if (fs == Fs::Ext2 && v.canConvert<Ext2RecordList*>()) {
            if (auto* l = v.value<Ext2RecordList*>())
                for (auto* r : *l)
                    records.append(r);
        }
        return records;
    };
    auto addFiles = [&](const QList<void*>& records, const QString& folder) {
        for (void* r : records) {
            CopyStep s(CopyStep::File);
            s.record = r;
            s.folder = folder;
            s.name = safeFileName(lostfile::recordName(fs, r));
            m_copySteps.push_back(s);
        }
    };
    auto untick = [&](QTreeWidgetItem* item) {
        CopyStep s(CopyStep::UntickItem);
        s.item = item;
        m_copySteps.push_back(s);
    };
    if (m_folderView == 1) {
        for (QTreeWidgetItemIterator it(m_folderTree); *it; ++it) {
            if ((*it)->checkState(0) != Qt::Checked)
                continue;
            addFiles(recordsOf(*it), m_destination + QLatin1Char('/') + safeComponent((*it)->text(0)));
            untick(*it);
        }
    } else if (QTreeWidgetItem* root = m_classTree->topLevelItem(0)) {
        const QString rootPath = m_destination + QLatin1Char('/') + safeComponent(root->text(0));
        for (int c = 0; c < root->childCount(); ++c) {
            QTreeWidgetItem* classNode = root->child(c);
            const QString classPath = rootPath + QLatin1Char('/') + safeComponent(classNode->text(0));
            for (int e = 0; e < classNode->childCount(); ++e) {
                QTreeWidgetItem* ext = classNode->child(e);
                if (ext->checkState(0) != Qt::Checked)
                    continue;
                addFiles(recordsOf(ext), classPath + QLatin1Char('/') + safeComponent(ext->text(0)));
                untick(ext);
            }
            untick(classNode);
        }
        untick(root);
    }
    const QString tableFolder = m_destination + QLatin1Char('/') + QLatin1String(kTableFolder);
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QTableWidgetItem* cell = m_table->item(r, 0);
        if (cell && cell->checkState() == Qt::Checked) {
            CopyStep s(CopyStep::File);
            s.record = cell->data(Qt::UserRole).value<void*>();
            s.folder = tableFolder;
            s.name = safeFileName(cell->text());
            s.stopEndsRows = true;
            m_copySteps.push_back(s);
        }
        CopyStep clear(CopyStep::UntickRow);
        clear.row = r;
        clear.stopEndsRows = true;
        m_copySteps.push_back(clear);
    }
    m_copySteps.push_back(CopyStep(CopyStep::UntickSelectAll));
}

void LostFileScanDlg::applyTickClear(const CopyStep& step)
{
    switch (step.kind) {
    case CopyStep::UntickItem:
        if (step.item)
            step.item->setCheckState(0, Qt::Unchecked);
        break;
    case CopyStep::UntickRow:
        if (QTableWidgetItem* cell = m_table->item(step.row, 0))
            cell->setCheckState(Qt::Unchecked);
        if (step.row < m_thumbs->GetItemCount())
            m_thumbs->SetItemCheck(step.row, false);
        m_thumbs->SetCheckAll(Qt::Unchecked);
        break;
    case CopyStep::UntickSelectAll:
        if (m_selectAll->isChecked())
            m_selectAll->setChecked(false);
        break;
    default:
        break;
    }
}

void LostFileScanDlg::runCopyOut()
{
    std::vector<uint8_t> buffer;
    bool stopped = false;
    for (const CopyStep& step : m_copySteps) {
        if (step.kind != CopyStep::File) {
            if (stopped && step.stopEndsRows)
                continue;
            const CopyStep copy = step;
            QMetaObject::invokeMethod(this, [this, copy] { applyTickClear(copy); }, Qt::QueuedConnection);
            continue;
        }
        WaitIfPaused();
        if (IsStopRequested())
            stopped = true;
        if (stopped)
            continue;
        QDir().mkpath(step.folder);
        const QString target = QString::fromStdString(
            kx::uniqueOutputPath(step.folder.toStdString(), step.name.toStdString()));
        emit Recovery_progressDlgChange(step.name);
        if (copyRecordTo(step.record, target, buffer))
            ++m_copied;
        else
            ++m_copyFailures;
    }
}

bool LostFileScanDlg::destinationIsScannedVolume(const QString& folder) const
{
    if (!m_partition || !m_partition->device)
        return false;
    struct stat disk {};
    if (::stat(DeviceFilePath(m_partition->device).toUtf8().constData(), &disk) != 0 || !S_ISBLK(disk.st_mode))
        return false;  // an image file: nothing on this machine is that volume
    dev_t mounted = 0;
    if (!mountDeviceOf(folder, &mounted))
        return false;
    if (mounted == disk.st_rdev)
        return m_partition->start == 0 || m_partition->link != PARTITION_LINK_PRIVATE;
    const QString sys = QStringLiteral("/sys/dev/block/%1:%2/").arg(major(mounted)).arg(minor(mounted));
    dev_t parent = 0;
    if (!QFile::exists(sys + QStringLiteral("partition")) || !readDevNumbers(sys + QStringLiteral("../dev"), &parent) ||
        parent != disk.st_rdev)
        return false;
    QFile start(sys + QStringLiteral("start"));
    if (!start.open(QIODevice::ReadOnly))
        return true;  // a partition of the scanned disk whose place is unknown: refuse to be safe
    const quint64 sectors = start.readAll().trimmed().toULongLong();
    return sectors * kSectorBytes == m_partition->start;
}

bool LostFileScanDlg::endRunningScan()
{
    if (!m_workerRunning.load())
        return true;
    set_ExportsData(false);
    Resume();
    Stop();
    return true;
}

void LostFileScanDlg::OnBtnRecovery()
{
    endRunningScan();
    if (m_partition)
        m_typeName = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
    bool anyTick = false;
    for (QTreeWidgetItemIterator it(currentTree()); *it && !anyTick; ++it)
        anyTick = (*it)->checkState(0) == Qt::Checked;
    for (int r = 0; r < m_table->rowCount() && !anyTick; ++r)
        anyTick = m_table->item(r, 0) && m_table->item(r, 0)->checkState() == Qt::Checked;
    const quint64 found = m_classCounts[kPhoto] + m_classCounts[kMusic] + m_classCounts[kVideo] + m_classCounts[kOther];
    // Type nodes of a signature scan hold no records: nothing would be copied.
    const bool copyable = lostfile::fsOfTypeName(m_typeName) != Fs::None;
    if (!anyTick || found == 0 || !copyable) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kestrix"),
                        copyable ? QStringLiteral("Please select the target partition or removable media first.")
                                 : QStringLiteral("Please select the file you want to recover first."));
        box.setIconPixmap(QPixmap(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/message_warn.png")));
        box.exec();
        return;
    }
    auto ask = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("save as"), QStringLiteral("Kestrix"), QString(),
                                            nullptr, QFileDialog::DontUseNativeDialog);
    };
    m_destination.clear();
    QString destination = ask();
    if (destination.isEmpty())
        return;
    QString guard = QString::fromLatin1(m_partition->label, static_cast<int>(strnlen(m_partition->label, sizeof m_partition->label)));
    if (guard.isEmpty())
        guard = QLatin1String(kEmptyLabelGuard);
    for (;;) {
        const int at = destination.lastIndexOf(guard);
        if ((at <= 0) && !destinationIsScannedVolume(destination))
            break;
        m_sourceVolume = new SourceAndVolume(this);
        const int answer = m_sourceVolume->exec();
        delete m_sourceVolume;
        m_sourceVolume = nullptr;
        if (answer != 1)
            return;
        destination = ask();
        if (destination.isEmpty())
            return;
    }
    m_destination = destination;
    m_copyPending = 1;
    snapshotCopySteps();
    m_copyFailures.store(0);
    m_copied.store(0);
    delete m_progressDlg;
    m_progressDlg = new QProgressBarDlg(this);
    connect(this, SIGNAL(Recovery_progressDlgChange(QString)), m_progressDlg, SLOT(SetfileName(QString)));
    m_workerRunning.store(true);
    Start();
    m_progressDlg->setRecoveryThread(this);
    m_progressDlg->exec();
}

void LostFileScanDlg::finishCopyDialog()
{
    if (m_progressDlg && m_progressDlg->isVisible())
        m_progressDlg->done(0);
    // Tick clears the worker posted run before the summary.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    const int failed = m_copyFailures.load();
    if (failed > 0)
        QMessageBox::about(nullptr, QStringLiteral("Kestrix"),
                           QStringLiteral("%1 file(s) could not be recovered.").arg(failed));
}

// ---- Back ----

void LostFileScanDlg::OnBtnBack()
{
    auto* window = PageHost::of(this);
    if (!window)
        return;
    endRunningScan();
    if (m_readMode == READ_MODE_SAVED) {
        window->ShowWordDlg(SHOW_RESUME);
        return;
    }
    if (m_saveState == -1) {
        delete m_savePrompt;
        m_savePrompt = new savedlg(this);
        const int answer = m_savePrompt->exec();
        if (answer == savedlg::ResultCancel)
            return;
        // ext2 and ext3 scans have no saved form: Yes leaves without asking for a folder.
        if (answer == savedlg::ResultYes && lostfile::canSave(lostfile::fsOfTypeName(m_typeName))) {
            const QString folder = QFileDialog::getSaveFileName(
                this, QStringLiteral("save as"), QStringLiteral("%1%2").arg(QDir::separator()).arg(QStringLiteral("Kestrix")),
                QString(), nullptr, QFileDialog::DontUseNativeDialog);
            if (folder.isEmpty() || !saveScanTo(folder))
                return;  // not saved: the window stays and the question stays pending
        }
    }
    m_saveState = 0;
    window->ShowWordDlg(SHOW_LOST_DISK);  // deletes this window, which releases the library
}

// ---- filter ----

void LostFileScanDlg::On_Btn_fliter()
{
    m_sizeFilter = -1;
    m_dateFilter = -1;
    if (m_folderView == 1)
        return;
    FliterDlg dialog(nullptr);
    if (dialog.exec() != FliterDlg::ResultApply)
        return;
    const QString type = dialog.getFliterfileType();
    auto refuse = [](const char* text) {
        QMessageBox::about(nullptr, QStringLiteral("Kestrix"), QLatin1String(text));
    };
    if (type.isEmpty()) {
        refuse("Type of files is empty!");
        return;
    }
    static const char* const kDocuments[] = {"doc", "docx", "txt", "xls", "pdf"};
    bool known = QDataUtilXXXXX::IsPhoto(type) || QDataUtilXXXXX::IsMusic(type) || QDataUtilXXXXX::IsVideo(type);
    for (const char* d : kDocuments)
        known = known || type == QLatin1String(d);
    if (!known) {
        refuse("Can't find this file type!");
        return;
    }
    const QString unit = dialog.getBtnBytes();
    quint64 factor = 1;
    if (unit == QLatin1String("KB"))
        factor = 1000ULL;
    else if (unit == QLatin1String("MB"))
        factor = 1000000ULL;
    else if (unit == QLatin1String("GB"))
        factor = 1000000000ULL;
    const quint64 from = dialog.getSizeFrom() * factor;
    const quint64 to = dialog.getSizeTo() * factor;
    if (dialog.getSizeCheckState()) {
        if (to == 0 || to < from) {
            refuse("File size is error!");
            return;
        }
        m_sizeFrom = from;
        m_sizeTo = to;
        m_sizeFilter = 1;
    }
    if (dialog.getDelCheckState()) {
        switch (dialog.getSelectstyle()) {
        case 1:
            m_dateFrom = dialog.getDateMonth();
            m_dateTo = dialog.getCurrentDate();
            break;
        case 2:
            m_dateFrom = dialog.getDatebyDay();
            m_dateTo = dialog.getCurrentDate();
            break;
        case 3:
            m_dateFrom = dialog.getDateFrom();
            m_dateTo = dialog.getDateTo();
            break;
        default:
            m_sizeFilter = -1;
            refuse("Please select file date!");
            return;
        }
        m_dateFilter = 0;
    }
    m_filterType = type;
    m_treeState = 0;
    if (m_partition)
        m_typeName = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
    m_treesBuilt = false;
    buildFromKeptList();
    m_btnFilter->setEnabled(false);
}
