// Implementation notes: the table of file systems by type code. A type's row
// names its sweep and what its library offers; types no library reads have
// no row.
#include "kx/found_files.h"

#include <algorithm>

#include "sweepers.h"
#include "kx/found_copy.h"
#include "kx/live_allocation.h"

namespace kx::found {
namespace {

using Sweep = bool (*)(Partiton_Struct*, const SweepHooks&, std::string&);
using Reader = RecordReader (*)(Partiton_Struct*, void*);

struct Row {
    int typeCode;
    Sweep sweep;
    Reader reader;
    Capabilities caps;
};

// sweep, copy, save, browse
constexpr Capabilities kNtfs{true, true, true, true};
constexpr Capabilities kFat{true, true, true, true};
constexpr Capabilities kExt{true, true, false, true};
constexpr Capabilities kHfs{true, true, true, true};

constexpr Row kRows[] = {
    {FS_NTFS, sweepNtfs, ntfsRecordReader, kNtfs},   {FS_FAT12, sweepFat, fatRecordReader, kFat},
    {FS_FAT16, sweepFat, fatRecordReader, kFat},     {FS_FAT32, sweepFat, fatRecordReader, kFat},
    {FS_EXT2, sweepExt, extRecordReader, kExt},      {FS_EXT3, sweepExt, extRecordReader, kExt},
    {FS_EXT4, sweepExt, extRecordReader, kExt},      {FS_HFS, sweepHfs, hfsRecordReader, kHfs},
    {FS_HFSPLUS, sweepHfs, hfsRecordReader, kHfs},   {FS_HFSX, sweepHfs, hfsRecordReader, kHfs},
};

const Row* rowFor(int typeCode)
{
    for (const Row& r : kRows)
        if (r.typeCode == typeCode)
            return &r;
    return nullptr;
}

}  // namespace

std::string takenText(const Live_Taken_Struct& taken)
{
    return takenText(taken, Rival{});
}

std::string takenText(const Live_Taken_Struct& taken, const Rival& rival)
{
    kx::UnitCount c;
    c.total = taken.units;
    c.inUse = taken.in_use;
    c.unknown = taken.unknown;
    c.claimed = taken.claimed;
    std::string claimant, damage;
    if (c.claimed || rival.shared) {
        const FormatVerdict own = writtenFormat();
        if (own.kind == FormatVerdict::Whole && !rival.sameBytes) {
            c.claimed = 0;
        } else {
            if (!rival.path.empty()) {
                c.claimed = std::max(c.claimed, rival.shared);
                claimant = rival.path;
            }
            if (own.kind == FormatVerdict::Damaged)
                damage = own.reason;
        }
    }
    std::string text = kx::takenText(c, taken.record_in_use != 0, taken.block_units ? "block" : "cluster", claimant);
    if (!damage.empty() && !text.empty())
        text += "; " + damage;
    return text;
}

std::string claimText(uint64_t claimed, uint64_t held)
{
    return "only " + std::to_string(held) + " of its " + std::to_string(claimed) +
           " bytes are allocated to it (its record is damaged); no more was written";
}

Capabilities capabilitiesFor(int typeCode)
{
    const Row* r = rowFor(typeCode);
    return r ? r->caps : Capabilities{};
}

RecordReader readerForRecord(Partiton_Struct* part, void* record)
{
    const Row* r = part && record ? rowFor(part->type) : nullptr;
    return r ? r->reader(part, record) : RecordReader{};
}

bool sweepFinds(Partiton_Struct* part, const SweepHooks& hooks, std::string& why)
{
    const Row* r = part ? rowFor(part->type) : nullptr;
    if (!r) {
        why = part ? "no sweeper for type " + std::to_string(part->type) : "no partition";
        return false;
    }
    SweepHooks safe = hooks;
    if (!safe.sweepDone)
        safe.sweepDone = [] {};
    if (!safe.each)
        safe.each = [](const Find&) {};
    if (!safe.refused)
        safe.refused = [](uint64_t) {};
    if (!safe.leftOut)
        safe.leftOut = [](const std::string&) {};
    return r->sweep(part, safe, why);
}

}  // namespace kx::found
