// The saved HFS+ sweep reader over the input as the file.
#include "Torbellin/Torbellin.h"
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
    hfsp_file_list_Journal* list = nullptr;
    read_scan_result_hfs_x(0, file.path().c_str(), &kind, &list, &buffers.info);
    hfsp_exit();
    return 0;
}
