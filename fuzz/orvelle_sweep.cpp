// NTFS: open, deleted-file sweep, a read of every find, one step up from each,
// the root folder browse, release.
#include <vector>

#include "Orvelle/Orvelle.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kBootSectorBytes = 512;
constexpr uint32_t kReadBlock = 4096;
constexpr int kDelivered = 0;

void readFind(const NTFS_DEL_FILEINFO_t* r, std::vector<uint8_t>& buf)
{
    Ntfs_RWfile_Set(1);
    for (uint64_t done = 0; done < kx::fuzz::kMaxReadPerFind; done += kReadBlock)
        if (Ntfs_Get_Data(r->mft_reference, buf.data(), kReadBlock) != kDelivered)
            break;
    NTFS_MFT_ParentID_Name parent{};
    Ntfs_Get_NameParentID(r->mft_reference, &parent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (kx::fuzz::tooLarge(size))
        return -1;
    kx::fuzz::resetProgress();
    kx::fuzz::ImagePartition image(data, size, FS_NTFS, 0, kBootSectorBytes);
    if (Initi_Ntfs_InFo(image.part()) == 1) {
        NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
        std::vector<uint8_t> buf(kReadBlock);
        size_t n = 0;
        for (auto* r = list; r && n < kx::fuzz::kMaxFindsRead; r = r->next, ++n)
            readFind(r, buf);
        _Set_ExternUse();
        if (Shwo_Ntfs_Dir(NTFS_ROOT_RECORD)) {
            NTFS_DEL_FILEINFO_t* root = _Get_ExternUse();
            n = 0;
            for (auto* r = root; r && n < kx::fuzz::kMaxFindsRead; r = r->next, ++n)
                if (r->kind == 0)
                    readFind(r, buf);
            NTFS_Free_File_Info(root);
        }
        NTFS_Free_File_Info(list);
    }
    set_info(nullptr, true);
    NTFS_Free_Glod_Exit();
    // The format search over the same bytes: every found record read and walked up.
    NTFS_FORMAT_INFO_t* found = Search_Ntfs_InFo(image.part());
    std::vector<uint8_t> buf(kReadBlock);
    size_t n = 0;
    for (auto* r = found; r && n < kx::fuzz::kMaxFindsRead; r = r->next, ++n) {
        for (uint64_t done = 0; done < kx::fuzz::kMaxReadPerFind; done += kReadBlock)
            if (Ntfs_Read_ForMat_Data(r, buf.data(), kReadBlock) != kDelivered)
                break;
        NTFS_MFT_ParentID_Name parent{};
        Nfst_GetFormat_NameParentID(nullptr, r, &parent);
    }
    NTFS_Free_Format_Info(found);
    NTFS_Free_Glod_Exit();
    return 0;
}
