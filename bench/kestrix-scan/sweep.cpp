// sweep INDEX [--out DIR]: opens the partition of that list index with the
// library its type selects, sweeps it and prints one line per find; the last
// line is "found <N> files in <seconds> s".
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "driver.h"

namespace kxscan {
namespace {

int runSweep(const Args& args)
{
    if (args.empty())
        return 2;
    char* end = nullptr;
    const unsigned long index = std::strtoul(args[0].c_str(), &end, 10);
    if (!end || *end)
        return 2;
    std::string outDir;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size())
            outDir = args[++i];
        else
            return 2;
    }
    FullDevStruct();
    FullPartitionBlock();
    Partiton_Struct* part = partitionAt(index);
    if (!part) {
        std::fprintf(stderr, "no partition at index %lu\n", index);
        FullDevStruct_exit();
        return 1;
    }
    const Sweeper fn = sweeperFor(part->type);
    if (!fn) {
        std::fprintf(stderr, "no sweeper for type %d\n", part->type);
        FullDevStruct_exit();
        return 1;
    }
    if (!outDir.empty() && !makeDirs(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", outDir.c_str());
        FullDevStruct_exit();
        return 1;
    }
    SweepReport report(outDir);
    const int rc = fn(part, report);
    report.finish();
    FullDevStruct_exit();
    return rc;
}

const CommandRegistrar reg({"sweep", "INDEX [--out DIR]", runSweep});

}  // namespace

}  // namespace kxscan
