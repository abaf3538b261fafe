// Implementation notes: backup and restore of a disk's partition table.
// The backup file is written with exact-length positional writes: the
// sector-staged write path would round the record up to whole sectors, and a
// padded file has its trailer in the wrong place, so no restore could accept
// it. The restore validates the whole file before it opens the disk for
// writing, and it opens the disk itself (every other record is read-only).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Quillon/Quillon.h"
#include "backup_format.h"
#include "kx/device_read.h"

using namespace kx::quillon;

namespace {

enum Result : int { kOk = 0, kFailed = 2, kNoTable = 4, kShortWrite = 4 };

constexpr int kDiskTypeAppleMap = 1;
constexpr int kDiskTypeGpt = 2;
constexpr size_t kClassifyBuffer = 1024;
constexpr size_t kMapEntryCount = 4;  // big-endian u32 in block 1 of the map
constexpr uint32_t kDefaultSectorSize = 512;
constexpr uint32_t kMaxSectorSize = 65536;

uint32_t sectorSizeOf(const Physics_Device_Struct* dev)
{
    if (dev->sector_size <= 0)
        return kDefaultSectorSize;
    const auto ss = static_cast<uint32_t>(dev->sector_size);
    return ss >= kDefaultSectorSize && ss <= kMaxSectorSize && kx::isPowerOfTwo(ss) ? ss : 0;
}

bool readDisk(Physics_Device_Struct* disk, uint8_t* dst, uint32_t len, uint64_t offset)
{
    return kx::readDevice(disk, dst, len, offset).complete();
}

// The record followed by the trailer, each written at its exact length; a
// regular file is then cut to that length so no older bytes follow the trailer.
int writeBackup(Physics_Device_Struct* file, const std::vector<uint8_t>& record)
{
    const auto total = static_cast<uint32_t>(record.size());
    if (file_pwrite_aux(file, record.data(), total, 0) != static_cast<int32_t>(total))
        return kFailed;
    const auto trailer = static_cast<uint32_t>(kTrailer.size());
    if (file_pwrite_aux(file, kTrailer.data(), trailer, total) != static_cast<int32_t>(trailer))
        return kFailed;
    struct stat st {};
    if (fstat(file->fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(file->fd, off_t{total} + trailer) != 0)
        return kFailed;
    return kOk;
}

int storeTable(Physics_Device_Struct* disk, Physics_Device_Struct* file, const Header& h)
{
    std::vector<uint8_t> record(h.total, 0);
    serializeHeader(h, kx::MutableByteView(record.data(), record.size()));
    const uint32_t table = h.total - static_cast<uint32_t>(header::kLength);
    if (!readDisk(disk, record.data() + header::kLength, table, h.diskOffset))
        return kFailed;
    return writeBackup(file, record);
}

// A record for the backup file: the disk's record with the file's descriptor,
// read and written without any partition offset.
Physics_Device_Struct fileRecord(const Physics_Device_Struct* disk, int fd)
{
    Physics_Device_Struct file = *disk;
    file.fd = fd;
    file.partition = nullptr;
    return file;
}

bool readFile(Physics_Device_Struct* file, uint8_t* dst, uint32_t len, uint64_t offset)
{
    return file_pread_aux(file, dst, len, offset) == static_cast<int32_t>(len);
}

// Reads and checks the whole backup; empty when it must not be restored.
std::vector<uint8_t> loadBackup(Physics_Device_Struct* disk, int fd, Header& h)
{
    Physics_Device_Struct file = fileRecord(disk, fd);
    const off_t end = lseek(fd, 0, SEEK_END);
    const auto trailerLength = static_cast<uint32_t>(kTrailer.size());
    if (end < static_cast<off_t>(header::kLength + kTrailer.size()))
        return {};
    const auto size = static_cast<uint64_t>(end);
    uint8_t trailer[kTrailer.size()] = {};
    if (!readFile(&file, trailer, trailerLength, size - trailerLength)
        || std::memcmp(trailer, kTrailer.data(), kTrailer.size()) != 0)
        return {};
    uint8_t head[kAppleBlock] = {};
    if (!readFile(&file, head, kAppleBlock, 0))
        return {};
    h = parseHeader(kx::ByteView(head, sizeof head));
    if (!isRestorable(h, size, sectorSizeOf(disk), disk->size))
        return {};
    std::vector<uint8_t> record(h.total);
    if (!readFile(&file, record.data(), h.total, 0))
        return {};
    return record;
}

// Opens the disk's own path for writing and makes sure it is the same file
// or device the record reads, so a reused path never receives the table.
int openForWrite(const Physics_Device_Struct* disk)
{
    char path[sizeof disk->path + 1] = {};
    std::memcpy(path, disk->path, sizeof disk->path);
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat a {};
    struct stat b {};
    const bool same = fstat(fd, &a) == 0 && fstat(disk->fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino
                      && a.st_rdev == b.st_rdev;
    if (!same) {
        close(fd);
        return -1;
    }
    return fd;
}

int writeTable(const Physics_Device_Struct* disk, const uint8_t* table, uint32_t length, uint64_t offset)
{
    const int fd = openForWrite(disk);
    if (fd < 0)
        return kShortWrite;
    Physics_Device_Struct rw = *disk;
    Sector_Buffer_Struct staging{};
    rw.fd = fd;
    rw.partition = nullptr;
    rw.staging = &staging;
    const int32_t put = rw.ops->write(&rw, table, length, offset);
    const bool synced = fsync(fd) == 0;
    std::free(staging.buffer);
    close(fd);
    return put == static_cast<int32_t>(length) && synced ? kOk : kShortWrite;
}

int restore(Physics_Device_Struct* disk, int fd)
{
    Header h;
    const std::vector<uint8_t> record = loadBackup(disk, fd, h);
    if (record.empty())
        return kFailed;
    const auto table = static_cast<uint32_t>(h.total - header::kLength);
    return writeTable(disk, record.data() + header::kLength, table, h.diskOffset);
}

}  // namespace

extern "C" {

KX_EXPORT int Store_APP_OriginalData(Physics_Device_Struct* disk, Physics_Device_Struct* file)
{
    if (!disk || !file)
        return kFailed;
    try {
        uint8_t block[kAppleBlock] = {};
        if (!readDisk(disk, block, kAppleBlock, kAppleMapOffset))
            return kFailed;
        const uint32_t n = kx::ByteView(block, sizeof block).be32(kMapEntryCount).value_or(0);
        if (n == 0 || n > kMaxAppleEntries)
            return kFailed;
        const Header h{kKindAppleMap, static_cast<uint32_t>(header::kLength + n * kAppleBlock), kAppleMapOffset};
        return storeTable(disk, file, h);
    } catch (...) {
        return kFailed;
    }
}

KX_EXPORT int Store_EIP_OriginalData(Physics_Device_Struct* disk, Physics_Device_Struct* file)
{
    if (!disk || !file)
        return kFailed;
    try {
        const uint32_t ss = sectorSizeOf(disk);
        if (ss == 0)
            return kFailed;
        const Header h{kKindGpt, static_cast<uint32_t>(header::kLength + kGptSectors * ss), kGptOffset};
        return storeTable(disk, file, h);
    } catch (...) {
        return kFailed;
    }
}

KX_EXPORT int Mac_Partition_TabBackup(Physics_Device_Struct* dev, int fd)
{
    if (!dev || fd < 0)
        return kFailed;
    try {
        Physics_Device_Struct file = fileRecord(dev, fd);
        int error = 0;
        uint8_t first[kClassifyBuffer] = {};
        const int kind = _Is_DiskParType(dev, &error, first);
        if (kind == kDiskTypeAppleMap)
            return Store_APP_OriginalData(dev, &file);
        if (kind == kDiskTypeGpt)
            return Store_EIP_OriginalData(dev, &file);
        return kNoTable;
    } catch (...) {
        return kFailed;
    }
}

KX_EXPORT int Mac_Partition_TabBack(Physics_Device_Struct* dev, int fd)
{
    if (!dev || fd < 0 || !dev->ops || !dev->ops->write)
        return kFailed;
    try {
        return restore(dev, fd);
    } catch (...) {
        return kFailed;
    }
}

}  // extern "C"
