// Implementation notes: Recover snapshots what to copy (folder, record and
// name per file, and the tick clears in their order) on the GUI thread; the
// worker only walks that list, copies through the copy-out kit with the
// found-file facade's reader for the partition's type, and posts each tick
// clear back to the GUI thread, where they run in order. The kit sanitises
// names, never overwrites, counts failures with their reasons and refuses a
// destination on the scanned partition itself.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>


#include <Brisquet/Brisquet.h>
#include <Halvric/Halvric.h>
#include <Orvelle/Orvelle.h>
#include <Torbellin/Torbellin.h>

#include "copy_out.h"
#include "data_util.h"
#include "kx/found_files.h"
#include "fliter_dlg.h"
#include "lost_file_records.h"
#include "lost_file_scan_dlg.h"
#include "page_host.h"
#include "message_dialogs.h"
#include "progress_dialog.h"
#include "thumb_viewer.h"

using lostfile::Fs;

namespace {

const char* const kTableFolder = "Kestrix";

// "a" before a leading dot keeps the file visible.
QString visibleName(const QString& name)
{
    return name.startsWith(QLatin1Char('.')) ? QStringLiteral("a") + name : name;
}

}  // namespace

// ---- one file ----

bool LostFileScanDlg::removeFolderContent(const QString& path)
{
    return copyout::emptyFolder(path);
}

QString LostFileScanDlg::previewFolder()
{
    const QString folder = copyout::previewFolder();
    removeFolderContent(folder);
    return folder;
}

bool LostFileScanDlg::copyRecordTo(void* record, const QString& path)
{
    // Previews and thumbnails copy on the GUI thread: finds over the cap are not read.
    const kx::found::RecordReader reader = kx::found::readerForRecord(m_partition, record);
    if (!reader.read || reader.size >= copyout::kPreviewLimit)
        return false;
    return copyout::copyToPath(path, reader.size, reader.blockSize, reader.read);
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
    auto addFiles = [&](const QList<void*>& records, const QStringList& folder) {
        for (void* r : records) {
            CopyStep s(CopyStep::File);
            s.record = r;
            s.folder = folder;
            s.name = visibleName(lostfile::recordName(fs, r));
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
            addFiles(recordsOf(*it), {(*it)->text(0)});
            untick(*it);
        }
    } else if (QTreeWidgetItem* root = m_classTree->topLevelItem(0)) {
        for (int c = 0; c < root->childCount(); ++c) {
            QTreeWidgetItem* classNode = root->child(c);
            for (int e = 0; e < classNode->childCount(); ++e) {
                QTreeWidgetItem* ext = classNode->child(e);
                if (ext->checkState(0) != Qt::Checked)
                    continue;
                addFiles(recordsOf(ext), {root->text(0), classNode->text(0), ext->text(0)});
                untick(ext);
            }
            untick(classNode);
        }
        untick(root);
    }
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QTableWidgetItem* cell = m_table->item(r, 0);
        if (cell && cell->checkState() == Qt::Checked) {
            CopyStep s(CopyStep::File);
            s.record = cell->data(Qt::UserRole).value<void*>();
            s.folder = QStringList{QLatin1String(kTableFolder)};
            s.name = visibleName(cell->text());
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
    bool stopped = false;
    const copyout::Control control{[this] { WaitIfPaused(); }, [this] { return IsStopRequested(); }};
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
        // Ticked in the tree and the table: written once.
        if (stopped || !m_run->firstTime(step.record))
            continue;
        emit Recovery_progressDlgChange(step.name);
        const kx::found::RecordReader reader = kx::found::readerForRecord(m_partition, step.record);
        if (m_run->copy(m_run->folder(step.folder), step.name, reader, control) == copyout::Outcome::Stopped)
            stopped = true;
    }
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
    while (copyout::destinationOnPartition(destination, m_partition)) {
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
    m_run = std::make_unique<copyout::Run>(m_destination);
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
    if (m_run)
        copyout::tellOutcome(this, m_run->tally, m_destination);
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
    if (m_saveState == -1 && !lostfile::canSave(lostfile::fsOfTypeName(m_typeName))) {
        // No saved form: saving is not offered; leaving is asked, and why the results go.
        QMessageDlg ask(this);
        ask.SetNoteText(QStringLiteral("Leave the results? Scans of ext2 and ext3 volumes cannot be saved."));
        ask.MsgSetBtn(MSG_BTN_BACK);
        if (ask.exec() != QMessageDlg::ResultConfirm)
            return;
    } else if (m_saveState == -1) {
        delete m_savePrompt;
        m_savePrompt = new savedlg(this);
        const int answer = m_savePrompt->exec();
        if (answer == savedlg::ResultCancel)
            return;
        if (answer == savedlg::ResultYes) {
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
