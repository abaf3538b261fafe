// The saved NTFS sweep and format-search readers over the input as the file.
#include "Orvelle/Orvelle.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (kx::fuzz::tooLarge(size))
        return -1;
    kx::fuzz::InputFile file(data, size);
    if (!file.ok())
        return 0;
    kx::fuzz::SavedScanBuffers buffers;
    int kind = 0;
    NTFS_DEL_FILEINFO_t* list = nullptr;
    if (read_scan_result_ntfs(nullptr, file.path().c_str(), &kind, &list, &buffers.info) == 0) {
        if (kind == SCAN_NTFS_FORMAT)
            NTFS_Free_Format_Info(reinterpret_cast<NTFS_FORMAT_INFO_t*>(list));
        else
            NTFS_Free_File_Info(list);
    }
    set_info(nullptr, true);
    NTFS_Free_Glod_Exit();
    return 0;
}
