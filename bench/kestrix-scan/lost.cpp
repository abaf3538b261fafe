// lost DEVICE [--complete]: searches that device number for lost partitions;
// one line per find "<state>\t<type code>\t<start bytes>\t<size bytes>\t<extended 0|1>",
// last line "found <N> partitions in <seconds> s".
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "Crestiva/Crestiva.h"
#include "driver.h"

namespace kxscan {
namespace {

// Searches one numbered device for lost partitions and prints what was found. Arguments are
// checked before the device list is built, so a usage error returns 2 with nothing to release,
// while later exits release the list. A search without finds still prints its last line and
// returns 0. The registrar at the end enters the command in the shared table before main() runs.
int runLost(const Args& args)
{
    if (args.empty() || args.size() > 2)
        return 2;
    unsigned long number = 0;
    // The bound keeps the cast below exact: 4294967296 would otherwise become device 0.
    if (!parseNumber(args[0], number) || number > UINT32_MAX)
        return 2;
    int mode = CRESTIVA_MODE_QUICK;
    if (args.size() == 2) {
        if (args[1] != "--complete")
            return 2;
        mode = CRESTIVA_MODE_COMPLETE;
    }
    FullDevStruct();
    Physics_Device_Struct* dev = deviceNumbered(static_cast<uint32_t>(number));
    if (!dev) {
        std::fprintf(stderr, "no device numbered %lu\n", number);
        FullDevStruct_exit();
        return 1;
    }
    set_ExportsData(true);
    const auto t0 = std::chrono::steady_clock::now();
    _Partition_Info* head = search_part(dev, mode, 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    size_t count = 0;
    for (_Partition_Info* n = head; n; n = n->next, ++count) {
        // The fallback record stands in when the find has no partition record; with neither, type,
        // start and size print as 0.
        const Partiton_Struct* p = n->partition ? n->partition : n->fallback;
        std::printf("%u\t%d\t%" PRIu64 "\t%" PRIu64 "\t%d\n", n->state, p ? p->type : 0, p ? p->start : 0,
                    p ? p->size : 0, n->extended ? 1 : 0);
    }
    std::printf("found %zu partitions in %.3f s\n", count, secs);
    bs_exit();
    FullDevStruct_exit();
    return 0;
}

const CommandRegistrar reg({"lost", "DEVICE [--complete]", runLost});

}  // namespace
}  // namespace kxscan
