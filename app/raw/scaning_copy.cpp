// Implementation notes: copy-out and leaving. What the worker needs of the
// tree and the table is taken on the GUI thread before it starts; every tick
// it clears and every message it needs is posted back to the GUI thread. The
// worker copies each find whole, in blocks, and looks for a stop request
// before every block; a copy that could not be completed is counted, its part
// removed, and the count told before the open-folder offer. Names from the
// engine or a saved scan are made safe before they become path components,
// and no existing file is ever overwritten.
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTableWidget>
#include <QTreeWidget>
#include <QUrl>

#include <cstring>
#include <memory>
#include <new>

#include "Marlowen/Marlowen.h"
#include "page_host.h"
#include "message_dialogs.h"
#include "progress_dialog.h"
#include "raw_helpers.h"
#include "saved_scan_index.h"
#include "scaning_dlg.h"
#include "thumb_viewer.h"

namespace {

const char* const kNodeFolder = "Kestrix";
const char* const kRowFolder = "kestrix";
const char* const kNoLabel = "xx00xxx77";

QString upToLast(const QString& text, QChar c)
{
    const int at = text.lastIndexOf(c);
    return at < 0 ? text : text.left(at);
}

QString labelOf(const Partiton_Struct* part)
{
    if (!part)
        return {};
    size_t n = 0;
    while (n < sizeof(part->label) && part->label[n])
        ++n;
    return QString::fromLatin1(part->label, static_cast<int>(n));
}

}  // namespace

