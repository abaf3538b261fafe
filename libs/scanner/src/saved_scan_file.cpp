#include "kx/saved_scan_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "Pavrel/Pavrel.h"
#include "kx/device_read.h"
#include "kx/layout/ext.h"

namespace kx::scanhead {

void buildIdentity(const Partiton_Struct& partition, uint8_t (&out)[kIdentitySize])
{
    static_assert(sizeof(disk_sequence_info::text) == kIdentitySize, "identity field width");
    disk_sequence_info identity{};
    identity.device = partition.device;
    get_disk_sequence(&identity);
    std::memcpy(out, identity.text, kIdentitySize);
    const std::string volume = volumeIdentity(partition);
    static_assert(DISK_IDENTITY_VOLUME_AT > DISK_IDENTITY_TEXT_MAX, "disk text ends before the volume's");
    std::memset(out + DISK_IDENTITY_TEXT_MAX, 0, kIdentitySize - DISK_IDENTITY_TEXT_MAX);
    std::memcpy(out + DISK_IDENTITY_VOLUME_AT, volume.data(),
                std::min(volume.size(), kIdentitySize - DISK_IDENTITY_VOLUME_AT - 1));
}

namespace {

constexpr uint64_t kHfsHeaderAt = 1024;
constexpr size_t kHfsCreateDate = 16;
constexpr size_t kExtUuidSize = 16;

std::string hex(uint64_t v, int digits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        out[static_cast<size_t>(i)] = kDigits[v & 0xF];
    return out;
}

}  // namespace

std::string volumeIdentity(const Partiton_Struct& partition)
{
    uint8_t block[512];
    const bool hfs = partition.type == FS_HFS || partition.type == FS_HFSPLUS || partition.type == FS_HFSX;
    const bool fat = partition.type == FS_FAT12 || partition.type == FS_FAT16 || partition.type == FS_FAT32;
    const bool ext = partition.type == FS_EXT2 || partition.type == FS_EXT3 || partition.type == FS_EXT4;
    if (!(hfs || fat || ext || partition.type == FS_NTFS))
        return {};
    // A partition's private copy of the disk record reads from that partition's start.
    const Physics_Device_Struct* dev = partition.device;
    const uint64_t base =
        dev && dev->partition && dev->partition->link == PARTITION_LINK_PRIVATE ? dev->partition->start : 0;
    if (partition.start < base)
        return {};
    const uint64_t at = partition.start - base + (hfs ? kHfsHeaderAt : ext ? kx::ext::sb::kOffset : 0);
    if (!readPartitionDevice(&partition, block, sizeof block, at).complete())
        return {};
    const ByteView v(block, sizeof block);
    if (fat) {
        // The serial sits after the extended boot signature 0x29, which FAT32 keeps further on.
        const size_t sig = partition.type == FS_FAT32 ? 0x42 : 0x26;
        if (*v.u8(sig) != 0x29)
            return {};
        return "FAT " + hex(*v.le32(sig + 1), 8);
    }
    if (partition.type == FS_NTFS)
        return "NTFS " + hex(*v.le64(0x48), 16);
    if (ext) {
        // The UUID mke2fs gave the volume (tune2fs can change it; nothing else does).
        const auto uuid = v.sub(kx::ext::sb::kUuid, kExtUuidSize);
        if (v.le(kx::ext::sb::kMagic) != kx::ext::sb::kMagicValue || !uuid)
            return {};
        // No space after the name: the 32 digits fill the room a saved head has for it.
        std::string text = "EXT";
        for (size_t i = 0; i < uuid->size(); ++i)
            text += hex(*uuid->u8(i), 2);
        return text;
    }
    if (!(v.equals(0, std::string_view("H+")) || v.equals(0, std::string_view("HX"))))
        return {};
    const uint32_t created = (uint32_t{block[kHfsCreateDate]} << 24) | (uint32_t{block[kHfsCreateDate + 1]} << 16)
        | (uint32_t{block[kHfsCreateDate + 2]} << 8) | block[kHfsCreateDate + 3];
    return "HFS+ " + hex(created, 8);
}

std::string savedVolumeIdentity(const uint8_t (&identity)[kIdentitySize])
{
    const char* text = reinterpret_cast<const char*>(identity) + DISK_IDENTITY_VOLUME_AT;
    return std::string(text, strnlen(text, kIdentitySize - DISK_IDENTITY_VOLUME_AT));
}

bool sameDiskAndVolume(const uint8_t (&identity)[kIdentitySize], const Partiton_Struct& live)
{
    if (!live.device || !save_cmp_disk(live.device, reinterpret_cast<const char*>(identity)))
        return false;
    const std::string saved = savedVolumeIdentity(identity);
    // A scan saved without a disk identity names no disk: only the volume's
    // own identity, when it holds one, can tell its volume from another of
    // the same layout.
    if (identity[0] == 0)
        return !saved.empty() && saved == volumeIdentity(live);
    return saved.empty() || saved == volumeIdentity(live);
}

namespace {

constexpr int kTempAttempts = 100;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask, as fopen does

// A new file next to path, created exclusively; -1 when none can be made.
int openTemporary(const std::string& path, std::string& tmp)
{
    static std::atomic<unsigned> counter{0};
    for (int i = 0; i < kTempAttempts; ++i) {
        tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        const int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

bool writeFileAtomically(const char* path, const std::function<bool(std::FILE*)>& write)
{
    if (!path || !*path)
        return false;
    std::string tmp;
    const int fd = openTemporary(path, tmp);
    if (fd < 0)
        return false;
    std::FILE* f = fdopen(fd, "wb+");
    if (!f) {
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    bool good = write(f);
    good = std::fflush(f) == 0 && good;
    good = fsync(fileno(f)) == 0 && good;
    good = std::fclose(f) == 0 && good;
    if (!good || std::rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace kx::scanhead
