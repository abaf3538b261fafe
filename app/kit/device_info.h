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
    // Manifest.plist; true when the folder holds a readable backup. When it
    // does not, GetRefusal tells why (empty when the folder has no Info.plist).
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
    // Why the folder's description could not be taken, or empty.
    std::string GetRefusal() const { return refusal; }
    bool IsRefused() const { return !refusal.empty(); }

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
    std::string refusal;
};

// The truth value of a property-list node in whatever form it comes: a
// boolean, a number (non-zero), or a text read as Foundation reads one
// ("YES", "true", "1" are true; "NO", "false", "0" false). False when the
// node is none of these.
bool PlistTruthValue(void* node, bool& value);
