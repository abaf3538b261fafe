// Implementation notes: the C boundary of format recovery; see exports.cpp.
#include <cstring>

#include "format_state.h"

using namespace kx::orvelle;

// Returns whatever the search returns; an exception ends here as a null pointer, because none may
// unwind into a C caller.
KX_EXPORT NTFS_FORMAT_INFO_t* Search_Ntfs_InFo(Partiton_Struct* part)
{
    try {
        return search(part);
    } catch (...) {
        return nullptr;
    }
}

// A negative length is refused before the cast below, which would turn -1 into 4294967295. A
// length of zero passes on to readData.
KX_EXPORT int Ntfs_Read_ForMat_Data(NTFS_FORMAT_INFO_t* record, uint8_t* buffer, int length)
{
    if (!record || !buffer || length < 0)
        return kFormatFailed;
    try {
        return readData(record, buffer, static_cast<uint32_t>(length));
    } catch (...) {
        // Reading may have stopped partway, so the whole buffer is zeroed and a failed call leaves
        // no partial data in it.
        std::memset(buffer, 0, static_cast<size_t>(length));
        return kFormatFailed;
    }
}

KX_EXPORT int Ntfs_Format_Data_Claim(NTFS_FORMAT_INFO_t* record, uint64_t* claimed, uint64_t* held)
{
    if (!record || !claimed || !held)
        return 0;
    try {
        // Results go to locals first, so the caller's two values change only when 1 is returned.
        uint64_t c = 0, h = 0;
        if (!formatDataClaim(record, c, h))
            return 0;
        *claimed = c;
        *held = h;
        return 1;
    } catch (...) {
        return 0;
    }
}

// The first argument is ignored; the step depends on the record alone.
KX_EXPORT NTFS_FORMAT_INFO_t* Nfst_GetFormat_NameParentID(void*, NTFS_FORMAT_INFO_t* record,
                                                         NTFS_MFT_ParentID_Name* out)
{
    if (!record || !out)
        return nullptr;
    try {
        return parentStep(record, *out);
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT uint32_t Nfst_GetFormat_ClusterSize(NTFS_FORMAT_INFO_t* record)
{
    if (!record)
        return 0;
    // The record's own: 0 when no geometry its runs agree with is known.
    try {
        const std::optional<RecordGeometry> g = recordGeometry(record);
        return g ? g->clusterSize : 0;
    } catch (...) {
        return 0;
    }
}

KX_EXPORT uint32_t Ntfs_Format_BlockSize(NTFS_FORMAT_INFO_t* record)
{
    return record ? Nfst_GetFormat_ClusterSize(record) : 0;
}

KX_EXPORT bool Ntfs_Format_LiveUses(uint64_t offset, uint64_t length)
{
    return liveUses(offset, length);
}

KX_EXPORT bool Ntfs_Format_LiveComplete(void)
{
    return liveComplete();
}

KX_EXPORT int NTFS_Free_Format_Info(NTFS_FORMAT_INFO_t* head)
{
    FormatState& st = formatState();
    // Only the list held in the module state has pointers to drop, and they go before the records
    // are freed: head, tail, the folder tables and the saved global. Any other list is freed
    // without touching that state.
    if (head == st.head) {
        st.head = st.tail = nullptr;
        for (auto& table : st.folders)
            table.clear();
        if (GlobSaveFormatInfo == head)
            GlobSaveFormatInfo = nullptr;
    }
    freeFound(head);
    return 1;
}

KX_EXPORT int set_ntfs_foramt_info_to_save(save_info* info)
{
    try {
        return fillFormatSaveInfo(info);
    } catch (...) {
        return 0;
    }
}

KX_EXPORT int get_ntfs_format_info_from_save(save_info* info)
{
    try {
        return takeFormatSaveInfo(info);
    } catch (...) {
        return 0;
    }
}

KX_EXPORT bool check_ntfs_format_save_data(void)
{
    // One filled slot anywhere is enough here, even behind an empty one.
    for (int i = 0; i < NTFS_FORMAT_SLOTS; ++i)
        if (slotFilled(i))
            return true;
    return false;
}

KX_EXPORT void set_ntfs_operate(Partiton_Struct* part)
{
    FormatState& st = formatState();
    st.partition = part;
    st.partitionBytes = part ? part->size : 0;
    // Forgets which record was being read in sequence, so that no read position is tied to the
    // former partition.
    st.Ntfs_Read_Mft_Record = nullptr;
}

KX_EXPORT bool Serial_Number(int slot, uint64_t offset)
{
    try {
        return offsetInSlot(slot, offset);
    } catch (...) {
        return false;
    }
}

KX_EXPORT uint32_t __getLCNlenth(NTFS_ATTR_CONTEXT* context)
{
    if (!context || !context->data)
        return 0;
    // Summed in 64 bits and then capped: 5000000000 clusters give 4294967295 instead of wrapping
    // to a small number. Runs without a disk location count too.
    uint64_t clusters = 0;
    for (const Run& r : context->data->runs())
        clusters += r.length;
    return static_cast<uint32_t>(std::min<uint64_t>(clusters, UINT32_MAX));
}
