#pragma once
// What a page may ask of the window that shows it: the next page, and the
// scan context parked from one page for the next. Pages know only this
// interface, never the main window, so no page and the window include each
// other.
#include <QWidget>

#include "device_info.h"
#include "scan_types.h"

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

class PageHost {
public:
    virtual ~PageHost() = default;

    virtual int ShowWordDlg(Show_work_dlg page) = 0;
    virtual void SetScanPartition(Partiton_Struct* partition) = 0;
    virtual void SetScanFileType(tagScanFileType type) = 0;
    virtual void SetScanDiskInfo(NTFS_DEL_FILEINFO_t* list) = 0;
    virtual void SetScanDiskFatInfo(tagStLinkNode* list) = 0;
    virtual void SetScanDiskHfsInfo(hfsp_file_list_Journal* list) = 0;
    virtual void getScanPartitoninfo(Physics_Device_Struct* device) = 0;
    virtual void getScanPartitoninfoMode(int mode) = 0;
    virtual void SetDeviceInfo(QDeviceInfo info) = 0;

    // The host showing a page: its nearest ancestor that is one, or null
    // (a page built on its own, as some tests do).
    static PageHost* of(const QWidget* page);
};
