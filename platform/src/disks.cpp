// Implementation notes: sysfs gives the whole disks and their vendor/model;
// the block ioctls give the sector size and byte size. An image file has no
// sysfs entry and therefore an empty identity, as on the original platform.
#include "kx/platform_disks.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kx::platform {
namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Boot and rpmb areas of an mmcblk device are rejected as they are not the main disk. For nvme the
// search starts at index 4, past the leading 'n': nvme0n1 is a disk, while nvme0 is only the
// controller.
bool isWholeDiskName(const std::string& n)
{
    if (startsWith(n, "mmcblk"))
        return n.find("boot") == std::string::npos && n.find("rpmb") == std::string::npos;
    if (startsWith(n, "nvme"))
        return n.find('n', 4) != std::string::npos;
    return startsWith(n, "sd") || startsWith(n, "vd") || startsWith(n, "xvd") || startsWith(n, "hd");
}

// Once a non-blank character is found, the search from the end must find one too, so the length
// cannot underflow. "ATA  \n" becomes "ATA".
std::string trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Keeps at most 256 bytes, cut before trimming. An empty or blank file still returns true, so
// callers test the text as well.
bool readSmallFile(const std::string& path, std::string& out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = trim(ss.str().substr(0, 256));
    return true;
}

}  // namespace

// A folder that cannot be opened gives an empty list. readdir has no fixed order, so sorting is
// what makes device numbers repeatable; it goes by bytes, putting sdaa before sdb.
std::vector<std::string> wholeDiskNames(const std::string& sysBlockDir)
{
    std::vector<std::string> names;
    DIR* d = opendir(sysBlockDir.c_str());
    if (!d)
        return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && isWholeDiskName(n))
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Once the setting exists, even empty, the machine's own disks are not consulted. Empty entries
// take no number: in "/a::/b", /b has index 1.
std::vector<std::string> diskSources()
{
    std::vector<std::string> out;
    if (const char* env = std::getenv("KESTRIX_DISKS")) {
        std::stringstream ss(env);
        std::string item;
        while (std::getline(ss, item, ':'))
            if (!item.empty())
                out.push_back(item);
        return out;
    }
    for (const std::string& n : wholeDiskNames())
        out.push_back("/dev/" + n);
    return out;
}

std::string diskRefusal(const std::string& path)
{
    // Non-blocking, so a FIFO with no writer is looked at instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        // The text is taken before close, which may overwrite errno.
        const std::string why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return why;
    }
    ::close(fd);
    // Opening a folder read-only succeeds, so it has to be caught by its mode.
    if (S_ISDIR(st.st_mode))
        return "it is a folder";
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return "not a disk image or block device";
    // Only regular files are tested for size, because st_size does not give a block device's
    // capacity.
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        return "it is empty";
    return {};
}

// Splits the setting itself instead of calling diskSources, which drops the empty entries that are
// to be reported here.
std::vector<RefusedDisk> refusedDiskSources()
{
    std::vector<RefusedDisk> out;
    const char* env = std::getenv("KESTRIX_DISKS");
    if (!env)
        return out;
    std::stringstream ss(env);
    std::string item;
    while (std::getline(ss, item, ':')) {
        if (item.empty()) {
            out.push_back({item, "an empty entry"});
            continue;
        }
        std::string why = diskRefusal(item);
        if (!why.empty())
            out.push_back({item, std::move(why)});
    }
    return out;
}

std::string devicePath(unsigned n)
{
    if (n == kReservedDeviceNumber || n > kMaxDeviceNumber)
        return {};
    // Numbers above the reserved one shift down to leave no gap in the sources: 17 gives index 16
    // and 19 gives 18. The list is rebuilt on each call, so a changed setting takes effect at
    // once.
    const unsigned index = n > kReservedDeviceNumber ? n - 1 : n;
    const std::vector<std::string> sources = diskSources();
    return index < sources.size() ? sources[index] : std::string();
}

std::string rawDevicePath(unsigned n)
{
    return devicePath(n);
}

// Asks for the logical sector size, which the kernel stores as an int. On failure out keeps its
// old value.
bool blockSectorSize(int fd, uint32_t& out)
{
    int ss = 0;
    if (ioctl(fd, BLKSSZGET, &ss) != 0 || ss <= 0)
        return false;
    out = static_cast<uint32_t>(ss);
    return true;
}

bool blockByteSize(int fd, uint64_t& out)
{
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0)
        return false;
    out = bytes;
    return true;
}

VendorModel vendorModel(const std::string& path, const std::string& sysClassBlockDir)
{
    VendorModel vm;
    struct stat st {};
    // stat follows symbolic links, so a link to a block device is accepted.
    if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return vm;
    // /sys/dev/block/MAJ:MIN names the disk whatever the path it was opened by.
    char link[64];
    snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_rdev), minor(st.st_rdev));
    char resolved[PATH_MAX];
    std::string name;
    // The link resolves to the disk's sysfs folder, whose last part is the kernel name, such as
    // sda.
    if (realpath(link, resolved)) {
        std::string r = resolved;
        name = r.substr(r.find_last_of('/') + 1);
    }
    if (name.empty())
        return vm;
    const std::string base = sysClassBlockDir + "/" + name + "/device/";
    // A file that holds only blanks counts as absent, so identityText adds no stray separator for
    // it.
    vm.hasVendor = readSmallFile(base + "vendor", vm.vendor) && !vm.vendor.empty();
    vm.hasModel = readSmallFile(base + "model", vm.model) && !vm.model.empty();
    return vm;
}

std::string identityText(const VendorModel& vm, size_t maxLen)
{
    std::string t;
    if (vm.hasVendor)
        t = vm.vendor + " ";
    if (vm.hasModel)
        t += vm.model;
    // The limit applies to the joined text, so a long model loses its end and the vendor is kept
    // first.
    if (t.size() > maxLen)
        t.resize(maxLen);
    return t;
}

}  // namespace kx::platform
