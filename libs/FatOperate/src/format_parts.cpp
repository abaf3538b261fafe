// Implementation notes: the parts of old folders that do not follow their
// first cluster. A folder grows one cluster at a time wherever the FAT had
// room, so its later clusters may lie behind other folders and files; with
// the FAT gone, only their content shows them. A folder part is a cluster
// that holds folder entries by the one content test every reader shares
// (folder_parts.cpp) without the "." and ".." pair. A part is joined to the
// folder it continues only when that can be shown: the folder's last cluster
// ends in a long name whose remaining slots, down to the first, open the part
// and lead to a short entry of the same checksum. Any other part is listed as
// a lost folder of its own.
//
// Bounds: sectors are noted up to the candidate cap, in partition order; a
// cluster once taken (by a folder, joined, or lost) is never taken again.
#include "format_state.h"
#include "layout.h"

namespace kx::brisquet::fmt {
namespace {

bool isLongSlot(kx::ByteView e)
{
    return *e.le(dirent::kAttributes) == dirent::kAttrLongName;
}

uint8_t shortNameChecksum(kx::ByteView e)
{
    uint8_t name[dirent::kNameLength + dirent::kExtLength];
    e.copyTo(dirent::kName, name, sizeof name);
    return dirent::shortNameChecksum(name);
}

uint8_t slotChecksum(kx::ByteView e)
{
    return *e.le(dirent::kLfnChecksum);
}

uint8_t slotOrdinal(kx::ByteView e)
{
    return static_cast<uint8_t>(*e.le(dirent::kLfnOrdinal) & dirent::kLfnOrdinalMask);
}

}  // namespace

bool mayBeFolderPart(kx::ByteView sector, uint64_t partitionBytes)
{
    FolderClusters fc;
    fc.bytesPerCluster = kSectorSize;
    fc.lastCluster = partitionBytes / kSectorSize + boot::kFirstDataCluster;
    return holdsFolderEntries(sector, fc);
}

bool isFolderPart(kx::ByteView cluster, const FolderClusters& fc)
{
    return holdsFolderEntries(cluster, fc);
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
        if (!isLongSlot(e) || slotOrdinal(e) != want || (*e.le(dirent::kLfnOrdinal) & dirent::kLfnLastMark)
            || slotChecksum(e) != open.checksum)
            return false;
    }
    if (!part.has(i * dirent::kSize, dirent::kSize))
        return false;
    const kx::ByteView shortEntry = *part.sub(i * dirent::kSize, dirent::kSize);
    return !isLongSlot(shortEntry) && shortNameChecksum(shortEntry) == open.checksum;
}

}  // namespace kx::brisquet::fmt
