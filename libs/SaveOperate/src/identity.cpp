// Implementation notes: the identity is the vendor and model text the system
// reports for the disk (sysfs on Linux), up to 259 bytes, NUL-filled to 260.
// An image file has none, so all images share the empty identity and a saved
// scan of one reopens on the first image whose partition starts at the same
// offset, as two identical disks would on the original platform.
#include <cstring>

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
    const std::string text = kx::platform::identityText(kx::platform::vendorModel(path), DISK_IDENTITY_SIZE - 1);
    std::memcpy(info->text, text.data(), text.size());
}

KX_EXPORT int save_cmp_disk(Physics_Device_Struct* dev, const char* saved_identity)
{
    if (!dev || !saved_identity)
        return 0;
    disk_sequence_info now{};
    now.device = dev;
    get_disk_sequence(&now);
    return std::memcmp(now.text, saved_identity, DISK_IDENTITY_SIZE) == 0 ? 1 : 0;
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
