// raw INDEX [--out DIR]: carves the partition of that list index by content
// signature; one line per find "<size>\t<type>\t<offset>[\t<written>]", last
// line "found <N> files in <seconds> s (<MB/s> MB/s)[, <M> not written]".
// A find whose own format shows it is not whole is told on stderr with the
// reason ("not written whole: ..." when it was copied) and makes the status 1.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Marlowen/Marlowen.h"
#include "driver.h"

namespace kx::scan {

kx::found::TakenCheck rawDamageCheck(const search_space_node* find)
{
    return [find] {
        const char* why = Get_File_Damage(find);
        return why ? std::string(why) : std::string();
    };
}

bool tellRawDamage(const search_space_node* find, const std::string& name)
{
    const char* why = Get_File_Damage(find);
    if (!why)
        return false;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", name.c_str(), why);
    return true;
}

namespace {

constexpr double kMega = 1e6;

int runRaw(const Args& args)
{
    PartitionArgs pa;
    if (!parsePartitionArgs(args, pa))
        return 2;
    Partiton_Struct* part = openListedPartition(pa);
    if (!part)
        return 1;
    const std::string& outDir = pa.outDir;
    SweepReport report(outDir);
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    report.sweepDone();
    const double secs = report.seconds();
    const int block = get_blocksize(part);
    const uint32_t blockSize = block > 0 ? static_cast<uint32_t>(block) : 4096u;
    size_t count = 0;
    bool damaged = false;
    for (search_space_node* n = list_search_space; n; n = n->next, ++count) {
        const std::string name = std::to_string(n->offset) + "." + n->type;
        std::printf("%" PRIu64 "\t%s\t%" PRIu64, n->size, n->type, n->offset);
        if (!outDir.empty()) {
            // Blocks in order through the engine's read position, as the window copies.
            const std::string written = report.copy(name, n->size, blockSize,
                [n, part](uint8_t* buf, uint32_t len, uint64_t) {
                    return Get_file_data(part, n, buf, static_cast<int>(len)) >= 0;
                }, rawDamageCheck(n));
            Set_fileRW_Head();
            std::printf("\t%s", written.c_str());
        }
        std::printf("\n");
        if (outDir.empty())
            damaged |= tellRawDamage(n, name);
    }
    std::printf("found %zu files in %.3f s (%.1f MB/s)%s\n", count, secs,
                secs > 0 ? static_cast<double>(part->size) / kMega / secs : 0.0, report.unwrittenNote().c_str());
    Search_FileHeadRceoverMian_exit();
    FullDevStruct_exit();
    return report.unwritten() || damaged ? 1 : 0;
}

const CommandRegistrar reg({"raw", "INDEX [--out DIR]", runRaw});

}  // namespace
}  // namespace kx::scan
