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

    // Fills the description from a backup folder's Info.plist and
    // Manifest.plist; true when the folder holds a readable backup.
    virtual bool Parse(const char* folder);
    void Reset();
    // All ten texts equal byte for byte (the locked flag is not compared).
    bool Equal(const QDeviceInfo* other) const;

    std::string GetPath() const { return backupPath; }
    std::string GetVersion() const { return buildVersion; }
    std::string GetName() const { return deviceName; }
    std::string GetDisplay() const { return displayName; }
    std::string GetDate() const { return lastBackupDate; }
    std::string GetPhone() const { return phoneNumber; }
    std::string GetProductType() const { return productType; }
    std::string GetProductVersion() const { return productVersion; }
    std::string GetSerial() const { return serialNumber; }
    std::string GetTarget() const { return targetType; }
    bool IsLocked() const { return locked; }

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