QScaningDlg::CopyResult QScaningDlg::copyFindWhole(void* find, const QString& path, quint64 block, char* buffer)
{
    QFile out(path);
    // NewOnly: a file that appeared since the name was chosen is not overwritten.
    if (path.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return CopyResult::Failed;
    const quint64 size = Get_File_Size(find);
    CopyResult result = CopyResult::Done;
    for (quint64 done = 0; done < size;) {
        // Held while the user is asked whether to stop, also inside a large find.
        WaitIfPaused();
        if (IsStopRequested()) {
            result = CopyResult::Stopped;
            break;
        }
        const quint64 n = qMin<quint64>(block, size - done);
        std::memset(buffer, 0, n);
        if (Get_file_data(m_partition, find, buffer, static_cast<int>(n)) < 0 ||
            out.write(buffer, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
            result = CopyResult::Failed;
            break;
        }
        done += n;
    }
    Set_fileRW_Head();
    if (result == CopyResult::Done && !out.flush())
        result = CopyResult::Failed;
    out.close();
    if (result != CopyResult::Done)
        out.remove();  // no half file is left looking like a recovered one
    return result;
}

void QScaningDlg::postUntickNode(QTreeWidgetItem* item)
{
    if (!item)
        return;
    QMetaObject::invokeMethod(this, [item] { item->setCheckState(0, Qt::Unchecked); }, Qt::QueuedConnection);
}

void QScaningDlg::postUntickRow(int row)
{
    QMetaObject::invokeMethod(
        this,
        [this, row] {
            if (QTableWidgetItem* cell = m_table->item(row, 0))
                cell->setCheckState(Qt::Unchecked);
            m_thumbs->SetItemCheck(row, false);
            m_thumbs->SetCheckAll(Qt::Unchecked);
        },
        Qt::QueuedConnection);
}

void QScaningDlg::snapshotJobs()
{
    m_nodeJobs.clear();
    m_rowJobs.clear();
    QTreeWidgetItem* root = rootNode();
    if (root) {
        for (int c = 0; c < root->childCount(); ++c) {
            QTreeWidgetItem* cls = root->child(c);
            if (cls->childCount() == 0)
                m_nodeJobs.push_back({nullptr, cls, false, QString(), QByteArray()});
            for (int i = 0; i < cls->childCount(); ++i) {
                QTreeWidgetItem* node = cls->child(i);
                const QString text = node->text(0);
                m_nodeJobs.push_back({node, cls, node->checkState(0) == Qt::Checked, text,
                                      upToLast(text, QLatin1Char('(')).toLatin1()});
            }
        }
    }
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QTableWidgetItem* cell = m_table->item(r, 0);
        if (cell)
            m_rowJobs.push_back({r, cell->checkState() == Qt::Checked ? cell->text() : QString(),
                                 cell->data(Qt::UserRole).value<void*>()});
    }
}

void QScaningDlg::Head_Recovery_Tree_File()
{
    QTreeWidgetItem* root = rootNode();
    if (!root)
        return;
    const quint64 block = copyBlockSize();
    const QString base = m_destination + QLatin1Char('/') + QLatin1String(kNodeFolder);
    for (int j = 0; j < m_nodeJobs.size(); ++j) {
        const NodeJob& job = m_nodeJobs[j];
        if (job.node && job.ticked) {
            std::unique_ptr<char[]> buffer(new (std::nothrow) char[block]);
            if (!buffer)
                return;
            const QString folder = base + QLatin1Char('/') + raw::safeName(job.text);
            const bool made = QDir().mkpath(folder);
            const QString type = QString::fromLatin1(job.type);
            for (int n = 0; n < raw::kMaxFindsPerType; ++n) {
                void* find = Get_File_pr(job.type.constData(), n);
                if (!find)
                    break;
                WaitIfPaused();
                if (IsStopRequested()) {
                    m_stopped.store(true);
                    postUntickNode(job.node);
                    return;
                }
                const QString name = raw::safeName(QStringLiteral("%1.%2").arg(n).arg(type));
                const CopyResult r =
                    made ? copyFindWhole(find, raw::uniquePath(folder, name), block, buffer.get()) : CopyResult::Failed;
                if (r == CopyResult::Stopped) {
                    m_stopped.store(true);
                    postUntickNode(job.node);
                    return;
                }
                (r == CopyResult::Done ? m_doneCopies : m_failedCopies).fetch_add(1);
                emit Recover_ProcessDlgChange(name);
            }
        }
        postUntickNode(job.node);
        const bool lastOfClass = j + 1 == m_nodeJobs.size() || m_nodeJobs[j + 1].classNode != job.classNode;
        if (lastOfClass)
            postUntickNode(job.classNode);
    }
    postUntickNode(root);
}

void QScaningDlg::Head_File_Table_Recovery()
{
    if (m_stopped.load())
        return;
    const QString folder = m_destination + QLatin1Char('/') + QLatin1String(kRowFolder);
    const quint64 block = copyBlockSize();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[block]);
    if (!buffer) {
        QMetaObject::invokeMethod(
            this, [] { QMessageBox::about(nullptr, QStringLiteral("care"), QStringLiteral("buffer is NULL ")); },
            Qt::BlockingQueuedConnection);
        return;
    }
    bool anyTicked = false;
    for (const RowJob& row : m_rowJobs)
        anyTicked |= !row.name.isEmpty();
    if (!anyTicked)
        return;
    const bool made = QDir().mkpath(folder);
    for (const RowJob& row : m_rowJobs) {
        WaitIfPaused();
        if (IsStopRequested()) {
            m_stopped.store(true);
            break;
        }
        if (row.name.isEmpty())
            continue;
        const QString name = raw::safeName(row.name);
        emit Recover_ProcessDlgChange(name);
        const CopyResult r =
            made ? copyFindWhole(row.find, raw::uniquePath(folder, name), block, buffer.get()) : CopyResult::Failed;
        if (r == CopyResult::Stopped) {
            m_stopped.store(true);
            break;
        }
        (r == CopyResult::Done ? m_doneCopies : m_failedCopies).fetch_add(1);
        postUntickRow(row.row);
    }
    QMetaObject::invokeMethod(this, [this] { m_selectAll->setChecked(false); }, Qt::QueuedConnection);
}

bool QScaningDlg::askDestination()
{
    m_destination = QFileDialog::getSaveFileName(this, QStringLiteral("save as"), QStringLiteral("/Kestrix"));
    return !m_destination.isEmpty();
}

