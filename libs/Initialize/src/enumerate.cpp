// Implementation notes: builds one device record per disk. Disks are opened
// read-only (exclusive first, then shared); only the partition-table restore
// reopens a disk for writing. Image files follow the image rules: DOSEMU
// geometry, EWF refused, anything else raw with its size rounded up to 512.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/byte_view.h"
#include "kx/platform_disks.h"

namespace {

// Open words kept in the record (the read-only half of the original sequence).
constexpr uint32_t kOpenReadOnlyExclusive = 0x800;
// These words are what the record keeps in open_flags; open() itself gets the O_ flags that
// openFlagsFor derives from them.
constexpr uint32_t kOpenReadOnly = 0;
constexpr uint32_t kImageSectorSize = 512;
constexpr uint32_t kRawImageHeads = 255;
constexpr uint32_t kRawImageSectorsPerTrack = 63;
constexpr size_t kVendorModelMax = 49;

namespace dosemu {  // DOSEMU hard-disk image header
constexpr std::string_view kMagic{"DOSEMU"};
constexpr size_t kHeads = 7;
constexpr size_t kSectors = 11;
constexpr size_t kCylinders = 15;
}  // namespace dosemu
constexpr uint8_t kEwfSignature[8] = {0x45, 0x56, 0x46, 0x09, 0x0D, 0x0A, 0xFF, 0x00};

int openFlagsFor(uint32_t word)
{
    return word == kOpenReadOnlyExclusive ? (O_RDONLY | O_EXCL | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
}

// On return, word names the last mode tried, so after a success it matches the descriptor.
int openDisk(const char* path, uint32_t& word)
{
    word = kOpenReadOnlyExclusive;
    int fd = open(path, openFlagsFor(word));
    if (fd >= 0)
        return fd;
    // Only a disk in use or a refused flag combination earns the shared retry; any other error,
    // such as a missing path, would fail again.
    if (errno != EBUSY && errno != EINVAL)
        return -1;
    word = kOpenReadOnly;
    return open(path, openFlagsFor(word));
}

// Geometry and size of an image file; false when the image is refused.
bool fillFromImage(Physics_Device_Struct* dev, uint64_t fileSize)
{
    uint8_t first[kImageSectorSize] = {};
    // The record's size is not set yet, so this read is not clipped to it. The result is ignored
    // because a short or failed read leaves zeros, which match neither signature.
    file_pread_aux(dev, first, sizeof first, 0);
    const kx::ByteView head(first, sizeof first);
    dev->sector_size = kImageSectorSize;
    // A header with zero sectors per track gives no usable geometry, so such a file falls through
    // to the raw rules.
    if (head.equals(0, dosemu::kMagic) && head.le32(dosemu::kSectors).value_or(0) != 0) {
        dev->heads = head.le32(dosemu::kHeads).value_or(0);
        dev->sectors_per_track = head.le32(dosemu::kSectors).value_or(0);
        dev->cylinders = head.le32(dosemu::kCylinders).value_or(0);
        // The first factor is widened so the product is taken in 64 bits: 16 heads, 63 sectors and
        // 100 cylinders give 51,609,600 bytes.
        dev->size = uint64_t{dev->heads} * dev->sectors_per_track * dev->cylinders * kImageSectorSize;
        return true;
    }
    if (std::memcmp(first, kEwfSignature, sizeof kEwfSignature) == 0 && first[8] == 0)
        return false;
    // Zero is a placeholder; Update_Disk_Car_Fields works out the count from the size set below.
    dev->cylinders = 0;
    dev->heads = kRawImageHeads;
    dev->sectors_per_track = kRawImageSectorsPerTrack;
    // A 1000-byte file becomes (1000 + 511) / 512 * 512 = 1024 bytes.
    dev->size = (fileSize + kImageSectorSize - 1) / kImageSectorSize * kImageSectorSize;
    return true;
}

void fillVendorModel(Physics_Device_Struct* dev, const std::string& path)
{
    const std::string text = kx::platform::identityText(kx::platform::vendorModel(path), kVendorModelMax);
    std::memset(dev->vendor_model, 0, sizeof dev->vendor_model);
    std::memcpy(dev->vendor_model, text.data(), text.size());
}

}  // namespace

extern "C" {

KX_EXPORT int disk_get_sector_size(int fd, const char*)
{
    uint32_t ss = 0;
    // Falling back to 512 keeps zero out of later divisions by the sector size.
    if (!kx::platform::blockSectorSize(fd, ss) || ss == 0)
        return static_cast<int>(kImageSectorSize);
    return static_cast<int>(ss);
}

KX_EXPORT uint64_t disk_get_size(int fd, const char*, int)
{
    uint64_t bytes = 0;
    return kx::platform::blockByteSize(fd, bytes) ? bytes : 0;
}

KX_EXPORT void disk_get_geometry(Physics_Device_Struct* g, int, const char*)
{
    // A geometry already present is kept. Otherwise one head and one sector make a cylinder equal
    // to a sector, so the cylinder count becomes the disk's sector count.
    if (!g || (g->heads != 0 && g->sectors_per_track != 0))
        return;
    g->cylinders = 0;
    g->heads = 1;
    g->sectors_per_track = 1;
}

KX_EXPORT void disk_get_model(int, Physics_Device_Struct*) {}

KX_EXPORT int compute_device_size(int, const char*, uint64_t)
{
    return 0;
}

// Reconciles size and cylinders, with a known size taking precedence. With 255 heads, 63 sectors
// and 512 bytes a cylinder is 8,225,280 bytes, so 10 GiB gives 1305 cylinders and the partial one
// is dropped.
KX_EXPORT int Update_Disk_Car_Fields(Physics_Device_Struct* dev)
{
    if (!dev)
        return 0;
    const uint64_t perCylinder = uint64_t{dev->heads} * dev->sectors_per_track * static_cast<uint32_t>(dev->sector_size);
    if (dev->size != 0) {
        if (perCylinder != 0) {
            const uint64_t cyl = dev->size / perCylinder;
            if (cyl != 0 && cyl != dev->cylinders)
                dev->cylinders = cyl;
        }
    } else if (dev->cylinders != 0) {
        uint64_t bytes = 0;
        // On overflow the size stays 0, which GetDeviceData_APPLE_ rejects.
        if (!__builtin_mul_overflow(dev->cylinders, perCylinder, &bytes))
            dev->size = bytes;
    }
    // This must follow the size calculation: set earlier, it would give a disk of unknown size the
    // length of one cylinder.
    if (dev->cylinders == 0)
        dev->cylinders = 1;
    return 0;
}

KX_EXPORT Physics_Device_Struct* GetDeviceData_APPLE_(const char* path)
{
    if (!path || !*path)
        return nullptr;
    // A folder, a FIFO (whose open would wait for a writer) or an empty file is no disk.
    if (!kx::platform::diskRefusal(path).empty())
        return nullptr;
    uint32_t word = 0;
    const int fd = openDisk(path, word);
    if (fd < 0)
        return nullptr;
    auto* dev = reinterpret_cast<Physics_Device_Struct*>(MALLOC(sizeof(Physics_Device_Struct)));
    dev->staging = reinterpret_cast<Sector_Buffer_Struct*>(MALLOC(sizeof(Sector_Buffer_Struct)));
    dev->fd = fd;
    dev->open_flags = word;
    dev->ops = &Apple_System;

    struct stat st {};
    bool accepted = true;
    // Non-empty regular files follow the image rules; everything else, including a failed fstat,
    // is asked through the platform calls.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        accepted = fillFromImage(dev, static_cast<uint64_t>(st.st_size));
    } else {
        dev->sector_size = disk_get_sector_size(fd, path);
        disk_get_geometry(dev, fd, path);
        dev->size = disk_get_size(fd, path, dev->sector_size);
    }
    if (accepted)
        Update_Disk_Car_Fields(dev);
    // Size is tested after the update, which may have derived it from the geometry.
    if (!accepted || dev->size == 0) {
        Free_Dev(dev);
        return nullptr;
    }
    return dev;
}

KX_EXPORT void FullDevStruct(void)
{
    Diagnostic(DIAGNOSTIC_DEBUG, "Dunmarrow", "listing devices");
    changeExportsData(0);
    for (unsigned n = 0; n <= kx::platform::kMaxDeviceNumber; ++n) {
        std::string path = kx::platform::devicePath(n);
        Physics_Device_Struct* dev = path.empty() ? nullptr : GetDeviceData_APPLE_(path.c_str());
        if (!dev) {
            // Reassigning path makes the model lookup and the stored path use the name that
            // actually opened.
            path = kx::platform::rawDevicePath(n);
            dev = path.empty() ? nullptr : GetDeviceData_APPLE_(path.c_str());
        }
        if (!dev)
            continue;
        fillVendorModel(dev, path);
        std::memset(dev->path, 0, sizeof dev->path);
        std::snprintf(dev->path, sizeof dev->path, "%s", path.c_str());
        // The number is the platform's, not the list position, so absent disks leave gaps.
        dev->device_number = n;
        Add_Dev_List(dev);
    }
}

}  // extern "C"
