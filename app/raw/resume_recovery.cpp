// Implementation notes: everything here runs on the GUI thread. A reopen goes
// through the found-file library's one routine (read by kind, bounded,
// matched, library opened); on a refusal nothing stays loaded, so no window
// is ever handed a list without the partition it must read through. Each
// entry shows below it the disk and volume its head names. The page switch
// at the end deletes this page: nothing of it is touched after it.
#include "resume_recovery.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QTreeWidget>

#include "data_util.h"
#include "page_host.h"
#include "saved_scan_index.h"

#include "Brisquet/Brisquet.h"
#include "Marlowen/Marlowen.h"
#include "Orvelle/Orvelle.h"
#include "Pavrel/Pavrel.h"
#include "Torbellin/Torbellin.h"
#include "kx/found_reopen.h"

#include <cstring>

namespace {

constexpr qint64 kMega = 1048576;
constexpr qint64 kKilo = 1024;

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

// "FAT32, 16 MB at 1 MB" style: the volume a saved scan belongs to.
QString volumeText(const kx::found::SavedHead& head)
{
    const Partiton_Struct& p = head.partition;
    const QString fs = QString::fromUtf8(p.fs_name, static_cast<int>(strnlen(p.fs_name, sizeof p.fs_name)));
    QString text = QStringLiteral("%1, %2 at %3")
                       .arg(fs.isEmpty() ? QStringLiteral("NTFS") : fs,
                            ResumeRecovery::sizeText(static_cast<qint64>(p.size)),
                            ResumeRecovery::sizeText(static_cast<qint64>(p.start)));
    if (!head.volume.empty())
        text += QStringLiteral(", ") + QString::fromStdString(head.volume);
    return text;
}

// Sets a label's text at 12 points, or smaller when that would be clipped.
void setFittedText(QLabel* label, const QString& text)
{
    QFont font = label->font();
    int points = 12;
    font.setPointSize(points);
    while (points > 7 && QFontMetrics(font).horizontalAdvance(text) > label->width()) {
        font.setPointSize(--points);
    }
    label->setFont(font);
    SetFittedText(label, text);  // still too long at the smallest size: elided, whole in the tip
}

}  // namespace

ResumeRecovery::ResumeRecovery(QWidget* parent) : QImageWidget(parent)
{
    SetImageBackgroud(res("/image/bg_resume.png"));
    setWindowTitle(QStringLiteral("Kestrix"));
    setWindowIcon(QIcon(res("/image/logo.png")));
    InitButton();
    InitTable();
    InitConnect();
    m_partitions = GlobPointerPartiton;
}

ResumeRecovery::~ResumeRecovery()
{
    delete m_btnHome;
    delete m_btnScan;
    delete m_list;
    delete m_saveDate;
    delete m_fileName;
}

QString ResumeRecovery::sizeText(qint64 size)
{
    if (size > kMega)
        return QStringLiteral("%1MB").arg(size / kMega);
    if (size >= kKilo)
        return QStringLiteral("%1K").arg(size / kKilo);
    return QStringLiteral("%1Byte").arg(size < 0 ? 0 : size);
}

void ResumeRecovery::InitButton()
{
    m_btnHome = new QImageButton(this);
    m_btnHome->setBtnImage(res("/image/button_home.png"));
    m_btnHome->move(18, 439);
    m_btnScan = new QImageButton(this);
    m_btnScan->setBtnImage(res("/image/button_scan.png"));
    m_btnScan->move(670, 439);
    QFont font;
    font.setPointSize(12);
    m_saveDate = new QLabel(QStringLiteral("Save Date:"), this);
    m_saveDate->setGeometry(28, 273, 244, 22);
    m_saveDate->setFont(font);
    m_fileName = new QLabel(QStringLiteral("File Name:"), this);
    m_fileName->setGeometry(28, 251, 244, 22);
    m_fileName->setFont(font);
}

void ResumeRecovery::InitTable()
{
    m_list = new QTreeWidget(this);
    m_list->setGeometry(277, 55, 513, 372);  // inside the page's 800 px
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(QStringLiteral(
        "QTreeWidget::item{height:30px}QTreeWidget{selection-background-color:rgb(139,167,201)}"));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("Scanned information"), QStringLiteral("Size")});
    m_list->setColumnWidth(0, 420);
    // The folder and the file name matter most: a long path loses its middle.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_heading = new QTreeWidgetItem(m_list);
    m_heading->setText(0, QStringLiteral("Saved scan information"));
    m_paths = SavedScanIndex::read();
    const QIcon icon(res("/image/save_file_icon.png"));
    for (const QString& path : m_paths) {
        auto* row = new QTreeWidgetItem(m_heading);
        row->setText(0, path);
        row->setIcon(0, icon);
        const QFileInfo info(path);
        row->setText(1, sizeText(!path.isEmpty() && info.isFile() ? info.size() : 0));
        // The disk and volume the scan belongs to tell two saved scans apart.
        kx::found::SavedHead head;
        QString tip = path;
        if (kx::found::readSavedHead(path.toStdString(), head)) {
            const QString disk = head.disk.empty() ? QStringLiteral("(disk without a name)")
                                                   : QString::fromStdString(head.disk);
            auto* detail = new QTreeWidgetItem(row);
            detail->setText(0, disk + QStringLiteral(" | ") + volumeText(head));
            detail->setToolTip(0, detail->text(0));
            // The line takes the size column's room too: it is not cut short.
            detail->setFirstColumnSpanned(true);
            detail->setFlags(detail->flags() & ~Qt::ItemIsSelectable);
            tip += QStringLiteral("\n") + detail->text(0);
        }
        // A long path shows whole when the pointer rests on it.
        row->setToolTip(0, tip);
    }
    m_list->expandAll();
}

