// Implementation notes: all module state of the library. Opening resets it
// completely; closing is idempotent and safe after an open that failed.
#include "state.h"

#include <cstdlib>

extern "C" {
KX_EXPORT int32_t Preview_MFTIndex = 0;
KX_EXPORT int32_t NTFS_Preview = 0;
KX_EXPORT int32_t Preview = 0;
KX_EXPORT NTFS_DEL_FILEINFO_t* ExternUse_Last = nullptr;
KX_EXPORT NTFS_DEL_FILEINFO_t* GlobSaveDelInFo = nullptr;
KX_EXPORT void* GlobSaveFormatInfo = nullptr;
}

namespace kx::orvelle {

ModuleState& state()
{
    static ModuleState s;
    return s;
}

NTFS_DEL_FILEINFO_t* newRecord()
{
    return reinterpret_cast<NTFS_DEL_FILEINFO_t*>(MALLOC(sizeof(NTFS_DEL_FILEINFO_t)));
}

void freeRecords(NTFS_DEL_FILEINFO_t* head)
{
    while (head) {
        NTFS_DEL_FILEINFO_t* next = head->next;
        std::free(head);
        head = next;
    }
}

void closeVolume(ModuleState& s)
{
    s.volume.reset();
    s.fileData.reset();
    s.partition = nullptr;
    s.fileNumber = kNoFile;
    s.filePosition = 0;
    forgetLive(s);
}

int openVolume(ModuleState& s, Partiton_Struct* part)
{
    if (!part)
        return 0;
    // The browse keeps its volume, unless another partition is asked for.
    const bool same = s.partition == part && s.partitionStart == part->start
        && s.partitionDevice == part->device_number;
    if (NTFS_Preview == 1 && Preview && s.volume && same)
        return 1;
    closeVolume(s);
    if (part->type != FS_NTFS)
        return 0;
    s.volume = Volume::open(part);
    if (!s.volume)
        return 0;
    s.partition = part;
    s.partitionStart = part->start;
    s.partitionDevice = part->device_number;
    Preview = 1;
    return 1;
}

}  // namespace kx::orvelle
