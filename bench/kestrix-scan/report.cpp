// Output of finds shared by the sweep, raw and lost commands.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "driver.h"
#include "kx/text.h"

namespace kxscan {
namespace {

// Turns finds into output lines and, when an output folder is given, into copied files. A command
// parses its operands, opens the listed partition and passes the report to a sweeper, which calls
// emit() for its finds; finish() then prints the total. Copies go through copyFind(), which pulls
// the data block by block from the reader it is given. The sweeper table is built on first use
// because registrars fill it before main() starts.
std::map<int, Sweeper>& sweepers()
{
    static std::map<int, Sweeper> table;
    return table;
}

}  // namespace

Sweeper sweeperFor(int typeCode)
{
    const auto it = sweepers().find(typeCode);
    return it == sweepers().end() ? nullptr : it->second;
}

bool parsePartitionArgs(const Args& args, PartitionArgs& out)
{
    if (args.empty())
        return false;
    char* end = nullptr;
    out.index = std::strtoul(args[0].c_str(), &end, 10);
    // The whole text must be a number: "12x" stops at the x and is refused. An empty string also
    // ends at its terminator, hence the separate test.
    if (!end || *end || args[0].empty())
        return false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size())
            out.outDir = args[++i];
        else
            return false;
    }
    return true;
}

Partiton_Struct* openListedPartition(const PartitionArgs& args)
{
    FullDevStruct();
    FullPartitionBlock();
    Partiton_Struct* part = partitionAt(args.index);
    const char* why = nullptr;
    if (!part)
        why = "no partition at that index";
    else if (!args.outDir.empty() && !makeDirs(args.outDir))
        why = "cannot create the output folder";
    if (why) {
        std::fprintf(stderr, "%s (%lu %s)\n", why, args.index, args.outDir.c_str());
        FullDevStruct_exit();
        return nullptr;
    }
    // The record belongs to the list, so the caller releases the lists only after its last use of
    // it.
    return part;
}

bool makeDirs(const std::string& path)
{
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash: "/a/b" makes "/a", then "/a/b" when
        // no slash is left.
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

void registerSweeper(int typeCode, Sweeper fn)
{
    sweepers()[typeCode] = fn;
}

void SweepReport::sweepDone()
{
    // Only the first call sets the end, so the later call from finish() does not add copying time.
    if (!m_done) {
        m_end = Clock::now();
        m_done = true;
    }
}

double SweepReport::seconds() const
{
    const auto end = m_done ? m_end : Clock::now();
    return std::chrono::duration<double>(end - m_start).count();
}

void SweepReport::emit(uint64_t size, const std::string& path, uint32_t blockSize, const BlockReader& read)
{
    ++m_count;
    if (!copying()) {
        std::printf("%" PRIu64 "\t%s\n", size, path.c_str());
        return;
    }
    const std::string written = copyFind(m_outDir, path, size, blockSize, read);
    // A failed copy prints "-" in the third column and stays in the count.
    std::printf("%" PRIu64 "\t%s\t%s\n", size, path.c_str(), written.empty() ? "-" : written.c_str());
}

void SweepReport::finish(const char* noun)
{
    sweepDone();
    std::printf("found %zu %s in %.3f s\n", m_count, noun, seconds());
}

std::string copyFind(const std::string& dir, const std::string& relPath, uint64_t size, uint32_t blockSize,
                     const BlockReader& read)
{
    // Every component of the find's path is sanitised; folders are made as needed.
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty components are dropped: "a//b/" gives a and b. The <= lets a trailing slash end the
    // loop through one last empty component.
    while (start <= relPath.size()) {
        const size_t slash = relPath.find('/', start);
        const std::string comp = relPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!comp.empty())
            parts.push_back(kx::sanitizeComponent(comp));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (parts.empty())
        parts.push_back(kx::sanitizeComponent(""));
    std::string folder = dir;
    // Stops before the last component, which is the file's name.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        folder += "/" + parts[i];
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return {};
    }
    const std::string target = kx::uniqueOutputPath(folder, parts.back());
    if (target.empty())
        return {};
    // The x makes the open fail if the file exists by now, so one created since the name was
    // picked is not overwritten.
    std::FILE* f = std::fopen(target.c_str(), "wbx");
    if (!f)
        return {};
    // A block size of 0 would never advance the offset, so it is accepted only for an empty find,
    // which gives an empty file.
    bool good = blockSize != 0 || size == 0;
    std::vector<uint8_t> buf(blockSize ? blockSize : 1);
    for (uint64_t off = 0; good && off < size; off += blockSize) {
        // The last block is cut to what remains: 10000 bytes in blocks of 4096 are written as
        // 4096, 4096 and 1808.
        const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(blockSize, size - off));
        // Clearing each round keeps the previous block's bytes out of one whose read delivers
        // nothing.
        std::fill(buf.begin(), buf.end(), 0);
        read(buf.data(), len, off);  // a failed read leaves zeros: the file keeps its size
        good = std::fwrite(buf.data(), 1, len, f) == len;
    }
    // Closing comes first in the expression so it happens even after a failed write; buffered data
    // may fail to reach the disk only here.
    good = (std::fclose(f) == 0) && good;
    return good ? target : std::string();
}

}  // namespace kxscan
