// Implementation notes: thin C wrappers over the module; arguments are checked
// here and no exception leaves the library.
#include <cstring>

#include "hfs_layout.h"
#include "module_state.h"

using namespace kx::torbellin;

extern "C" {

KX_EXPORT int hfsp_init(Partiton_Struct* part)
{
    if (!part)
        return 0;
    try {
        // A volume that cannot be read leaves nothing to sweep; the open itself succeeds.
        (void)openVolumeState(part);
        return 1;
    } catch (...) {
        return 0;
    }
}

KX_EXPORT void* hfsp_searchfile(int mode)
{
    try {
        if (mode == kModeJournal)
            return journalSweep();
        if (mode == kModeSignature)
            return signatureSweep();
    } catch (...) {
        ExportsData_Finish();
    }
    return nullptr;
}

KX_EXPORT int hfsxx_readwirtelogfile(hfsp_file_list_Journal* record, void* buffer, int length)
{
    if (!record || !buffer || length <= 0)
        return -1;
    try {
        return readFoundFile(record, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(length));
    } catch (...) {
        return -1;
    }
}

KX_EXPORT hfsp_file_list_Journal* hfsp_show(const void* record)
{
    if (!record)
        return nullptr;
    try {
        return showFolder(static_cast<const hfsp_file_list_Journal*>(record));
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT int save_scan_result_hfs_x(int, Partiton_Struct* part, const char* path)
{
    if (!part || !path || !*path)
        return -2;
    try {
        return saveScan(part, path);
    } catch (...) {
        return -2;
    }
}

KX_EXPORT int read_scan_result_hfs_x(int, const char* path, int* kind_out, hfsp_file_list_Journal** list,
                                     save_info* info)
{
    if (!path || !*path)
        return -1;
    try {
        return loadScan(path, kind_out, list, info);
    } catch (...) {
        return -2;
    }
}

KX_EXPORT uint64_t hfsp_record_mapped_size(const hfsp_file_list_Journal* record)
{
    if (!record)
        return 0;
    try {
        return mappedBytes(record);
    } catch (...) {
        return 0;
    }
}

KX_EXPORT bool hfsp_record_taken(const hfsp_file_list_Journal* record, Live_Taken_Struct* out)
{
    if (!record || !out)
        return false;
    try {
        return recordTaken(record, *out);
    } catch (...) {
        return false;
    }
}

KX_EXPORT const hfsp_file_list_Journal* hfsp_record_tie(const hfsp_file_list_Journal* record)
{
    if (!record)
        return nullptr;
    try {
        return recordTie(record);
    } catch (...) {
        return nullptr;
    }
}

KX_EXPORT int hfsp_exit(void)
{
    try {
        ModuleState& s = state();
        closeBrowse();
        if (s.mode == kModeSignature)
            releaseSignatureEngine();
        // The list goes in every mode: a reloaded scan fills it without a sweep.
        releaseResults();
        resetOverflowIndex();
        forgetLive();
        forgetPending();
        s.header.reset();
        s.partition = nullptr;
        s.nodeSize = 0;
        s.mode = kModeNone;
    } catch (...) {
    }
    return 0;
}

KX_EXPORT void* hfsp_get_next(void* record)
{
    return record ? static_cast<hfsp_signature_file*>(record)->next : nullptr;
}

KX_EXPORT void* hfsp_get_pre(void* record)
{
    return record ? static_cast<hfsp_signature_file*>(record)->prev : nullptr;
}

KX_EXPORT char* hfsp_get_filename(void* record)
{
    return record ? static_cast<hfsp_signature_file*>(record)->name : nullptr;
}

KX_EXPORT uint64_t hfsp_get_filesize(void* record)
{
    return record ? static_cast<hfsp_signature_file*>(record)->size : 0;
}

KX_EXPORT uint64_t hfsp_get_startsec(void* record)
{
    return record ? static_cast<hfsp_signature_file*>(record)->start_block : UINT64_MAX;
}

KX_EXPORT int hfsp_get_blocksize(void)
{
    return static_cast<int>(state().blockSize);
}

KX_EXPORT int get_info_num(void)
{
    int n = 0;
    const hfsp_file_list_Journal* r = state().head;
    for (r = r ? r->next : nullptr; r; r = r->next)
        ++n;
    return n;
}

KX_EXPORT void __hfsxx_ConversionLH(uint16_t* units, int count)
{
    for (int i = 0; units && i < count; ++i)
        units[i] = static_cast<uint16_t>((units[i] >> 8) | (units[i] << 8));
}

KX_EXPORT int __hfsp_GetFork(uint32_t total_blocks, const uint8_t* extents)
{
    if (!extents)
        return 0;
    return forkExtentCount(total_blocks, kx::ByteView(extents, layout::fork::kExtentsBytes));
}

KX_EXPORT int __hfs_GetLogInfo(void)
{
    return 0;
}

KX_EXPORT int hfsp_readfile(hfsp_signature_file* record, uint32_t* count, uint64_t* position, void* buffer)
{
    try {
        return readSignatureBlock(record, count, position, buffer);
    } catch (...) {
        return -1;
    }
}

KX_EXPORT hfsp_file_list_Journal* hfsp_searchCatalogFile(void)
{
    try {
        return catalogSweep();
    } catch (...) {
        ExportsData_Finish();
        return nullptr;
    }
}

}  // extern "C"
