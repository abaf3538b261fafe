// list: one line per entry of the partition list, in list order:
//   <index>\t<type code>\t<file-system name>\t<start bytes>\t<size bytes>\t<label>
// and on standard error, per disk whose table is not read, why.
#include <cinttypes>
#include <cstdio>

#include "Dunmarrow/partition_tables.h"
#include "driver.h"

namespace kx::scan {
namespace {

int runList(const Args& args)
{
    if (!args.empty())
        return 2;
    FullDevStruct();
    FullPartitionBlock();
    // A disk whose table is there but not read is never left as an empty list without a word.
    for (_Device_List* n = GlobPointer; n; n = n->next) {
        const auto* d = static_cast<const Physics_Device_Struct*>(n->record);
        if (const char* note = Get_Table_Note(d->device_number))
            std::fprintf(stderr, "%s: %s\n", d->path, note);
    }
    size_t index = 0;
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next, ++index) {
        const auto* p = static_cast<const Partiton_Struct*>(n->record);
        std::printf("%zu\t%d\t%.*s\t%" PRIu64 "\t%" PRIu64 "\t%.*s\n", index, p->type, int(sizeof p->fs_name), p->fs_name, p->start, p->size,
                    int(sizeof p->label), p->label);
    }
    FullDevStruct_exit();
    FullPartitionBlock_exit();
    return 0;
}

const CommandRegistrar reg({"list", "", runList});

}  // namespace
}  // namespace kx::scan
