// Implementation notes: the deleted-file sweep. The MFT is read in batches of
// blocks through its remembered run; a block is two clusters for clusters of
// 512 bytes or less, else one cluster, and never less than one record, so
// record numbers follow from block index, cluster size and record size. Each
// slot that is a "FILE" base record with neither the in-use nor the directory
// flag and that has an unnamed data attribute (it and the file name followed
// through its attribute list into extension records) becomes one record,
// reported to the found-file callbacks before it is linked. A record with
// data but no file name is still a file: its name lay in an extension record
// that its deletion emptied (a file of many runs, or one whose later names
// went there: the list goes too once the base holds all that is left). It is
// listed as "LostFile(N)", N its record number, in no folder, as the ext
// sweep names its nameless finds. Nothing is kept per MFT record.
#include "state.h"
#include "kx/progress_meter.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kx::orvelle {

FileName lostName(ByteView record, uint64_t number)
{
    FileName fn;
    const std::string text = "LostFile(" + std::to_string(number) + ")";
    fn.units.assign(text.begin(), text.end());
    fn.storedLength = static_cast<uint8_t>(fn.units.size());
    fn.nameSpace = fname::kNamespacePosix;
    forEachAttribute(record, [&fn](const AttrRef& a) {
        if (a.type == attr::kStandardInformation && !a.nonResident)
            fn.creation = a.value.le(stdinfo::kCreation).value_or(0);
        return a.type != attr::kStandardInformation;
    });
    return fn;
}

namespace {

constexpr uint32_t kSmallCluster = 512;
constexpr uint64_t kBatchBytes = 256u << 10;

struct Sweep {
    const Volume& vol;
    NTFS_DEL_FILEINFO_t* head = nullptr;
    NTFS_DEL_FILEINFO_t* tail = nullptr;

    void slot(uint8_t* bytes, size_t size, uint64_t number)
    {
        if (!Ntfs_Fixup_Record(bytes, size))
            return;
        const ByteView r(bytes, size);
        if (checkRecord(r) != Status::Ok || recordFlags(r) != 0)
            return;
        // An extension record is part of its base's file, never a file of its own.
        if ((*r.le(rec::kBaseReference) & kRecordNumberMask) != 0)
            return;
        auto fn = vol.fileName(r, number);
        const auto data = vol.Ntfs_Find_Attribute(r, number, attr::kData, {}, true);
        if (!data)
            return;
        if (!fn) {
            fn = lostName(r, number);
            if (const std::optional<uint64_t> nameRecord = vol.nameRecordListed(r, number))
                Diagnostic(DIAGNOSTIC_INFO, "Orvelle",
                           "record %llu: its file name lay in extension record %llu, which no longer holds it: listed "
                           "as LostFile(%llu)",
                           static_cast<unsigned long long>(number), static_cast<unsigned long long>(*nameRecord),
                           static_cast<unsigned long long>(number));
            else
                Diagnostic(DIAGNOSTIC_INFO, "Orvelle", "record %llu holds data but no file name: listed as LostFile(%llu)",
                           static_cast<unsigned long long>(number), static_cast<unsigned long long>(number));
        }
        NTFS_DEL_FILEINFO_t* rec = newRecord();
        rec->kind = 0;
        rec->mft_reference = number;
        rec->parent_reference = fn->parent;
        rec->creation_time = fn->creation;
        rec->size = data->size();
        setRecordName(*rec, *fn);
        NotifyFoundFile(rec, SCAN_NTFS);
        if (tail)
            tail->next = rec;
        else
            head = rec;
        tail = rec;
    }
};

uint32_t blockSize(const Geometry& g)
{
    const uint32_t b = g.clusterSize <= kSmallCluster ? 2 * g.clusterSize : g.clusterSize;
    return std::max(b, g.recordSize);
}

}  // namespace

