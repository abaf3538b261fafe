// Implementation notes: the C boundary. Each export checks its arguments,
// runs the C++ code inside try/catch and maps the outcome to its documented
// code; no exception and no C++ type leaves the library.
#include "format_state.h"
#include "state.h"

#include <cstring>

using namespace kx::orvelle;

extern "C" {

KX_EXPORT int Initi_Ntfs_InFo(Partiton_Struct* part)
{
    try {
        return openVolume(state(), part);
    } catch (...) {
        closeVolume(state());
        return 0;
    }
}

KX_EXPORT int Ntfs_Mft_Unread(Partiton_Struct* part, uint64_t* last_read, uint64_t* unread)
{
    if (!part || !last_read || !unread)
        return 0;
    try {
        const ModuleState& s = state();
        std::unique_ptr<Volume> own;
        const Volume* v = s.volume.get();
        if (!v || s.partition != part || s.partitionStart != part->start || s.partitionDevice != part->device_number) {
            if (part->type != FS_NTFS)
                return 0;
            own = Volume::open(part);
            v = own.get();
        }
        if (!v || v->shortfall().unread == 0)
            return 0;
        *last_read = v->shortfall().lastRead;
        *unread = v->shortfall().unread;
        return 1;
    } catch (...) {
        return 0;
    }
}

KX_EXPORT int Ntfs_Read_File(NTFS_FILE_HANDLE* handle, uint32_t length, uint32_t* count, uint8_t* buffer)
{
    if (!handle || !handle->context || !handle->context->data || !buffer || !count)
        return 0;
    try {
        const uint64_t got =
            handle->context->data->Ntfs_Read_Attribute(handle->context->partition, handle->position, buffer, length);
        if (got == 0)
            return 0;
        *count = static_cast<uint32_t>(got);
        handle->position += got;
        return 1;
    } catch (...) {
        return 0;
    }
}

KX_EXPORT int Ntfs_Get_MFTID(const uint8_t* record)
{
    if (!record)
        return -1;
    const kx::ByteView r(record, rec::kHeaderSize);
    if (!r.equals(rec::kMagic, rec::kMagicFile))
        return -1;
    return static_cast<int>(*r.le(rec::kOwnNumber));
}

KX_EXPORT NTFS_DEL_FILEINFO_t* Ntfs_Get_Del_File(void)
{
    try {
        return sweepDeleted(state());
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT int Ntfs_Get_NameParentID(uint64_t number, NTFS_MFT_ParentID_Name* out)
{
    if (!out)
        return 0;
    try {
        return nameParentStep(state(), number, *out);
    } catch (...) {
        return 0;
    }
}

KX_EXPORT int Ntfs_Parent_Is_Current(uint64_t parent_reference)
{
    try {
        return parentIsCurrent(state(), parent_reference) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

KX_EXPORT void Get_File_Time(void* record, uint64_t time, bool deleted_record)
{
    // The format-recovery record is not kept by this library version.
    if (record && deleted_record)
        static_cast<NTFS_DEL_FILEINFO_t*>(record)->creation_time = time;
}

KX_EXPORT bool Ntfs_is_RepeatMTF(NTFS_ATTR_CONTEXT*)
{
    return true;
}

KX_EXPORT int Ntfs_Get_Data(uint64_t number, uint8_t* buffer, uint32_t length)
{
    if (!buffer)
        return 2;
    try {
        return getData(state(), number, buffer, length);
    } catch (...) {
        std::memset(buffer, 0, length);
        return 2;
    }
}

KX_EXPORT bool Ntfs_Record_Taken(const NTFS_DEL_FILEINFO_t* record, Live_Taken_Struct* out)
{
    if (!record || !out)
        return false;
    *out = Live_Taken_Struct{};
    try {
        return recordTaken(state(), record, *out);
    } catch (...) {
        *out = Live_Taken_Struct{};
        return false;
    }
}

KX_EXPORT int Ntfs_Data_Claim(uint64_t number, uint64_t* claimed, uint64_t* held)
{
    if (!claimed || !held)
        return 0;
    try {
        uint64_t c = 0, h = 0;
        if (!dataClaim(state(), number, c, h))
            return 0;
        *claimed = c;
        *held = h;
        return 1;
    } catch (...) {
        return 0;
    }
}

KX_EXPORT void Ntfs_RWfile_Set(uint32_t kind)
{
    ModuleState& s = state();
    if (kind == 1) {
        s.fileNumber = kNoFile;
        s.fileData.reset();
    }
    s.filePosition = 0;
}

KX_EXPORT bool Shwo_Ntfs_Dir(uint32_t folder)
{
    try {
        return Ntfs_Lookup_File(state(), folder);
    } catch (...) {
        return false;
    }
}

KX_EXPORT NTFS_DEL_FILEINFO_t* _Get_ExternUse(void)
{
    ModuleState& s = state();
    NTFS_Preview = 1;
    if (ExternUse_Last && ExternUse_Last != s.listHead)
        ExternUse_Last->next = s.listHead;
    if (s.listHead)
        s.listHandedOut = true;
    return s.listHead;
}

KX_EXPORT void _Set_ExternUse(void)
{
    ModuleState& s = state();
    if (s.listHead) {
        // A listing never handed out is not reachable from the chain: free it.
        if (s.listHandedOut)
            ExternUse_Last = s.listTail;
        else
            freeRecords(s.listHead);
    }
    s.listHead = s.listTail = nullptr;
    s.listHandedOut = false;
}

KX_EXPORT int NTFS_Free_File_Info(NTFS_DEL_FILEINFO_t* head)
{
    ModuleState& s = state();
    freeRecords(head);
    if (!s.listHandedOut)
        freeRecords(s.listHead);
    s.listHead = s.listTail = nullptr;
    s.listHandedOut = false;
    ExternUse_Last = nullptr;
    return 1;
}

KX_EXPORT int NTFS_Free_Glod_Exit(void)
{
    ModuleState& s = state();
    closeVolume(s);
    clearSlots();
    if (!s.listHandedOut)
        freeRecords(s.listHead);
    s.listHead = s.listTail = nullptr;
    s.listHandedOut = false;
    NTFS_Preview = 0;
    Preview = 0;
    Preview_MFTIndex = 0;
    return 1;
}

KX_EXPORT uint64_t Ntfs_Open_Dir(const char* path)
{
    try {
        return Ntfs_Look_up_File(state(), path);
    } catch (...) {
        return UINT64_MAX;
    }
}

KX_EXPORT uint64_t Ntfs_Get_FlieSize(uint64_t number, const NTFS_DEL_FILEINFO_t* list)
{
    size_t steps = 0;
    for (const NTFS_DEL_FILEINFO_t* r = list; r && steps < idx::kMaxEntries * 16; r = r->next, ++steps)
        if (r->kind == 0 && r->mft_reference == number)
            return r->size;
    try {
        ModuleState& s = state();
        std::vector<uint8_t> rec;
        if (!s.volume || !s.volume->Ntfs_Read_Mft_Record(number & UINT32_MAX, rec))
            return 0;
        const auto data = s.volume->Ntfs_Find_Attribute(kx::ByteView(rec.data(), rec.size()), number & UINT32_MAX,
                                                  attr::kData, {}, true);
        return data ? data->size() : 0;
    } catch (...) {
        return 0;
    }
}

KX_EXPORT bool Ntfs_Fat_Cmp(Partiton_Struct* part, uint32_t cluster)
{
    try {
        return clusterInUse(state(), part, cluster);
    } catch (...) {
        return false;
    }
}

KX_EXPORT int save_scan_result_ntfs(int type, Partiton_Struct* part, const char* path)
{
    try {
        return saveScan(type, part, path);
    } catch (...) {
        return -2;
    }
}

KX_EXPORT int read_scan_result_ntfs(void*, const char* path, int* kind, NTFS_DEL_FILEINFO_t** first, save_info* info)
{
    try {
        return readScan(path, kind, first, info);
    } catch (...) {
        return -2;
    }
}

KX_EXPORT int set_info(void* list, bool deleted)
{
    if (deleted)
        GlobSaveDelInFo = static_cast<NTFS_DEL_FILEINFO_t*>(list);
    else
        GlobSaveFormatInfo = list;
    return 1;
}

}  // extern "C"
