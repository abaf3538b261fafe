#pragma once
// The one top-level window: shows one page at a time, switches pages only
// through ShowWordDlg, and parks what one page hands to the next.
#include <QMainWindow>

#include "device_info.h"
#include "scan_types.h"

namespace Ui {
class MainWindow;
}

enum Show_work_dlg {
    SHOW_HOME = 0,
    SHOW_RAW_DISK = 1,
    SHOW_RAW_SCAN = 2,
    SHOW_PARTITION_DISK = 3,
    SHOW_PARTITION_INFO = 5,
    SHOW_LOST_DISK = 6,
    SHOW_LOST_SCAN = 7,
    SHOW_ITUNES_DEVICE = 9,
    SHOW_ITUNES_DETAILS = 10,
    SHOW_RESUME = 11,
    SHOW_RESUME_RAW = 12,
    SHOW_RESUME_NTFS = 13,
    SHOW_RESUME_FAT = 14,
    SHOW_RESUME_HFS = 15
};

// Moves a window to the middle of the desktop (integer halves of the spare room).
void CentreOnDesktop(QWidget* window);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    int ShowWordDlg(Show_work_dlg page);
    QWidget* currentPage() const { return m_currentPage; }

    void SetScanPartition(Partiton_Struct* partition);
    void SetScanFileType(tagScanFileType type);
    void SetScanDiskInfo(NTFS_DEL_FILEINFO_t* list);
    void SetScanDiskFatInfo(tagStLinkNode* list);
    void SetScanDiskHfsInfo(hfsp_file_list_Journal* list);
    void getScanPartitoninfo(Physics_Device_Struct* device);
    void getScanPartitoninfoMode(int mode);
    void SetDeviceInfo(QDeviceInfo info);

private:
    QWidget* buildPage(Show_work_dlg page);
    QWidget* buildReopenedLostFile(Show_work_dlg page);

    Ui::MainWindow* ui;
    QWidget* m_currentPage = nullptr;
    Partiton_Struct* m_scanPartition = nullptr;
    tagScanFileType m_fileType = SCAN_FILE_ALL;
    NTFS_DEL_FILEINFO_t* m_savedNtfs = nullptr;
    tagStLinkNode* m_savedFat = nullptr;
    hfsp_file_list_Journal* m_savedHfs = nullptr;
    QDeviceInfo m_deviceInfo;
    Physics_Device_Struct* m_searchDevice = nullptr;
    int m_searchMode = 0;
};
