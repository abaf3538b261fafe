// Each file-system recogniser over a partition at the start of the input.
// The first byte chooses the recogniser, the second the sector size; the
// rest is the disk.
#include "fuzz_support.h"
#include "kx/rec_probe.h"

namespace {

using Check = int (*)(_Device_List*, Partiton_Struct*);
constexpr Check kChecks[] = {check_FAT, check_NTFS, check_EXFAT, check_EXT, check_HFS, check_HFSP, check_ISO};
constexpr size_t kCheckCount = sizeof kChecks / sizeof kChecks[0];
constexpr int32_t kSectorSizes[] = {512, 1024, 2048, 4096};
constexpr size_t kHeadBytes = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeadBytes || kx::fuzz::tooLarge(size))
        return -1;
    const Check check = kChecks[data[0] % kCheckCount];
    const int32_t sectorSize = kSectorSizes[data[1] % (sizeof kSectorSizes / sizeof kSectorSizes[0])];
    std::vector<uint8_t> bytes(data + kHeadBytes, data + size);
    kx::test::RecProbe probe(bytes, sectorSize);
    if (check(probe.node(), probe.part()) == 0) {
        get_blocksize(probe.part());
        get_partition_free_size(probe.part());
    }
    return 0;
}
