// Implementation notes: the live folder browse over a folder's "$I30" index:
// the root node first, then every allocation block whose bitmap bit is set,
// in block order. Index blocks get the update sequence like MFT records. The
// blocks walked are bounded by the bitmap's bits and the entries by a total
// limit, so no index can make the walk endless.
#include "state.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kx/checked.h"
#include "kx/text.h"

namespace kx::orvelle {

namespace {

using EntryFn = std::function<bool(const IndexEntry&)>;
enum class Walk { Unreadable, NoIndex, Done };

const std::string& indexName()
{
    static const std::string name = utf16Name("$I30");
    return name;
}

std::vector<uint8_t> readWhole(const Volume& v, const AttrData& a, uint64_t limit)
{
    std::vector<uint8_t> out(static_cast<size_t>(std::min(a.size(), limit)));
    out.resize(static_cast<size_t>(a.Ntfs_Read_Attribute(v.partition(), 0, out.data(), out.size())));
    return out;
}

Walk walkAllocation(const Volume& v, ByteView rec, uint64_t folder, uint32_t blockSize, const EntryFn& fn)
{
    const auto bitmap = v.Ntfs_Find_Attribute(rec, folder, attr::kBitmap, indexName(), true);
    const auto alloc = v.Ntfs_Find_Attribute(rec, folder, attr::kIndexAllocation, indexName(), true);
    if (!bitmap || !alloc || alloc->resident())
        return Walk::NoIndex;
    if (!isPowerOfTwo(blockSize) || blockSize < rec::kMinRecordSize || blockSize > rec::kMaxRecordSize)
        return Walk::Done;
    const std::vector<uint8_t> bits = readWhole(v, *bitmap, idx::kMaxBitmap);
    std::vector<uint8_t> block(blockSize);
    bool more = true;
    const uint64_t blocks = std::min<uint64_t>(alloc->size() / blockSize, uint64_t{bits.size()} * 8);
    for (uint64_t k = 0; k < blocks && more; ++k) {
        if (!((bits[k / 8] >> (k % 8)) & 1))
            continue;
        if (alloc->Ntfs_Read_Attribute(v.partition(), k * blockSize, block.data(), blockSize) != blockSize)
            continue;
        if (!ByteView(block.data(), block.size()).equals(0, rec::kMagicIndex))
            continue;
        if (!Ntfs_Fixup_Record(block.data(), block.size()))
            continue;
        walkIndexEntries(ByteView(block.data(), block.size()), idx::kBlockHeader, [&](const IndexEntry& e) {
            more = fn(e);
            return more;
        });
    }
    return Walk::Done;
}

// Walks every entry of a folder's index until fn gives false.
Walk walkFolder(const Volume& v, uint32_t folder, const EntryFn& fn)
{
    std::vector<uint8_t> rec;
    if (!v.Ntfs_Read_Mft_Record(folder, rec))
        return Walk::Unreadable;
    const ByteView r(rec.data(), rec.size());
    const auto root = v.Ntfs_Find_Attribute(r, folder, attr::kIndexRoot, indexName(), true);
    if (!root || !root->resident())
        return Walk::NoIndex;
    const ByteView value(root->value().data(), root->value().size());
    bool more = true;
    walkIndexEntries(value, idx::kRootHeader, [&](const IndexEntry& e) {
        more = fn(e);
        return more;
    });
    const auto flags = value.tail(idx::kRootHeader).le(idx::kHdrFlags);
    if (!more || !flags || !(*flags & idx::kHdrLargeIndex))
        return Walk::Done;
    return walkAllocation(v, r, folder, value.le(idx::kRootBlockSize).value_or(0), fn);
}

void appendListing(ModuleState& s, NTFS_DEL_FILEINFO_t* rec)
{
    if (s.listTail && s.listHead)
        s.listTail->next = rec;
    else
        s.listHead = rec;
    s.listTail = rec;
}

// Every non-folder entry gets the key's real size, with or without the
// archive flag: a copy-out must not write such files empty.
void fillFromEntry(NTFS_DEL_FILEINFO_t& rec, const IndexEntry& e, const FileName& fn)
{
    rec.mft_reference = e.reference;
    rec.parent_reference = fn.parent;
    setRecordName(rec, fn);
    if (fn.flags & fname::kFlagDirectory) {
        rec.kind = 1;
        rec.size = 0;
    } else {
        rec.kind = 0;
        rec.size = fn.realSize;
    }
    rec.creation_time = fn.creation;
}

bool Ntfs_Compare_File_Name(const FileName& fn, const std::string& wanted)
{
    const std::string have = utf16ToUtf8(fn.units.data(), fn.units.size(), false);
    if (have.size() != wanted.size())
        return false;
    if (fn.nameSpace == fname::kNamespacePosix)
        return have == wanted;
    for (size_t i = 0; i < have.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(have[i])) != std::tolower(static_cast<unsigned char>(wanted[i])))
            return false;
    return true;
}

}  // namespace

bool Ntfs_Lookup_File(ModuleState& s, uint32_t folder)
{
    Preview_MFTIndex = static_cast<int32_t>(folder);
    if (!s.volume)
        return false;
    size_t count = 0;
    const Walk w = walkFolder(*s.volume, folder, [&](const IndexEntry& e) {
        const auto fn = parseFileName(e.key);
        if ((e.reference & UINT32_MAX) <= kLastSystemRecord || !fn || fn->nameSpace == fname::kNamespaceDos)
            return true;
        NTFS_DEL_FILEINFO_t* rec = newRecord();
        fillFromEntry(*rec, e, *fn);
        appendListing(s, rec);
        return ++count < idx::kMaxEntries;
    });
    return w != Walk::NoIndex;
}

uint64_t Ntfs_Look_up_File(ModuleState& s, const char* path)
{
    if (!s.volume || !path)
        return UINT64_MAX;
    uint64_t current = kRootRecord;
    std::string p(path);
    size_t pos = 0;
    // Each component takes at least one character: the path bounds the steps.
    while (pos <= p.size()) {
        const size_t sep = p.find_first_of("/\\", pos);
        const std::string part = p.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
        pos = sep == std::string::npos ? p.size() + 1 : sep + 1;
        if (part.empty())
            continue;
        std::optional<uint64_t> found;
        walkFolder(*s.volume, static_cast<uint32_t>(current), [&](const IndexEntry& e) {
            const auto fn = parseFileName(e.key);
            if (fn && Ntfs_Compare_File_Name(*fn, part))
                found = e.reference & kRecordNumberMask;
            return !found;
        });
        if (!found)
            return UINT64_MAX;
        current = *found;
    }
    std::vector<uint8_t> rec;
    if (!s.volume->Ntfs_Read_Mft_Record(current, rec) || checkRecord(ByteView(rec.data(), rec.size())) != Status::Ok)
        return UINT64_MAX;
    return ByteView(rec.data(), rec.size()).le(rec::kOwnNumber).value_or(0);
}

bool clusterInUse(ModuleState& s, Partiton_Struct* part, uint32_t cluster)
{
    closeVolume(s);
    if (!openVolume(s, part))
        return false;
    std::vector<uint8_t> rec;
    if (!s.volume->Ntfs_Read_Mft_Record(kBitmapRecord, rec))
        return false;
    const auto data = s.volume->Ntfs_Find_Attribute(ByteView(rec.data(), rec.size()), kBitmapRecord, attr::kData, {}, true);
    uint8_t byte = 0;
    if (!data || data->Ntfs_Read_Attribute(part, cluster / 8, &byte, 1) != 1)
        return false;
    return (byte >> (cluster % 8)) & 1;
}

}  // namespace kx::orvelle
