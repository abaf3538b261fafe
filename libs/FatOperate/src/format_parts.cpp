// Implementation notes: the parts of old folders that do not follow their
// first cluster. A folder grows one cluster at a time wherever the FAT had
// room, so its later clusters may lie behind other folders and files; with
// the FAT gone, only their content shows them. A folder part is a cluster of
// well-formed entries (8.3 names, start clusters and sizes that fit, long-name
// slots whose checksums match the short entry they lead to) without the "."
// and ".." pair. A part is joined to the folder it continues only when that can
// be shown: the folder's last cluster ends in a long name whose remaining
// slots, down to the first, open the part and lead to a short entry of the
// same checksum. Any other part is listed as a lost folder of its own.
//
// Bounds: sectors are noted up to the candidate cap, in partition order; a
// cluster once taken (by a folder, joined, or lost) is never taken again.
#include "format_state.h"
#include "layout.h"

namespace kx::brisquet::fmt {
namespace {

constexpr size_t kLfnOrdinal = 0;           // long-name slot: its place in the name, 1 nearest the short entry
constexpr size_t kLfnChecksum = 13;         // checksum of the short name the slots lead to
constexpr uint8_t kLfnLastMark = 0x40;      // on the slot holding the name's end (laid first)
constexpr uint8_t kLfnOrdinalMask = 0x3F;
constexpr size_t kShortNameBytes = dirent::kNameLength + dirent::kExtLength;
constexpr unsigned kChecksumRotate = 7;

bool isLongSlot(kx::ByteView e)
{
    return *e.le(dirent::kAttributes) == dirent::kAttrLongName;
}

uint8_t shortNameChecksum(kx::ByteView e)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < kShortNameBytes; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << kChecksumRotate) + (sum >> 1) + *e.u8(dirent::kName + i));
    return sum;
}

uint8_t slotChecksum(kx::ByteView e)
{
    return *e.u8(kLfnChecksum);
}

uint8_t slotOrdinal(kx::ByteView e)
{
    return static_cast<uint8_t>(*e.u8(kLfnOrdinal) & kLfnOrdinalMask);
}

// Every run of long-name slots that leads to a short entry carries that entry's checksum.
bool checksumsMatch(kx::ByteView part)
{
    size_t runStart = 0;
    for (size_t i = 0; part.has(i * dirent::kSize, dirent::kSize); ++i) {
        const kx::ByteView e = *part.sub(i * dirent::kSize, dirent::kSize);
        if (*e.u8(dirent::kName) == dirent::kEndOfFolder)
            break;
        if (isLongSlot(e))
            continue;
        const uint8_t sum = shortNameChecksum(e);
        for (size_t j = runStart; j < i; ++j)
            if (slotChecksum(*part.sub(j * dirent::kSize, dirent::kSize)) != sum)
                return false;
        runStart = i + 1;
    }
    return true;
}

}  // namespace

bool mayBeFolderPart(kx::ByteView sector, uint64_t partitionBytes)
{
    if (*sector.u8(dirent::kName) == dirent::kEndOfFolder || dirent::beginsWithDotEntries(sector))
        return false;
    FolderClusters fc;
    fc.bytesPerCluster = kSectorSize;
    fc.lastCluster = partitionBytes / kSectorSize + boot::kFirstDataCluster;
    return holdsFolderEntries(sector, fc) && checksumsMatch(sector);
}

bool isFolderPart(kx::ByteView cluster, const FolderClusters& fc)
{
    return !dirent::beginsWithDotEntries(cluster) && holdsFolderEntries(cluster, fc) && checksumsMatch(cluster);
}

std::optional<OpenLongName> openLongName(kx::ByteView folder)
{
    size_t used = 0;
    while (folder.has(used * dirent::kSize, dirent::kSize)) {
        if (*folder.u8(used * dirent::kSize) == dirent::kEndOfFolder)
            return std::nullopt;  // the folder ends here: nothing continues it
        ++used;
    }
    if (used == 0)
        return std::nullopt;
    const kx::ByteView last = *folder.sub((used - 1) * dirent::kSize, dirent::kSize);
    if (!isLongSlot(last) || *last.u8(dirent::kName) == dirent::kDeleted || slotOrdinal(last) <= 1)
        return std::nullopt;
    return OpenLongName{slotChecksum(last), slotOrdinal(last)};
}

bool closesLongName(kx::ByteView part, const OpenLongName& open)
{
    uint8_t want = static_cast<uint8_t>(open.lowestOrdinal - 1);
    size_t i = 0;
    for (; want >= 1; ++i, --want) {
        if (!part.has(i * dirent::kSize, dirent::kSize))
            return false;
        const kx::ByteView e = *part.sub(i * dirent::kSize, dirent::kSize);
        if (!isLongSlot(e) || slotOrdinal(e) != want || (*e.u8(kLfnOrdinal) & kLfnLastMark)
            || slotChecksum(e) != open.checksum)
            return false;
    }
    if (!part.has(i * dirent::kSize, dirent::kSize))
        return false;
    const kx::ByteView shortEntry = *part.sub(i * dirent::kSize, dirent::kSize);
    return !isLongSlot(shortEntry) && shortNameChecksum(shortEntry) == open.checksum;
}

}  // namespace kx::brisquet::fmt