void ResumeRecovery::InitConnect()
{
    connect(m_btnHome, SIGNAL(clicked()), this, SLOT(OnBtnHome()));
    connect(m_btnScan, SIGNAL(clicked()), this, SLOT(OnBtnRecovery()));
    connect(m_list, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this, SLOT(OnitemClicked(QTreeWidgetItem*, int)));
    // Queued: the reopen deletes this page, which must not happen inside the mouse event.
    connect(m_list, SIGNAL(doubleClicked(QModelIndex)), this, SLOT(OnBtnRecovery()), Qt::QueuedConnection);
}

void ResumeRecovery::OnBtnHome()
{
    if (auto* window = PageHost::of(this))
        window->ShowWordDlg(SHOW_HOME);
}

void ResumeRecovery::tell(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Kestrix"), text, QMessageBox::NoButton, nullptr);
    box.setIconPixmap(QPixmap(res("/image/message_warn.png")));
    box.exec();
}

void ResumeRecovery::prune(const QString& path)
{
    const int at = m_paths.indexOf(path);
    if (at >= 0)
        m_paths.removeAt(at);
    // A failed rewrite leaves the index as it was; the row goes all the same.
    SavedScanIndex::rewrite(m_paths);
}

QTreeWidgetItem* ResumeRecovery::entryOf(QTreeWidgetItem* item) const
{
    // An entry's disk and volume line stands for the entry.
    if (item && item->parent() && item->parent() != m_heading)
        item = item->parent();
    return item && item != m_heading && item->parent() == m_heading ? item : nullptr;
}

void ResumeRecovery::OnitemClicked(QTreeWidgetItem* item, int)
{
    // The heading names no file: a click on it neither tells nor rewrites.
    item = entryOf(item);
    if (!item)
        return;
    const QString path = item->text(0);
    const QFileInfo info(path);
    if (!path.isEmpty() && info.isFile()) {
        setFittedText(m_fileName, QStringLiteral("File Name: ") + info.fileName());
        QDateTime made = info.birthTime();
        if (!made.isValid())
            made = info.lastModified();
        setFittedText(m_saveDate,
                      QStringLiteral("Save Date: ") + made.toString(QStringLiteral("yyyy-MM-dd, HH:mm:ss")));
        return;
    }
    prune(path);
    tell(QStringLiteral("Sorry, the saved files does not exist."));
    delete item;
}

Partiton_Struct* ResumeRecovery::ScanInfoCompare(save_info* info)
{
    if (!info || !info->identity || !info->partition)
        return nullptr;
    const Partiton_Struct* saved = info->partition;
    uint8_t identity[DISK_IDENTITY_SIZE];
    std::memcpy(identity, info->identity->text, sizeof identity);
    return kx::found::matchSavedPartition(m_partitions, identity, *saved);
}

void ResumeRecovery::OnBtnRecovery()
{
    QTreeWidgetItem* row = entryOf(m_list->currentItem());
    if (!row) {
        tell(QStringLiteral("Please select the target path."));
        return;
    }
    const QString path = row->text(0);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        prune(path);
        tell(QStringLiteral("Sorry can't find the file path."));
        return;
    }
    kx::found::Reopened scan;
    const kx::found::ReopenResult result = kx::found::reopenSaved(path.toStdString(), m_partitions, scan);
    // Format scans and files of no known kind are not reopened here.
    if (result == kx::found::ReopenResult::NotSaved)
        return;
    if (result != kx::found::ReopenResult::Reopened) {
        tell(QString::fromUtf8(kx::found::reopenText(result)));
        return;
    }
    auto* window = PageHost::of(this);
    if (!window) {
        kx::found::releaseReopened(scan);
        return;
    }
    if (scan.refused)
        tell(QStringLiteral("%1 saved records lie outside the volume and were left out.").arg(scan.refused));
    window->SetScanPartition(scan.part);
    Show_work_dlg page = SHOW_RESUME_RAW;
    if (scan.kind == SCAN_NTFS) {
        window->SetScanDiskInfo(scan.ntfs);
        page = SHOW_RESUME_NTFS;
    } else if (scan.kind == SCAN_FAT) {
        window->SetScanDiskFatInfo(scan.fat);
        page = SHOW_RESUME_FAT;
    } else if (scan.kind == SCAN_HFSP) {
        window->SetScanDiskHfsInfo(scan.hfs);
        page = SHOW_RESUME_HFS;
    }
    window->ShowWordDlg(page);  // deletes this page; the window opened on it owns the lists
}
