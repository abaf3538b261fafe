// The saved signature-scan reader (and the saved-scan kind check) over the
// input as the file, then a walk of what was loaded.
#include "Marlowen/Marlowen.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (kx::fuzz::tooLarge(size))
        return -1;
    kx::fuzz::InputFile file(data, size);
    if (!file.ok())
        return 0;
    unsigned kind = 0;
    check_header_type(file.path().c_str(), &kind);
    kx::fuzz::SavedScanBuffers buffers;
    if (read_scan_result_fileheader(0, file.path().c_str(), &buffers.info) == 0) {
        for (search_space_node* n = list_search_space; n; n = n->next) {
            Get_Type(n);
            Get_File_Size(n);
        }
        Get_Dir();
    }
    Search_FileHeadRceoverMian_exit();
    return 0;
}
