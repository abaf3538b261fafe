// Implementation notes: the operation table through which every deliverable
// reads a disk. Aligned whole-sector transfers go straight to the descriptor;
// anything else is widened to whole sectors through the record's staging
// buffer, which a disk shares with the private copies of its partitions.
// Reads through a private copy (link mark '?') are offset by the partition's
// start, so a scanner addresses a partition from its own byte 0.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Dunmarrow/Dunmarrow.h"

namespace {

enum StagingState : uint8_t { kIdle = 0, kReading = 1, kWriting = 2 };
constexpr uint32_t kDefaultSectorSize = 512;

uint32_t sectorSizeOf(const Physics_Device_Struct* dev)
{
    return dev->sector_size > 0 ? static_cast<uint32_t>(dev->sector_size) : kDefaultSectorSize;
}

// Partition start to add for a private copy; false when the sum cannot be addressed.
bool absoluteOffset(const Physics_Device_Struct* dev, uint64_t offset, uint64_t& out)
{
    uint64_t base = 0;
    if (dev->partition && dev->partition->link == PARTITION_LINK_PRIVATE)
        base = dev->partition->start;
    if (__builtin_add_overflow(offset, base, &out))
        return false;
    return out <= static_cast<uint64_t>(LLONG_MAX);
}

// Span of whole sectors covering [offset, offset + length); 0 when it overflows 32 bits.
uint64_t alignedSpan(uint64_t offset, uint32_t length, uint32_t ss)
{
    const uint64_t head = offset % ss;
    const uint64_t raw = head + length;
    return (raw + ss - 1) / ss * ss;
}

}  // namespace

