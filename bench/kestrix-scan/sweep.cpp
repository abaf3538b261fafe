// sweep INDEX [--out DIR]: opens the partition of that list index with the
// library its type selects, sweeps it and prints one line per find; the last
// line is "found <N> files in <seconds> s[, <M> not written]"; a find not
// written whole is told on stderr and makes the status 1.
#include <cstdio>

#include "driver.h"

namespace kxscan {
namespace {

int runSweep(const Args& args)
{
    PartitionArgs pa;
    if (!parsePartitionArgs(args, pa))
        return 2;
    Partiton_Struct* part = openListedPartition(pa);
    if (!part)
        return 1;
    const Sweeper fn = sweeperFor(part->type);
    if (!fn) {
        std::fprintf(stderr, "no sweeper for type %d\n", part->type);
        FullDevStruct_exit();
        return 1;
    }
    SweepReport report(pa.outDir);
    const int rc = fn(part, report);
    const bool whole = report.finish();
    FullDevStruct_exit();
    return rc != 0 ? rc : whole ? 0 : 1;
}

const CommandRegistrar reg({"sweep", "INDEX [--out DIR]", runSweep,
                            "deleted files of an NTFS, FAT or ext2/3/4 partition; on HFS+, files found in the "
                            "journal, deleted or not"});

}  // namespace

}  // namespace kxscan