bool QScaningDlg::destinationRefused(const QString& dest) const
{
    QString label = labelOf(m_partition);
    if (label.isEmpty())
        label = QLatin1String(kNoLabel);
    return dest.lastIndexOf(label) > 0 || raw::onScannedPartition(dest, m_partition);
}

void QScaningDlg::OnBtnRecovery()
{
    if (!IsStopRequested() && m_recoveryMark == 0) {
        // A scan still running ends first: its results are what is copied.
        endRunningScan();
        setFinishedLook();
        CreateFileTree();
    }
    m_recoveryMark = 1;
    if (!anythingTicked()) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kestrix"),
                        QStringLiteral("Please select the file you want to recover first."), QMessageBox::Ok);
        box.setIconPixmap(QPixmap(raw::res("/image/message_warn.png")));
        box.exec();
        return;
    }
    m_destination.clear();
    if (!askDestination())
        return;
    while (destinationRefused(m_destination)) {
        m_volumeDlg = new SourceAndVolume(this);
        const int answer = m_volumeDlg->exec();
        delete m_volumeDlg;
        m_volumeDlg = nullptr;
        // Closed without its button: the user gave up choosing a destination.
        if (answer != 1 || !askDestination())
            return;
    }
    delete m_progressDlg;
    m_progressDlg = new QProgressBarDlg(this);
    connect(this, SIGNAL(Recover_ProcessDlgChange(QString)), m_progressDlg, SLOT(SetfileName(QString)));
    snapshotJobs();
    m_failedCopies.store(0);
    m_doneCopies.store(0);
    m_stopped.store(false);
    m_workerBusy.store(true);
    updateControls();
    if (!Start()) {
        m_workerBusy.store(false);
        Stop();
        updateControls();
        raw::tellFailure(this, QStringLiteral("The recovery could not be started: nothing was copied."));
        return;
    }
    m_progressDlg->setRecoveryThread(this);
    m_progressDlg->exec();
    Stop();
    updateControls();
}

void QScaningDlg::OnToProgressDlgClose()
{
    if (m_progressDlg && m_progressDlg->isVisible())
        m_progressDlg->done(0);
    if (m_closing)
        return;
    const int failed = m_failedCopies.load();
    if (failed > 0)
        raw::tellFailure(this, QStringLiteral("%1 of %2 files could not be recovered.")
                                   .arg(failed)
                                   .arg(failed + m_doneCopies.load()));
    m_openDlg = new OpenFilePathDlg(this);
    if (m_openDlg->exec() == 1)
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_destination));
    delete m_openDlg;
    m_openDlg = nullptr;
}

void QScaningDlg::OnBtnBack()
{
    auto* window = PageHost::of(this);
    if (!IsStopRequested() && m_recoveryMark == 0) {
        endRunningScan();
        setFinishedLook();
        CreateFileTree();
    }
    if (m_readMode == READ_MODE_SAVED) {
        Search_FileHeadRceoverMian_exit();
        if (window)
            window->ShowWordDlg(SHOW_RESUME);
        return;
    }
    if (m_notSaved != -1) {
        Search_FileHeadRceoverMian_exit();
        if (window)
            window->ShowWordDlg(SHOW_RAW_DISK);
        return;
    }
    // Gone before any page switch: the switch deletes this page and its children.
    auto* prompt = new savedlg(this);
    const int answer = prompt->exec();
    delete prompt;
    if (answer == savedlg::ResultCancel)
        return;
    if (answer == savedlg::ResultYes) {
        const QString folder = QFileDialog::getSaveFileName(this, QStringLiteral("save as"),
                                                            QDir::separator() + QStringLiteral("Kestrix"));
        // A save that did not happen keeps the user here: leaving would lose the scan.
        if (folder.isEmpty() || !saveScan(folder))
            return;
    }
    Search_FileHeadRceoverMian_exit();
    if (window)
        window->ShowWordDlg(SHOW_RAW_DISK);
}
