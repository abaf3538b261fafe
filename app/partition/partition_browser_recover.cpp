// Implementation notes: Recover runs on the GUI thread: it checks that
// something is ticked, asks for the destination, refuses one on the disk
// that holds the partition (a write there can land on the blocks being
// recovered), and runs the worker behind the modal copy progress dialog.
// The worker's end arrives through the blocking Close_ProgressBar hand-off,
// which tells failed copies before it offers to open the destination.
// Previews are copied into the copy-out kit's folder private to this
// process, emptied before each copy; finds over its size cap are not
// previewed (the copy runs on the GUI thread).
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "copy_out.h"
#include "data_util.h"
#include "kx/found_files.h"
#include "kx/output_names.h"
#include "message_dialogs.h"
#include "partition_browser.h"
#include "partition_texts.h"
#include "partition_types.h"
#include "preview_widgets.h"
#include "progress_dialog.h"

namespace {

const char* const kTitle = "Kestrix";

bool anyFolderTicked(QTreeWidget* tree)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked)
            return true;
    return false;
}

void oneButtonMessage(QWidget* parent, const QString& text)
{
    auto* dlg = new QMessageDlg(parent);
    dlg->SetNoteText(text);
    dlg->MsgSetBtn(MSG_BTN_OK);
    dlg->setHIDE();
    dlg->exec();
    delete dlg;
}

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

}  // namespace

QString PartitionRecoveryPage::PreviewFolder()
{
    return copyout::previewFolder();
}

void PartitionRecoveryPage::OnBtnRecovery()
{
    if (!anyFolderTicked(m_tree) && GetTableWidgetItemFileCount() == 0) {
        QMessageBox box(nullptr);
        box.setWindowTitle(QLatin1String(kTitle));
        box.setText(QStringLiteral("Please select the file you want to recovery first."));
        box.setIconPixmap(QPixmap(res("/image/message_warn.png")));
        box.exec();
        return;
    }
    m_destination.clear();
    m_destination = QFileDialog::getSaveFileName(this, QStringLiteral("save as"), QStringLiteral("/Kestrix"));
    if (m_destination.isEmpty())
        return;
    if (copyout::destinationOnPartition(m_destination, m_partition)) {
        SourceAndVolume notice(this);
        notice.exec();
        m_destination.clear();
        return;
    }
    delete m_progressDlg;
    m_progressDlg = new QProgressBarDlg(this);
    m_run = std::make_unique<copyout::Run>(m_destination);
    if (!start()) {
        oneButtonMessage(this, QStringLiteral("The recovery could not be started."));
        return;
    }
    m_progressDlg->setRecoveryThread(this);
    m_progressDlg->exec();
}

void PartitionRecoveryPage::showCopyProgress(const QString& name)
{
    if (!m_progressDlg)
        return;
    m_progressDlg->SetExport(0);
    m_progressDlg->SetfileName(name);
}

void PartitionRecoveryPage::On_Close_ProgressBar()
{
    if (m_progressDlg && m_progressDlg->isVisible())
        m_progressDlg->done(0);
    if (m_closing)
        return;
    if (m_run)
        copyout::tellOutcome(this, m_run->tally, m_destination);
}

void PartitionRecoveryPage::OnTableWidgetItemPageUpOrPageDown()
{
    if (m_table)
        previewRow(m_table->currentRow());
}

void PartitionRecoveryPage::OnitemClicked(QTableWidgetItem* item)
{
    if (m_table)
        previewRow(item && item->tableWidget() ? item->row() : -1);
}

void PartitionRecoveryPage::previewRow(int row)
{
    if (!m_table || !m_preview)
        return;
    if (row >= 0) {
        // Selecting the row again changes nothing, so this does not recurse.
        QSignalBlocker block(m_table);
        m_table->selectRow(row);
    }
    m_table->setFocus(Qt::MouseFocusReason);
    QTableWidgetItem* cell = row >= 0 ? m_table->item(row, 0) : nullptr;
    QString name = cell ? cell->text() : QString();
    if (name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('a'));
    if (name.isEmpty() || !QDataUtilXXXXX::IsPhoto(FileTypeText(name))) {
        m_preview->SetImage(res("/image/nopreview.png"));
        return;
    }
    const QString folder = copyout::previewFolder(true);
    void* record = cell->data(Qt::UserRole).value<void*>();
    const kx::found::RecordReader reader = kx::found::readerForRecord(m_partition, record);
    // Previews copy on the GUI thread: a find over the cap is not read here.
    if (folder.isEmpty() || reader.size >= copyout::kPreviewLimit) {
        m_preview->SetImage(res(folder.isEmpty() ? "/image/FileCorrupt.png" : "/image/nopreview.png"));
        return;
    }
    const QString path = folder + QLatin1Char('/') + QString::fromStdString(kx::fitComponent(name.toStdString()));
    const bool copied = copyout::copyToPath(path, reader.size, reader.blockSize, reader.read);
    m_preview->SetImage(copied && QIVorsalinUtil::isImage(path) ? path : res("/image/FileCorrupt.png"));
}
