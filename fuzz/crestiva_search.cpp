// The lost-partition search over the input as a disk; the first byte chooses
// the quick or the complete search, the rest is the disk. Every find's record
// is then checked once more as the windows do.
#include "Crestiva/Crestiva.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || kx::fuzz::tooLarge(size))
        return -1;
    const int mode = (data[0] & 1) ? CRESTIVA_MODE_COMPLETE : CRESTIVA_MODE_QUICK;
    kx::test::MemDevice disk(data + 1, size - 1);
    kx::fuzz::resetProgress();
    for (_Partition_Info* n = search_part(disk.record(), mode, 0); n; n = n->next)
        if (n->partition) {
            is_ok(n->partition);
            get_blocksize(n->partition);
        }
    bs_exit();
    return 0;
}
