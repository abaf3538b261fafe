#pragma once
// Finds every iTunes backup folder below a root folder and keeps one
// description per backup, in folder name order.
#include <list>

#include "device_info.h"

class QDeviceMgr {
public:
    QDeviceMgr() = default;
    virtual ~QDeviceMgr();

    // Appends the backups found below `root` that are not listed yet.
    bool Search(const char* root);
    int GetDeviceCount() const;
    // Entry `index` counted from 0; a negative index gives the first entry,
    // one at or past the end gives null.
    QDeviceInfo* GetDevice(int index);

private:
    std::list<QDeviceInfo> m_devices;
};
