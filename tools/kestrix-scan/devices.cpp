// devices: one line per device of the device list:
//   <number>\t<size bytes>\t<sector size>\t<path>\t<vendor model>
#include <cinttypes>
#include <cstdio>

#include "driver.h"

namespace kx::scan {
namespace {

int runDevices(const Args& args)
{
    if (!args.empty())
        return 2;
    FullDevStruct();
    for (_Device_List* n = GlobPointer; n; n = n->next) {
        const auto* d = static_cast<const Physics_Device_Struct*>(n->record);
        std::printf("%u\t%" PRIu64 "\t%d\t%s\t%s\n", d->device_number, d->size, d->sector_size, d->path, d->vendor_model);
    }
    FullDevStruct_exit();
    return 0;
}

const CommandRegistrar reg({"devices", "", runDevices});

}  // namespace
}  // namespace kx::scan
