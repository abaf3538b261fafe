#pragma once
// Description of one iTunes backup, carried by value from the picker through
// the main window to the details page. Texts are UTF-8 byte strings.
#include <string>

class QDeviceInfo {
public:
    QDeviceInfo();
    QDeviceInfo(const QDeviceInfo&) = default;
    QDeviceInfo& operator=(const QDeviceInfo&) = default;
    virtual ~QDeviceInfo();

    std::string backupPath;
    std::string buildVersion;
    std::string deviceName;
    std::string displayName;
    std::string lastBackupDate;
    std::string phoneNumber;
    std::string productType;
    std::string productVersion;
    std::string serialNumber;
    std::string targetType;
    bool locked;
};
