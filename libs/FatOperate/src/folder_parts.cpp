// Implementation notes: what a cluster holds when no FAT chain vouches for it,
// told by its content alone. One test serves every reader that meets such
// clusters: the clusters after a deleted folder's first, the free clusters the
// sweep looks at after its walk, and the folders of a volume formatted over.
//
// A cluster holds folder entries from some slot on: every slot from there up
// to the folder's end mark (a slot whose first byte is 0, with only such slots
// after it) or to the cluster's end is a well-formed entry, at least one of
// them a short entry, and each run of live long-name slots carries the
// checksum of the live short entry it leads to. The slots before that first
// one were written over by a later file's bytes (a file that took the cluster
// and was deleted in turn); the entries after them are still the folder's.
// The slots are looked at from the end backwards, so a cluster of file data
// is refused at its last slot.
//
// A slot is well-formed in two tiers: its shape (attributes, name bytes, the
// fixed fields of a long-name slot), then a short entry's values (times and
// dates that exist, a start cluster and a size inside the volume).
#include <algorithm>
#include <string_view>

#include "layout.h"
#include "state.h"

namespace kx::brisquet {
namespace {

constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;
constexpr uint8_t kDot = '.';
constexpr uint16_t kMaxHours = 23, kMaxMinutes = 59, kMaxSeconds2 = 29, kMaxMonth = 12;
constexpr uint64_t kFirstCluster = boot::kFirstDataCluster;
constexpr size_t kShortNameBytes = dirent::kNameLength + dirent::kExtLength;
// Bytes a short name never holds (the published format's list of illegal characters).
constexpr std::string_view kIllegalNameBytes{"\"*+,/:;<=>?[\\]|"};
// What a slot written over is turned into: an erased volume label, which
// every folder walk passes over and which never ends a folder.
constexpr uint8_t kPassedOverAttributes = dirent::kAttrVolumeLabel;

bool validTime(uint16_t t)
{
    const dirent::DosTime v = dirent::decodeTime(t);
    return v.hours <= kMaxHours && v.minutes <= kMaxMinutes && v.seconds2 <= kMaxSeconds2;
}

bool validDate(uint16_t d)
{
    if (d == 0)
        return true;
    const dirent::DosDate v = dirent::decodeDate(d);
    return v.month >= 1 && v.month <= kMaxMonth && v.day >= 1;
}

bool isLongSlot(kx::ByteView e)
{
    return *e.le(dirent::kAttributes) == dirent::kAttrLongName;
}

bool isEndSlot(kx::ByteView e)
{
    return *e.u8(dirent::kName) == dirent::kEndOfFolder;
}

bool nameByteOk(uint8_t c)
{
    return c >= kFirstPrintable && c != kDelete && kIllegalNameBytes.find(static_cast<char>(c)) == std::string_view::npos;
}

NotFolder longSlotShape(kx::ByteView e)
{
    const uint8_t first = *e.le(dirent::kLfnOrdinal);
    const uint8_t ord = first & dirent::kLfnOrdinalMask;
    const bool placed = first == (ord | (first & dirent::kLfnLastMark)) && ord >= 1 && ord <= dirent::kMaxLfnOrdinal;
    if ((first != dirent::kDeleted && !placed) || *e.le(dirent::kLfnType) != 0 || *e.le(dirent::kClusterLow) != 0)
        return NotFolder::BadLongSlot;
    return NotFolder::No;
}

// The cheap tier: the slot's shape.
NotFolder slotShape(kx::ByteView e)
{
    if (isLongSlot(e))
        return longSlotShape(e);
    const uint8_t attr = *e.le(dirent::kAttributes);
    if (attr >= dirent::kAttrLimit || (attr & dirent::kAttrVolumeLabel))
        return NotFolder::BadSlot;
    const uint8_t first = *e.u8(dirent::kName);
    // A first byte 0xE5 marks a deleted entry; 0x05 stands for a name's own 0xE5.
    if (first != dirent::kDeleted && first != dirent::kKanjiE5 && (first == kDot || first == dirent::kBlank || !nameByteOk(first)))
        return NotFolder::BadSlot;
    for (size_t i = 1; i < kShortNameBytes; ++i)
        if (!nameByteOk(*e.u8(dirent::kName + i)))
            return NotFolder::BadSlot;
    return NotFolder::No;
}

// The full tier: a short entry's values fit a volume of this size. Every
// writer stamps an entry's last write, so its date is never 0 (the end of a
// file's bytes followed by zeros reads as an entry of zeros otherwise).
NotFolder entryValues(kx::ByteView e, const FolderClusters& fc)
{
    const uint16_t written = *e.le(dirent::kWriteDate);
    if (!validTime(*e.le(dirent::kCreateTime)) || !validDate(*e.le(dirent::kCreateDate))
        || !validDate(*e.le(dirent::kAccessDate)) || !validTime(*e.le(dirent::kWriteTime)) || written == 0
        || !validDate(written))
        return NotFolder::BadDate;
    const uint32_t start = dirent::startCluster(e);
    const bool isDir = *e.le(dirent::kAttributes) & dirent::kAttrDirectory;
    const uint32_t size = *e.le(dirent::kFileSize);
    // Only an empty file has no cluster; a folder always has one.
    if ((start == 0 && (isDir || size != 0)) || (start != 0 && (start < kFirstCluster || start > fc.lastCluster)))
        return NotFolder::BadCluster;
    const uint64_t dataBytes = (fc.lastCluster + 1 - kFirstCluster) * fc.bytesPerCluster;
    if (size > dataBytes || (isDir && size != 0))
        return NotFolder::BadSize;
    return NotFolder::No;
}

NotFolder slotWellFormed(kx::ByteView e, const FolderClusters& fc)
{
    const NotFolder shape = slotShape(e);
    if (shape != NotFolder::No || isLongSlot(e))
        return shape;
    return entryValues(e, fc);
}

kx::ByteView slotAt(kx::ByteView c, size_t i)
{
    return *c.sub(i * dirent::kSize, dirent::kSize);
}

uint8_t checksumOf(kx::ByteView shortEntry)
{
    uint8_t name[kShortNameBytes];
    shortEntry.copyTo(dirent::kName, name, sizeof name);
    return dirent::shortNameChecksum(name);
}

// The first slot from which the live long-name runs in [from, end) lead to
// live short entries of their checksum: a run that does not belongs to
// bytes written over, with everything before it.
size_t checksumsHoldFrom(kx::ByteView c, size_t from, size_t end)
{
    size_t runStart = from;
    for (size_t i = from; i < end; ++i) {
        const kx::ByteView e = slotAt(c, i);
        if (isLongSlot(e))
            continue;
        if (*e.u8(dirent::kName) != dirent::kDeleted) {
            const uint8_t sum = checksumOf(e);
            for (size_t j = runStart; j < i; ++j) {
                const kx::ByteView slot = slotAt(c, j);
                if (*slot.le(dirent::kLfnOrdinal) != dirent::kDeleted && *slot.le(dirent::kLfnChecksum) != sum)
                    from = i + 1;
            }
        }
        runStart = i + 1;
    }
    return from;
}

}  // namespace

FolderPart folderPart(kx::ByteView cluster, const FolderClusters& fc)
{
    FolderPart part;
    const size_t slots = cluster.size() / dirent::kSize;
    if (slots == 0 || isEndSlot(slotAt(cluster, 0))) {
        part.why = NotFolder::EmptyStart;
        return part;
    }
    // Either of the pair at its place opens a folder: that is no part of another.
    if (cluster.equals(0, dirent::kDotName) || cluster.equals(dirent::kSize, dirent::kDotDotName)) {
        part.why = NotFolder::StartsAFolder;
        return part;
    }
    size_t end = slots;
    while (end > 0 && isEndSlot(slotAt(cluster, end - 1)))
        --end;
    size_t first = end;
    NotFolder why = NotFolder::NoEntry;
    while (first > 0) {
        why = slotWellFormed(slotAt(cluster, first - 1), fc);
        if (why != NotFolder::No)
            break;
        --first;
    }
    first = checksumsHoldFrom(cluster, first, end);
    bool sawShort = false;
    for (size_t i = first; i < end && !sawShort; ++i)
        sawShort = !isLongSlot(slotAt(cluster, i));
    if (!sawShort) {
        part.why = first == end ? why : NotFolder::NoEntry;
        return part;
    }
    part.why = NotFolder::No;
    part.firstSlot = first;
    part.ends = end < slots;
    return part;
}

bool holdsFolderEntries(kx::ByteView cluster, const FolderClusters& fc)
{
    return folderPart(cluster, fc).why == NotFolder::No;
}

void passOverWrittenSlots(uint8_t* cluster, size_t firstSlot)
{
    for (size_t i = 0; i < firstSlot; ++i) {
        uint8_t* slot = cluster + i * dirent::kSize;
        std::fill(slot, slot + dirent::kSize, 0);
        slot[dirent::kName] = dirent::kDeleted;
        slot[dirent::kAttributes.offset] = kPassedOverAttributes;
    }
}

const char* notFolderName(NotFolder why)
{
    switch (why) {
    case NotFolder::No: return "folder entries";
    case NotFolder::EmptyStart: return "a folder's end at its start";
    case NotFolder::StartsAFolder: return "another folder's start";
    case NotFolder::BadSlot: return "a slot that is no entry";
    case NotFolder::BadLongSlot: return "a long-name slot out of shape";
    case NotFolder::BadDate: return "a time or date that does not exist";
    case NotFolder::BadCluster: return "a start cluster outside the volume";
    case NotFolder::BadSize: return "a size larger than the volume";
    case NotFolder::NoEntry: return "no short entry";
    }
    return "unknown";
}

}  // namespace kx::brisquet
