// Implementation notes: Recover runs on the GUI thread: it checks that
// something is ticked, asks for the destination, refuses one on the disk
// that holds the partition, and runs the worker while a modal wait keeps
// clicks away from the tree and the table. The worker's end arrives through
// the blocking Close_ProgressBar hand-off, which tells failed copies before
// it offers to open the destination.
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>

#include "copy_target.h"
#include "data_util.h"
#include "message_dialogs.h"
#include "partition_browser.h"
#include "partition_types.h"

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

}  // namespace

void PartitionRecoveryPage::OnBtnRecovery()
{
    if (!anyFolderTicked(m_tree) && GetTableWidgetItemFileCount() == 0) {
        QMessageBox box(nullptr);
        box.setWindowTitle(QLatin1String(kTitle));
        box.setText(QStringLiteral("Please select the file you want to recovery first."));
        box.setIconPixmap(QPixmap(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/message_warn.png")));
        box.exec();
        return;
    }
    m_destination.clear();
    m_destination = QFileDialog::getSaveFileName(this, QStringLiteral("save as"), QStringLiteral("/Kestrix"));
    if (m_destination.isEmpty())
        return;
    if (m_partition && DestinationOnDisk(m_destination, m_partition->device)) {
        SourceAndVolume notice(this);
        notice.exec();
        m_destination.clear();
        return;
    }
    m_copyLoop = new QEventLoop(this);
    start();
    m_copyLoop->exec();
    delete m_copyLoop;
    m_copyLoop = nullptr;
}

void PartitionRecoveryPage::showCopyProgress(const QString& name)
{
    m_lastCopyName = name;
}

void PartitionRecoveryPage::On_Close_ProgressBar()
{
    if (m_copyLoop)
        m_copyLoop->quit();
    if (m_failedCopies > 0)
        oneButtonMessage(this, QStringLiteral("%1 file(s) could not be recovered completely.").arg(m_failedCopies));
    m_notice = new OpenFilePathDlg(this);
    if (m_notice->exec() == QDialog::Accepted)
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_destination));
}
