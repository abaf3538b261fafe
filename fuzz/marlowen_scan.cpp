// The signature scan over the input as a partition, a read of every find
// (capped), release.
#include <vector>

#include "Marlowen/Marlowen.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kReadBlock = 4096;
constexpr size_t kProbeBytes = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (kx::fuzz::tooLarge(size))
        return -1;
    kx::fuzz::resetProgress();
    kx::fuzz::ImagePartition image(data, size, FS_UNKNOWN, 0, kProbeBytes);
    if (Search_FileHeadRceoverMian(image.part()) > 0) {
        std::vector<uint8_t> buf(kReadBlock);
        size_t budget = kx::fuzz::kMaxFindsRead;
        for (search_space_node* n = list_search_space; n && budget; n = n->next, --budget) {
            Set_fileRW_Head();
            const uint64_t want = std::min<uint64_t>(n->size, kx::fuzz::kMaxReadPerFind);
            for (uint64_t off = 0; off < want; off += kReadBlock)
                if (Get_file_data(image.part(), n, buf.data(), static_cast<int>(kReadBlock)) <= 0)
                    break;
        }
        Set_fileRW_Head();
    }
    Search_FileHeadRceoverMian_exit();
    return 0;
}
