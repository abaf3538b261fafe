// Implementation notes: the device and partition lists are built here once
// per run, on the GUI thread, before any page or worker exists. A switch
// deletes the old page at once, so no two pages (and no two page workers)
// ever exist together; a page asks for another page as its handler's last
// step. A page number whose page is not part of this build builds nothing:
// the window then shows only its empty central widget.
#include "main_window.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include "Brisquet/Brisquet.h"
#include "Orvelle/Orvelle.h"
#include "Torbellin/Torbellin.h"

#include "data_util.h"
#include "details.h"
#include "disk_tree_dlg.h"
#include "home_widget.h"
#include "kx/platform_disks.h"
#include "itunes_device.h"
#include "lost_file_disk_dlg.h"
#include "lost_file_scan_dlg.h"
#include "partition_disk_page.h"
#include "partition_info_page.h"
#include "resume_recovery.h"
#include "scaning_dlg.h"
#include "ui_main_window.h"
#include "user_log.h"

namespace {

const char* const kProductTitle = "Kestrix";

// Disks named in KESTRIX_DISKS that could not be opened are told once per
// run, with their reasons: a silent drop would leave the user looking for them.
void tellRefusedDisks(QWidget* parent)
{
    static bool told = false;
    if (told)
        return;
    const std::vector<kx::platform::RefusedDisk> refused = kx::platform::refusedDiskSources();
    if (refused.empty())
        return;
    told = true;
    QStringList lines;
    for (const kx::platform::RefusedDisk& r : refused)
        lines << QStringLiteral("%1: %2").arg(r.path.empty() ? QStringLiteral("(empty entry)") : QString::fromStdString(r.path),
                                              QString::fromStdString(r.why));
    QMessageBox::warning(parent, QLatin1String(kProductTitle),
                         QStringLiteral("These disks could not be opened and are not listed:\n%1").arg(lines.join(QLatin1Char('\n'))));
}

}  // namespace

