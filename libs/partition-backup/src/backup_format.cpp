// Implementation notes: see backup_format.h. The invariant chain of a backup
// file of size S:
//   16 < total = S - 14;  table = total - 16;
//   kind 1: offset 512, table = n x 512 with 1 <= n <= kMaxAppleEntries
//   kind 2: offset 0,   table = 34 x the disk's sector size
//   offset + table <= disk size
#include "backup_format.h"

namespace kx::quillon {

Header parseHeader(kx::ByteView bytes)
{
    Header h;
    h.kind = bytes.le32(header::kKind).value_or(0);
    h.total = bytes.le32(header::kTotal).value_or(0);
    h.diskOffset = bytes.le64(header::kDiskOffset).value_or(0);
    return h;
}

void serializeHeader(const Header& h, kx::MutableByteView out)
{
    out.putLe32(header::kKind, h.kind);
    out.putLe32(header::kTotal, h.total);
    out.putLe64(header::kDiskOffset, h.diskOffset);
}

bool isRestorable(const Header& h, uint64_t fileSize, uint32_t sectorSize, uint64_t diskSize)
{
    if (fileSize < kTrailer.size() || h.total <= header::kLength || h.total != fileSize - kTrailer.size())
        return false;
    const uint64_t table = h.total - header::kLength;
    if (h.kind == kKindAppleMap) {
        if (h.diskOffset != kAppleMapOffset || table % kAppleBlock || table > uint64_t{kMaxAppleEntries} * kAppleBlock)
            return false;
    } else if (h.kind == kKindGpt) {
        if (h.diskOffset != kGptOffset || sectorSize == 0 || table != uint64_t{kGptSectors} * sectorSize)
            return false;
    } else {
        return false;
    }
    return h.diskOffset <= diskSize && table <= diskSize - h.diskOffset;
}

}  // namespace kx::quillon
