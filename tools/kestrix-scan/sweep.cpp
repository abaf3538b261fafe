// sweep INDEX [--out DIR]: opens the partition of that list index with the
// library its type selects, sweeps it and prints one line per find; the last
// line is "found <N> files in <seconds> s[, <M> not written]"; a find not
// written whole is told on stderr and makes the status 1. Deleted records the
// library refused as damaged are counted on stderr at the end (--verbose
// lists each with its reason as the sweep meets it). What the sweep found but
// could not list (past a cap) is told on stderr and makes the status 1.
#include <cstdio>
#include <string>

#include "driver.h"

namespace kx::scan {
namespace {

int runSweep(const Args& args)
{
    PartitionArgs pa;
    if (!parsePartitionArgs(args, pa))
        return 2;
    Partiton_Struct* part = openListedPartition(pa);
    if (!part)
        return 1;
    if (!kx::found::capabilitiesFor(part->type).sweep) {
        std::fprintf(stderr, "no sweeper for type %d\n", part->type);
        FullDevStruct_exit();
        return 1;
    }
    SweepReport report(pa.outDir);
    kx::found::SweepHooks hooks;
    hooks.sweepDone = [&report] { report.sweepDone(); };
    hooks.each = [&report](const kx::found::Find& f) { report.emit(f); };
    uint64_t refused = 0;
    hooks.refused = [&refused](uint64_t count) { refused = count; };
    std::string leftOut;
    hooks.leftOut = [&leftOut](const std::string& text) { leftOut = text; };
    std::string why;
    const bool opened = kx::found::sweepFinds(part, hooks, why);
    if (!opened)
        std::fprintf(stderr, "%s\n", why.c_str());
    const int rc = opened ? 0 : 1;
    const bool whole = report.finish();
    if (refused != 0)
        std::fprintf(stderr, "%llu deleted inodes refused as damaged and left out (--verbose names them)\n",
                     static_cast<unsigned long long>(refused));
    if (!leftOut.empty())
        std::fprintf(stderr, "not listed: %s\n", leftOut.c_str());
    FullDevStruct_exit();
    return rc != 0 ? rc : whole && leftOut.empty() ? 0 : 1;
}

const CommandRegistrar reg({"sweep", "INDEX [--out DIR]", runSweep,
                            "deleted files of an NTFS, FAT or ext2/3/4 partition; on HFS+, files found in the "
                            "journal, deleted or not"});

}  // namespace

namespace {

std::function<void(const kx::found::Find&)> printer(SweepReport& report)
{
    return [&report](const kx::found::Find& f) { report.emit(f); };
}

}  // namespace

void emitNtfsFinds(Partiton_Struct* part, NTFS_DEL_FILEINFO_t* list, SweepReport& report)
{
    kx::found::eachNtfsFind(part, list, printer(report));
}

void emitFatFinds(Partiton_Struct* part, tagStLinkNode* list, SweepReport& report)
{
    kx::found::eachFatFind(part, list, printer(report));
}

void emitHfsFinds(Partiton_Struct* part, hfsp_file_list_Journal* head, SweepReport& report)
{
    kx::found::eachHfsFind(part, head, printer(report));
}

}  // namespace kx::scan
