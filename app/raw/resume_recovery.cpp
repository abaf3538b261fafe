// Implementation notes: everything here runs on the GUI thread. A reopen
// classifies the file, loads it through the reader of its kind, and only
// then looks for the live partition; whatever was loaded is released again
// when the file cannot be read or its disk is not attached, so no window is
// ever handed a list without the partition it must read through. The page
// switch at the end deletes this page: nothing of it is touched after it.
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

namespace {

constexpr qint64 kMega = 1048576;
constexpr qint64 kKilo = 1024;

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

// What a reopen loaded and must give back when it goes no further.
void releaseLoaded(unsigned kind, NTFS_DEL_FILEINFO_t* ntfs)
{
    switch (kind) {
    case SCAN_RAW:
        Search_FileHeadRceoverMian_exit();
        break;
    case SCAN_NTFS:
        if (ntfs)
            NTFS_Free_File_Info(ntfs);
        GlobSaveDelInFo = nullptr;
        NTFS_Free_Glod_Exit();
        break;
    case SCAN_FAT:
        fat_exit();
        break;
    case SCAN_HFSP:
        hfsp_exit();
        break;
    default:
        break;
    }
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
    label->setText(text);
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
    m_saveDate->setGeometry(28, 273, 244, 20);
    m_saveDate->setFont(font);
    m_fileName = new QLabel(QStringLiteral("File Name:"), this);
    m_fileName->setGeometry(28, 253, 244, 20);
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
        // A long path shows whole when the pointer rests on it.
        row->setToolTip(0, path);
        const QFileInfo info(path);
        row->setText(1, sizeText(!path.isEmpty() && info.isFile() ? info.size() : 0));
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

void ResumeRecovery::OnitemClicked(QTreeWidgetItem* item, int)
{
    // The heading names no file: a click on it neither tells nor rewrites.
    if (!item || item == m_heading)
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
    for (_Device_List* node = m_partitions; node; node = node->next) {
        auto* part = static_cast<Partiton_Struct*>(node->record);
        if (!part || !part->device)
            continue;
        if (!save_cmp_disk(part->device, info->identity->text))
            continue;
        if (!save_cmp_partition(part, &info->partition))
            continue;
        // Another disk of the same model, or this one re-partitioned, may
        // have a partition at the same start: it is not the saved one.
        if (part->size != saved->size || part->type != saved->type)
            continue;
        return part;
    }
    return nullptr;
}

void ResumeRecovery::OnBtnRecovery()
{
    QTreeWidgetItem* row = m_list->currentItem();
    if (!row || row == m_heading || row->childCount() > 0) {
        tell(QStringLiteral("Please select the target path."));
        return;
    }
    const QString path = row->text(0);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        prune(path);
        tell(QStringLiteral("Sorry can't find the file path."));
        return;
    }
    const QByteArray bytes = path.toUtf8();
    unsigned kind = MARLOWEN_KIND_UNKNOWN;
    if (check_header_type(bytes.constData(), &kind) != 0)
        kind = MARLOWEN_KIND_UNKNOWN;

    disk_sequence_info identity{};
    Partiton_Struct savedPartition{};
    save_info descriptor{};
    descriptor.identity = &identity;
    descriptor.partition = &savedPartition;

    NTFS_DEL_FILEINFO_t* ntfs = nullptr;
    tagStLinkNode* fat = nullptr;
    hfsp_file_list_Journal* hfs = nullptr;
    int loaded = -1;
    int readKind = -1;
    Show_work_dlg page = SHOW_HOME;
    switch (kind) {
    case SCAN_RAW:
        loaded = read_scan_result_fileheader(0, bytes.constData(), &descriptor);
        readKind = SCAN_RAW;
        page = SHOW_RESUME_RAW;
        break;
    case SCAN_NTFS:
        loaded = read_scan_result_ntfs(nullptr, bytes.constData(), &readKind, &ntfs, &descriptor);
        page = SHOW_RESUME_NTFS;
        break;
    case SCAN_FAT:
        loaded = read_scan_result_fat(nullptr, bytes.constData(), &readKind, &fat, &descriptor);
        page = SHOW_RESUME_FAT;
        break;
    case SCAN_HFSP:
        loaded = read_scan_result_hfs_x(0, bytes.constData(), &readKind, &hfs, &descriptor);
        readKind = SCAN_HFSP;
        page = SHOW_RESUME_HFS;
        break;
    default:
        // Format scans and files of no known kind are not reopened here.
        return;
    }
    // The file changed between the two looks: what the reader gave is not of this kind.
    if (loaded == 0 && readKind != static_cast<int>(kind)) {
        loaded = -2;
        ntfs = nullptr;
    }
    if (loaded != 0) {
        releaseLoaded(kind, ntfs);
        tell(QStringLiteral("The saved scan cannot be read."));
        return;
    }
    Partiton_Struct* match = ScanInfoCompare(&descriptor);
    if (!match) {
        releaseLoaded(kind, ntfs);
        tell(QStringLiteral("The disk of this saved scan is not attached."));
        return;
    }
    auto* window = PageHost::of(this);
    if (!window) {
        releaseLoaded(kind, ntfs);
        return;
    }
    window->SetScanPartition(match);
    if (kind == SCAN_NTFS)
        window->SetScanDiskInfo(ntfs);
    else if (kind == SCAN_FAT)
        window->SetScanDiskFatInfo(fat);
    else if (kind == SCAN_HFSP)
        window->SetScanDiskHfsInfo(hfs);
    window->ShowWordDlg(page);  // deletes this page
}
