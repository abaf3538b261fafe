// The whole partition-table pass (device listing, MBR/EBR chain, GPT, Apple
// map, dynamic disks, superfloppies and the recognisers of every entry) over
// the input as the only listed disk.
#include <cstdlib>

#include "fuzz_support.h"
#include "kx/part_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (kx::fuzz::tooLarge(size))
        return -1;
    kx::fuzz::InputFile disk(data, size);
    if (!disk.ok())
        return 0;
    kx::test::scanDisks({disk.path()});
    for (Partiton_Struct* p : kx::test::listedPartitions())
        get_blocksize(p);
    kx::test::releaseDisks();
    return 0;
}