void CentreOnDesktop(QWidget* window)
{
    const QRect desktop = QApplication::desktop()->geometry();
    const QRect own = window->geometry();
    window->move((desktop.width() - own.width()) / 2, (desktop.height() - own.height()) / 2);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    CSingleUserLog::getInstance()->AddUserLog(LOG_APP_START, 0, nullptr, false);
    setWindowTitle(QLatin1String(kProductTitle));
    setWindowIcon(QIcon(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/logo.png")));
    FullDevStruct();
    FullPartitionBlock();
    ShowWordDlg(SHOW_HOME);
    QTimer::singleShot(0, this, [this] { tellRefusedDisks(this); });
}

MainWindow::~MainWindow()
{
    delete m_currentPage;
    m_currentPage = nullptr;
    FullDevStruct_exit();
    FullPartitionBlock_exit();
    delete ui;
}

QWidget* MainWindow::buildPage(Show_work_dlg page)
{
    switch (page) {
    case SHOW_HOME: {
        auto* home = new QHomeWidght(this);
        m_currentPage = home;
        return home;
    }
    case SHOW_LOST_DISK: {
        auto* disks = new LostFileDiskDlg(this);
        m_currentPage = disks;
        return disks;
    }
    case SHOW_LOST_SCAN: {
        auto* scan = new LostFileScanDlg(this);
        m_currentPage = scan;
        scan->SetScanType(m_fileType);
        scan->SetScanPartition(m_scanPartition);
        scan->start();
        return scan;
    }
    case SHOW_ITUNES_DEVICE: {
        auto* picker = new QiTunesDevice(this);
        m_currentPage = picker;
        return picker;
    }
    case SHOW_ITUNES_DETAILS: {
        auto* details = new QDetails(this);
        m_currentPage = details;
        details->SetDevice(&m_deviceInfo);
        return details;
    }
    case SHOW_RAW_DISK: {
        auto* disks = new QDiskTreeDlg(this);
        m_currentPage = disks;
        return disks;
    }
    case SHOW_RAW_SCAN: {
        auto* scan = new QScaningDlg(this);
        m_currentPage = scan;
        scan->SetScanType(m_fileType);
        scan->SetScanPartition(m_scanPartition);
        scan->start();
        return scan;
    }
    case SHOW_RESUME: {
        auto* list = new ResumeRecovery(this);
        m_currentPage = list;
        return list;
    }
    case SHOW_RESUME_RAW: {
        // The engine holds the reloaded finds; the window only shows them.
        auto* scan = new QScaningDlg(this);
        m_currentPage = scan;
        scan->SetScanPartition(m_scanPartition);
        scan->setReadmode(READ_MODE_SAVED);
        scan->CreateFileTree();
        scan->OnStopClicked();
        return scan;
    }
    case SHOW_RESUME_NTFS:
    case SHOW_RESUME_FAT:
    case SHOW_RESUME_HFS:
        return buildReopenedLostFile(page);
    case SHOW_PARTITION_DISK: {
        auto* disks = new PartitionRecoveyDisk(this);
        m_currentPage = disks;
        return disks;
    }
    case SHOW_PARTITION_INFO: {
        auto* search = new PartitionInfoDlg(this);
        m_currentPage = search;
        search->setPartitonstruct(m_searchDevice);
        search->setPartitionstructMode(m_searchMode);
        search->start();
        return search;
    }
    default:
        // The feature pages join this table as they are built.
        return nullptr;
    }
}

QWidget* MainWindow::buildReopenedLostFile(Show_work_dlg page)
{
    auto* scan = new LostFileScanDlg(this);
    m_currentPage = scan;
    // A reopened scan shows all it holds, whatever class an earlier scan of this run asked for.
    scan->SetScanType(SCAN_FILE_ALL);
    scan->SetScanPartition(m_scanPartition);
    // The window owns the reloaded list from here and releases it when it goes;
    // the reopen has already opened the library on the partition.
    if (page == SHOW_RESUME_NTFS) {
        NTFS_DEL_FILEINFO_t* list = m_savedNtfs;
        m_savedNtfs = nullptr;
        scan->setNtfs(list);
        scan->setReadMode(READ_MODE_SAVED);
        scan->CreateNtfsFileTree(list);
    } else if (page == SHOW_RESUME_FAT) {
        tagStLinkNode* list = m_savedFat;
        m_savedFat = nullptr;
        scan->setFat(list);
        scan->setReadMode(READ_MODE_SAVED);
        scan->CreateFatFileTree(list);
    } else {
        hfsp_file_list_Journal* list = m_savedHfs;
        m_savedHfs = nullptr;
        scan->setHfs(list);
        scan->setReadMode(READ_MODE_SAVED);
        scan->CreatHfsFileTree(list);
    }
    scan->OnStopClicked();
    return scan;
}

int MainWindow::ShowWordDlg(Show_work_dlg page)
{
    if (m_currentPage) {
        QWidget* old = m_currentPage;
        m_currentPage = nullptr;
        delete old;
    }
    buildPage(page);
    if (!m_currentPage)
        return 0;
    m_currentPage->move(0, 0);
    m_currentPage->show();
    return 1;
}

void MainWindow::SetScanPartition(Partiton_Struct* partition)
{
    m_scanPartition = partition;
}

void MainWindow::SetScanFileType(tagScanFileType type)
{
    m_fileType = type;
}

void MainWindow::SetScanDiskInfo(NTFS_DEL_FILEINFO_t* list)
{
    m_savedNtfs = list;
}

void MainWindow::SetScanDiskFatInfo(tagStLinkNode* list)
{
    m_savedFat = list;
}

void MainWindow::SetScanDiskHfsInfo(hfsp_file_list_Journal* list)
{
    m_savedHfs = list;
}

void MainWindow::getScanPartitoninfo(Physics_Device_Struct* device)
{
    m_searchDevice = device;
}

void MainWindow::getScanPartitoninfoMode(int mode)
{
    m_searchMode = mode;
}

void MainWindow::SetDeviceInfo(QDeviceInfo info)
{
    m_deviceInfo = info;
}
