#pragma once
// Finds every iTunes backup folder below a root folder and keeps one
// description per backup, in folder name order.
#include <list>

#include "device_info.h"

// The twelve categories in tree order: icon path, then label (the details
// page's tree and the driver's category names).
extern const char* const g_Genres[12][2];

// Told for a backup that holds only the newer file index (Manifest.db).
extern const char kNewerBackupLayout[];

class QDeviceMgr {
public:
    QDeviceMgr() = default;
    virtual ~QDeviceMgr();

    // Appends the backups found below `root` that are not listed yet, those
    // refused with their reason (QDeviceInfo::IsRefused) among them.
    bool Search(const char* root);
    int GetDeviceCount() const;
    // Entry `index` counted from 0; a negative index gives the first entry,
    // one at or past the end gives null.
    QDeviceInfo* GetDevice(int index);

private:
    std::list<QDeviceInfo> m_devices;
};
