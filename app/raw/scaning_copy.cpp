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
#include "copy_out.h"
#include "page_host.h"
#include "message_dialogs.h"
#include "progress_dialog.h"
#include "raw_helpers.h"
#include "saved_scan_index.h"
#include "scaning_dlg.h"
#include "thumb_viewer.h"

namespace {

// Tree and table copies of one Recover go below this one folder.
const char* const kCopyFolder = "Kestrix";

QString upToLast(const QString& text, QChar c)
{
    const int at = text.lastIndexOf(c);
    return at < 0 ? text : text.left(at);
}

}  // namespace

QScaningDlg::CopyResult QScaningDlg::copyFind(void* find, const QString& folder, const QString& name)
{
    if (!m_run->firstTime(find))
        return CopyResult::Done;  // ticked twice (node and row): written once
    // A saved scan reopened on a disk that changed since: other bytes are not the find.
    if (Find_head_matches(m_partition, find) == 0) {
        m_run->tally.failed(copyout::Tally::Read,
                            QStringLiteral("\"%1\" was not copied: its first bytes on the disk are no longer those "
                                           "of a %2 file (the disk changed since the scan)")
                                .arg(name, QString::fromLatin1(Get_Type(find))),
                            name);
        return CopyResult::Failed;
    }
    const copyout::Control control{[this] { WaitIfPaused(); }, [this] { return IsStopRequested(); }};
    // The engine reads a find sequentially from its start.
    Set_fileRW_Head();
    const copyout::Outcome o = m_run->copy(folder, name, findReader(find, copyBlockSize()), control);
    Set_fileRW_Head();
    return o == copyout::Outcome::Stopped ? CopyResult::Stopped
                                          : o == copyout::Outcome::Done ? CopyResult::Done : CopyResult::Failed;
}

kx::found::RecordReader QScaningDlg::findReader(void* find, quint64 block) const
{
    kx::found::RecordReader reader;
    reader.size = Get_File_Size(find);
    reader.blockSize = static_cast<uint32_t>(block);
    reader.read = [this, find](uint8_t* buf, uint32_t length, uint64_t) {
        return Get_file_data(m_partition, find, buf, static_cast<int>(length)) >= 0;
    };
    // Written whole, the copy may still not be the file whole: its own
    // format shows where it breaks.
    reader.taken = [find] {
        const char* why = Get_File_Damage(find);
        return why ? std::string("is not whole: ") + why : std::string();
    };
    return reader;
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
    for (int j = 0; j < m_nodeJobs.size(); ++j) {
        const NodeJob& job = m_nodeJobs[j];
        if (job.node && job.ticked) {
            const QString folder = m_run->folder({QLatin1String(kCopyFolder), job.text});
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
                const QString name = QStringLiteral("%1.%2").arg(n).arg(type);
                if (copyFind(find, folder, name) == CopyResult::Stopped) {
                    m_stopped.store(true);
                    postUntickNode(job.node);
                    return;
                }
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
    bool anyTicked = false;
    for (const RowJob& row : m_rowJobs)
        anyTicked |= !row.name.isEmpty();
    if (!anyTicked)
        return;
    const QString folder = m_run->folder({QLatin1String(kCopyFolder)});
    for (const RowJob& row : m_rowJobs) {
        WaitIfPaused();
        if (IsStopRequested()) {
            m_stopped.store(true);
            break;
        }
        if (row.name.isEmpty())
            continue;
        emit Recover_ProcessDlgChange(row.name);
        if (copyFind(row.find, folder, row.name) == CopyResult::Stopped) {
            m_stopped.store(true);
            break;
        }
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
    return copyout::destinationOnPartition(dest, m_partition);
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
    m_run = std::make_unique<copyout::Run>(m_destination);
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
    if (m_run)
        copyout::tellOutcome(this, m_run->tally, m_destination);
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
