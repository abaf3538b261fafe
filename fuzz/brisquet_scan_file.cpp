// The saved FAT sweep and format-search readers over the input as the file.
#include "Brisquet/Brisquet.h"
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
    tagStLinkNode* list = nullptr;
    read_scan_result_fat(nullptr, file.path().c_str(), &kind, &list, &buffers.info);
    fat_exit();
    fat_fmtRec_exit();
    return 0;
}
