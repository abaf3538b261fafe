// Implementation notes: the identity is the vendor and model text the system
// reports for the disk (sysfs on Linux), or for an image file "image NAME
// SIZE" (its file name and byte size: they tell two images of one layout
// apart and stay as they are while the image is kept). The text takes at
// most DISK_IDENTITY_TEXT_MAX bytes; the rest of the 260 is NUL-filled and
// free for the volume's own identity, which the saver puts there.
// Scans saved before images had a name carry the empty identity: it still
// matches an image (and only an image), as it did when they were saved.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "Pavrel/Pavrel.h"
#include "kx/platform_disks.h"

extern "C" {

KX_EXPORT void get_disk_sequence(disk_sequence_info* info)
{
    if (!info)
        return;
    std::memset(info->text, 0, sizeof info->text);
    if (!info->device)
        return;
    char path[sizeof info->device->path + 1] = {};
    std::memcpy(path, info->device->path, sizeof info->device->path);
    std::string text = kx::platform::identityText(kx::platform::vendorModel(path), DISK_IDENTITY_TEXT_MAX);
    struct stat st {};
    if (text.empty() && stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::string full(path);
        text = "image " + full.substr(full.find_last_of('/') + 1) + " " + std::to_string(st.st_size);
        if (text.size() > DISK_IDENTITY_TEXT_MAX)
            text.erase(0, text.size() - DISK_IDENTITY_TEXT_MAX);  // the size and the end of the name matter most
    }
    std::memcpy(info->text, text.data(), text.size());
}

KX_EXPORT int save_cmp_disk(Physics_Device_Struct* dev, const char* saved_identity)
{
    if (!dev || !saved_identity)
        return 0;
    disk_sequence_info now{};
    now.device = dev;
    get_disk_sequence(&now);
    // Older saves may hold a longer vendor and model text: its first bytes count.
    const size_t savedLength = strnlen(saved_identity, DISK_IDENTITY_TEXT_MAX);
    if (savedLength == 0) {
        char path[sizeof dev->path + 1] = {};
        std::memcpy(path, dev->path, sizeof dev->path);
        return kx::platform::identityText(kx::platform::vendorModel(path), DISK_IDENTITY_TEXT_MAX).empty() ? 1 : 0;
    }
    return savedLength == std::strlen(now.text) && std::memcmp(now.text, saved_identity, savedLength) == 0 ? 1 : 0;
}

KX_EXPORT int save_cmp_partition(const Partiton_Struct* part, const save_partition_info* saved)
{
    if (!part || !saved || !*saved)
        return 0;
    return part->start == (*saved)->start ? 1 : 0;
}

KX_EXPORT save_info* save_data_info(FILE*, save_info* info)
{
    return info;
}

}  // extern "C"
