// Implementation notes: the identity is the vendor and model text the system
// reports for the disk (sysfs on Linux), or for an image file "image NAME
// SIZE" (its file name and byte size: they tell two images of one layout
// apart and stay as they are while the image is kept). A device for which the
// system gives neither (a loop device, many virtual disks) is named by what
// it says of itself: "disk SIZE SECTOR", then "MBR <disk signature>" or
// "GPT <disk GUID>" when its table carries one. So no scan is saved with the
// empty identity, which would match any disk of the same layout. The text
// takes at most DISK_IDENTITY_TEXT_MAX bytes; the rest of the 260 is
// NUL-filled and free for the volume's own identity, which the saver puts
// there.
// Scans saved before images had a name carry the empty identity: it still
// matches a disk without vendor and model text, and the reopen then asks
// for the volume's own identity that the scan holds.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "Pavrel/Pavrel.h"
#include "kx/byte_view.h"
#include "kx/layout/partition_map.h"
#include "kx/platform_disks.h"

namespace {

namespace mbr = kx::partmap::mbr;
namespace gpt = kx::partmap::gpt;

constexpr uint32_t kFirstSectorBytes = 512;
// A table written in 4096-byte sectors on a disk read in 512 keeps its header there.
constexpr uint32_t kLargeTableSector = 4096;

std::string hex(const uint8_t* bytes, size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// Reads disk offsets. A partition's private copy of the disk record reads
// from the partition's start: a copy of it without that link reads the disk.
bool readAt(const Physics_Device_Struct* dev, uint8_t* out, uint32_t length, uint64_t offset)
{
    Physics_Device_Struct disk = *dev;
    disk.partition = nullptr;
    return disk.ops && disk.ops->read && disk.ops->read(&disk, out, length, offset) == static_cast<int32_t>(length);
}

// "GPT <disk GUID>" from the header at the disk's LBA 1 or at byte 4096; empty when none is signed.
std::string gptIdentity(Physics_Device_Struct* dev)
{
    const uint64_t ss = dev->sector_size > 0 ? static_cast<uint64_t>(dev->sector_size) : kFirstSectorBytes;
    uint8_t header[kFirstSectorBytes];
    for (uint64_t at : {ss, uint64_t{kLargeTableSector}}) {
        if (!readAt(dev, header, sizeof header, at))
            continue;
        const kx::ByteView v(header, sizeof header);
        const auto guid = v.sub(gpt::kDiskGuid, gpt::kGuidSize);
        if (v.equals(gpt::kSignatureAt, gpt::kSignature) && guid)
            return " GPT " + hex(guid->data(), guid->size());
    }
    return {};
}

// What a device without vendor and model text says of itself.
std::string deviceIdentity(Physics_Device_Struct* dev)
{
    std::string text = "disk " + std::to_string(dev->size) + " " + std::to_string(dev->sector_size);
    uint8_t first[kFirstSectorBytes];
    if (!readAt(dev, first, sizeof first, 0))
        return text;
    const kx::ByteView v(first, sizeof first);
    if (v.le16(mbr::kSignature.offset) != mbr::kSignatureValue)
        return text + gptIdentity(dev);
    bool protective = false;
    for (size_t i = 0; i < mbr::kEntryCount; ++i)
        protective = protective || v.u8(mbr::kEntriesOffset + i * mbr::kEntrySize + mbr::kKind.offset)
                                       == mbr::kKindGptProtective;
    const std::string table = protective ? gptIdentity(dev) : std::string();
    if (!table.empty())
        return text + table;
    const uint32_t signature = v.le32(mbr::kDiskSignature.offset).value_or(0);
    if (signature != 0) {
        const uint8_t be[] = {static_cast<uint8_t>(signature >> 24), static_cast<uint8_t>(signature >> 16),
                              static_cast<uint8_t>(signature >> 8), static_cast<uint8_t>(signature)};
        text += " MBR " + hex(be, sizeof be);  // as partitioning tools show it
    }
    return text;
}

std::string nameOf(const Physics_Device_Struct* dev)
{
    char path[sizeof dev->path + 1] = {};
    std::memcpy(path, dev->path, sizeof dev->path);
    return path;
}

}  // namespace

extern "C" {

KX_EXPORT void get_disk_sequence(disk_sequence_info* info)
{
    if (!info)
        return;
    std::memset(info->text, 0, sizeof info->text);
    if (!info->device)
        return;
    const std::string path = nameOf(info->device);
    std::string text = kx::platform::identityText(kx::platform::vendorModel(path), DISK_IDENTITY_TEXT_MAX);
    struct stat st {};
    if (text.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        text = "image " + path.substr(path.find_last_of('/') + 1) + " " + std::to_string(st.st_size);
        if (text.size() > DISK_IDENTITY_TEXT_MAX)
            text.erase(0, text.size() - DISK_IDENTITY_TEXT_MAX);  // the size and the end of the name matter most
    }
    if (text.empty())
        text = deviceIdentity(info->device);
    text.resize(std::min<size_t>(text.size(), DISK_IDENTITY_TEXT_MAX));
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
    if (savedLength == 0)
        return kx::platform::identityText(kx::platform::vendorModel(nameOf(dev)), DISK_IDENTITY_TEXT_MAX).empty() ? 1
                                                                                                               : 0;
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