extern "C" {

KX_EXPORT int32_t file_pread_aux(Physics_Device_Struct* dev, void* dst, uint32_t length, uint64_t offset)
{
    if (!dev || !dst || length > static_cast<uint32_t>(INT32_MAX))
        return -1;
    auto* out = static_cast<uint8_t*>(dst);
    uint64_t abs = 0;
    if (!absoluteOffset(dev, offset, abs)) {
        std::memset(out, 0, length);
        return -1;  // as a failed seek
    }
    // Nothing lies past the device's end: stop there without asking the disk.
    uint32_t want = length;
    if (dev->size > 0) {
        if (abs >= dev->size) {
            std::memset(out, 0, length);
            if (length != 0)
                Diagnostic(DIAGNOSTIC_ERROR, "Dunmarrow", "read of %u bytes at %llu is past the disk's end", length,
                           static_cast<unsigned long long>(abs));
            return length == 0 ? 0 : -1;
        }
        if (dev->size - abs < want)
            want = static_cast<uint32_t>(dev->size - abs);
    }
    uint32_t got = 0;
    while (got < want) {
        const ssize_t r = pread(dev->fd, out + got, want - got, static_cast<off_t>(abs + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<uint32_t>(r);
    }
    if (got < length && DiagnosticWanted(DIAGNOSTIC_ERROR))
        Diagnostic(DIAGNOSTIC_ERROR, "Dunmarrow", "read of %u bytes at %llu gave %u", length,
                   static_cast<unsigned long long>(abs), got);
    if (got == 0) {
        std::memset(out, 0, length);
        return length == 0 ? 0 : -1;
    }
    if (got < length)
        std::memset(out + got, 0, length - got);
    return static_cast<int32_t>(got);
}

KX_EXPORT int32_t file_pwrite_aux(Physics_Device_Struct* dev, const void* src, uint32_t length, uint64_t offset)
{
    if (!dev || !src || length > static_cast<uint32_t>(INT32_MAX))
        return -1;
    uint64_t abs = 0;
    if (!absoluteOffset(dev, offset, abs))
        return -1;
    const auto* in = static_cast<const uint8_t*>(src);
    uint32_t put = 0;
    while (put < length) {
        const ssize_t r = pwrite(dev->fd, in + put, length - put, static_cast<off_t>(abs + put));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        put += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(length);
}

KX_EXPORT int32_t File_Apple_Pread(Physics_Device_Struct* dev, void* dst, uint32_t length, uint64_t offset)
{
    if (!dev || !dst || !dev->staging)
        return -1;
    Sector_Buffer_Struct* st = dev->staging;
    const uint32_t ss = sectorSizeOf(dev);
    const uint64_t span = alignedSpan(offset, length, ss);
    if (span > static_cast<uint64_t>(INT32_MAX))
        return -1;
    st->state = kReading;
    if (span == length) {
        const int32_t r = file_pread_aux(dev, dst, length, offset);
        st->state = kIdle;
        return r;
    }
    if (!st->buffer && st->capacity == 0)
        st->capacity = ss;
    if (st->capacity < span) {
        std::free(st->buffer);
        st->buffer = nullptr;
        st->capacity = static_cast<uint32_t>(span);
    }
    if (!st->buffer)
        st->buffer = MALLOC(st->capacity);
    const uint64_t head = offset % ss;
    const int32_t r = file_pread_aux(dev, st->buffer, static_cast<uint32_t>(span), offset - head);
    st->last_read = static_cast<uint32_t>(r);
    st->state = kIdle;
    if (r < 0) {
        // Nothing came: the staging buffer holds an earlier read, never the caller's.
        std::memset(dst, 0, length);
        return -1;
    }
    // Only what the read delivered is copied; the rest is zero.
    const uint64_t came = static_cast<uint64_t>(r) > head ? static_cast<uint64_t>(r) - head : 0;
    const uint32_t copied = static_cast<uint32_t>(came < length ? came : length);
    std::memcpy(dst, st->buffer + head, copied);
    std::memset(static_cast<uint8_t*>(dst) + copied, 0, length - copied);
    // Count what reached the caller: the aligned read may have stopped inside
    // the leading bytes that were skipped.
    const uint64_t delivered = static_cast<uint64_t>(r) > head ? static_cast<uint64_t>(r) - head : 0;
    if (delivered == 0)
        return length == 0 ? 0 : -1;
    return static_cast<int32_t>(delivered < length ? delivered : length);
}

KX_EXPORT int32_t File_Apple_Pwrite(Physics_Device_Struct* dev, const void* src, uint32_t length, uint64_t offset)
{
    if (!dev || !src || !dev->staging)
        return -1;
    Sector_Buffer_Struct* st = dev->staging;
    const uint32_t ss = sectorSizeOf(dev);
    const uint64_t span = alignedSpan(offset, length, ss);
    if (span > static_cast<uint64_t>(INT32_MAX))
        return -1;
    st->state = kWriting;
    if (span == length) {
        const int32_t r = file_pwrite_aux(dev, src, length, offset);
        st->state = kIdle;
        return r;
    }
    if (st->capacity != 0 && st->capacity < span) {
        std::free(st->buffer);
        st->buffer = nullptr;
        uint64_t cap = st->capacity;
        while (cap < span)
            cap *= 2;
        st->capacity = static_cast<uint32_t>(cap > INT32_MAX ? span : cap);
    } else if (st->capacity == 0) {
        st->capacity = static_cast<uint32_t>(span);
    }
    if (st->buffer)
        std::memset(st->buffer, 0, st->capacity);
    else
        st->buffer = MALLOC(st->capacity);
    const uint64_t head = offset % ss;
    // The read-back zero-fills whatever it cannot deliver.
    file_pread_aux(dev, st->buffer, static_cast<uint32_t>(span), offset - head);
    std::memcpy(st->buffer + head, src, length);
    const int32_t r = file_pwrite_aux(dev, st->buffer, static_cast<uint32_t>(span), offset - head);
    st->state = kIdle;
    return r;
}

KX_EXPORT int32_t File_Apple_Clean(Physics_Device_Struct* dev)
{
    if (!dev)
        return 0;
    // Look the record up by identity before the descriptor is gone: a lookup
    // by descriptor after closing it would never find the node.
    for (_Device_List* n = GlobPointer; n; n = n->next) {
        if (n->record == dev) {
            RemoveList(n);
            std::free(n);
            Free_Dev(dev);
            return 0;
        }
    }
    if (dev->fd != -1) {
        close(dev->fd);
        dev->fd = -1;
    }
    return 0;
}

const Apple_System_Table Apple_System = {File_Apple_Pwrite, File_Apple_Pread, File_Apple_Clean, nullptr};

KX_EXPORT uint8_t Get_Disk(uint64_t offset, const uint8_t* raid)
{
    if (!raid)
        return 0;
    uint16_t members = 0;
    uint32_t stripe = 0;
    uint32_t which = 0;
    std::memcpy(&members, raid + 1, sizeof members);
    std::memcpy(&which, raid + 7, sizeof which);
    std::memcpy(&stripe, raid + 19, sizeof stripe);
    if (members < 2 || stripe == 0)
        return 0;
    (void)which;
    // The member slots (from byte 27) are 4-byte words that carry no usable
    // pointer on a 64-bit build, so the member's sector size is taken as 512.
    const uint64_t ss = kDefaultSectorSize;
    return static_cast<uint8_t>(((offset / ss) / stripe) % (members - 1u));
}

}  // extern "C"