NTFS_DEL_FILEINFO_t* sweepDeleted(ModuleState& s)
{
    if (!s.volume)
        return nullptr;
    const Volume& vol = *s.volume;
    const Geometry& g = vol.geometry();
    const uint32_t block = blockSize(g);
    const uint32_t perBlock = block / g.recordSize;
    const uint64_t blocks = vol.recordCount() / perBlock;
    const uint64_t batch = std::max<uint64_t>(1, kBatchBytes / block);
    std::vector<uint8_t> buf(static_cast<size_t>(batch * block));
    ExportsData_Reset();
    Sweep sw{vol};
    kx::ProgressMeter meter(blocks);
    bool stopped = false;
    for (uint64_t i = 0; i < blocks && !stopped; i += batch) {
        const uint64_t n = std::min(batch, blocks - i);
        const uint64_t got = vol.mft().Ntfs_Read_Attribute(vol.partition(), i * block, buf.data(), n * block);
        for (uint64_t b = 0; b < n; ++b) {
            uint8_t* blk = buf.data() + b * block;
            // After a short batch, each remaining block gets its own try.
            bool whole = (b + 1) * block <= got;
            if (!whole)
                whole = vol.mft().Ntfs_Read_Attribute(vol.partition(), (i + b) * block, blk, block) == block;
            if (whole)
                for (uint32_t j = 0; j < perBlock; ++j)
                    sw.slot(blk + size_t{j} * g.recordSize, g.recordSize, (i + b) * perBlock + j);
            if (!meter.advance(i + b)) {
                stopped = true;
                break;
            }
        }
    }
    if (!stopped)
        ExportsData_Finish();
    GlobSaveDelInFo = sw.head;
    return sw.head;
}

int nameParentStep(ModuleState& s, uint64_t number, NTFS_MFT_ParentID_Name& out)
{
    if (!s.volume)
        return 0;
    std::vector<uint8_t> rec;
    const uint64_t own = number & UINT32_MAX;
    if (!s.volume->Ntfs_Read_Mft_Record(own, rec))
        return 0;
    const auto fn = s.volume->fileName(ByteView(rec.data(), rec.size()), own);
    if (!fn)
        return 0;
    out.parent_reference = fn->parent;
    const uint64_t parent = fn->parent & UINT32_MAX;
    if (!s.volume->Ntfs_Read_Mft_Record(parent, rec))
        return 0;
    const ByteView p(rec.data(), rec.size());
    if (checkRecord(p) != Status::Ok)
        return 0;
    out.flags = static_cast<uint8_t>(recordFlags(p));
    const auto pn = s.volume->fileName(p, parent);
    if (!pn)
        return 0;
    NTFS_DEL_FILEINFO_t tmp{};
    setRecordName(tmp, *pn);
    out.name_length = tmp.name_length;
    std::memcpy(out.name, tmp.name, sizeof out.name);
    return 1;
}

// A parent reference still names its folder when the record there is a
// folder of the same sequence number. Freeing a record advances its number,
// so a deleted folder (not in use) also matches one behind. A record reused
// by another file or folder does not match: its children are orphans.
bool parentIsCurrent(ModuleState& s, uint64_t parentReference)
{
    if (!s.volume)
        return false;
    std::vector<uint8_t> rec;
    if (!s.volume->Ntfs_Read_Mft_Record(parentReference & kRecordNumberMask, rec))
        return false;
    const ByteView p(rec.data(), rec.size());
    if (checkRecord(p) != Status::Ok)
        return false;
    const uint16_t flags = recordFlags(p);
    if (!(flags & rec::kFlagDirectory))
        return false;
    const uint16_t want = static_cast<uint16_t>(parentReference >> kSequenceShift);
    const uint16_t have = p.le(rec::kSequence).value_or(0);
    if (want == 0 || have == want)
        return true;
    return !(flags & rec::kFlagInUse) && static_cast<uint16_t>(have - 1) == want;
}

}  // namespace kx::orvelle
