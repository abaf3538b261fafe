#pragma once
// Linux stand-ins for the disk services the device layer asks for.
//
// Device number N: the N-th path of KESTRIX_DISKS (colon-separated image files
// or block devices) when that setting is present, else the N-th whole disk of
// /sys/block sorted by name. Number 16 is reserved: the 17th entry gets 17.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::platform {

constexpr unsigned kReservedDeviceNumber = 16;
constexpr unsigned kMaxDeviceNumber = 19;

// The ordered source list (KESTRIX_DISKS or the machine's whole disks).
std::vector<std::string> diskSources();
// Why a path cannot serve as a disk: the system's text when it does not open,
// or that it is a folder, neither an image nor a block device, or empty.
// Empty when it can.
std::string diskRefusal(const std::string& path);
// Each KESTRIX_DISKS entry that cannot serve as a disk, with its reason (an
// empty entry included); nothing when the setting is absent.
struct RefusedDisk {
    std::string path;
    std::string why;
};
std::vector<RefusedDisk> refusedDiskSources();
// Whole disks of /sys/block (names sd*, nvme*n*, vd*, xvd*, mmcblk*, hd*), sorted.
std::vector<std::string> wholeDiskNames(const std::string& sysBlockDir = "/sys/block");
// Path of device number n, empty when there is none (always empty for 16).
std::string devicePath(unsigned n);
// Same as devicePath: Linux has no raw twin of a disk.
std::string rawDevicePath(unsigned n);

// Sector size and sector count of a block device; nothing for other files.
bool blockSectorSize(int fd, uint32_t& out);
bool blockByteSize(int fd, uint64_t& out);

// Vendor and model text from sysfs for a block device path; both empty for
// image files and unknown devices.
struct VendorModel {
    std::string vendor;
    std::string model;
    bool hasVendor = false;
    bool hasModel = false;
};
VendorModel vendorModel(const std::string& path, const std::string& sysClassBlockDir = "/sys/class/block");

// "vendor model" as the device layer builds it: vendor and one blank when the
// vendor exists, then the model; cut to maxLen bytes.
std::string identityText(const VendorModel& vm, size_t maxLen);

}  // namespace kx::platform
