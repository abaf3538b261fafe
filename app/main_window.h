#pragma once
// The one top-level window: shows one page at a time, switches pages only
// through ShowWordDlg, and parks what one page hands to the next.
#include <QMainWindow>

#include "page_host.h"

namespace Ui {
class MainWindow;
}

// Moves a window to the middle of the desktop (integer halves of the spare room).
void CentreOnDesktop(QWidget* window);

class MainWindow : public QMainWindow, public PageHost {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    int ShowWordDlg(Show_work_dlg page) override;
    QWidget* currentPage() const { return m_currentPage; }

    void SetScanPartition(Partiton_Struct* partition) override;
    void SetScanFileType(tagScanFileType type) override;
    void SetScanDiskInfo(NTFS_DEL_FILEINFO_t* list) override;
    void SetScanDiskFatInfo(tagStLinkNode* list) override;
    void SetScanDiskHfsInfo(hfsp_file_list_Journal* list) override;
    void getScanPartitoninfo(Physics_Device_Struct* device) override;
    void getScanPartitoninfoMode(int mode) override;
    void SetDeviceInfo(QDeviceInfo info) override;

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
