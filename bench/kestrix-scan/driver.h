#pragma once
// Shared pieces of the kestrix-scan driver: the command table, the sweeper
// table by file-system type code, and the output of finds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"

namespace kxscan {

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    const char* usage;
    int (*run)(const Args& args);
};
void registerCommand(const Command& c);
struct CommandRegistrar {
    explicit CommandRegistrar(const Command& c) { registerCommand(c); }
};

// "INDEX [--out DIR]" of the commands that work on one listed partition.
struct PartitionArgs {
    unsigned long index = 0;
    std::string outDir;
};
bool parsePartitionArgs(const Args& args, PartitionArgs& out);
// Builds the device and partition lists and gives the partition of that index,
// with the output folder made; null (lists released, reason on stderr) otherwise.
Partiton_Struct* openListedPartition(const PartitionArgs& args);

// Lists: the N-th node's record, or null.
Partiton_Struct* partitionAt(size_t index);
Physics_Device_Struct* deviceNumbered(uint32_t number);

// Reads `length` bytes at `offset` of a found file into buf; false on failure.
using BlockReader = std::function<bool(uint8_t* buf, uint32_t length, uint64_t offset)>;

// Collects and prints the finds of a sweep: "<size>\t<path>[\t<written>]".
class SweepReport {
public:
    explicit SweepReport(std::string outDir) : m_outDir(std::move(outDir)), m_start(Clock::now()) {}
    const std::string& outDir() const { return m_outDir; }
    bool copying() const { return !m_outDir.empty(); }
    // The sweep itself is over: the time printed stops here, copies are not counted.
    void sweepDone();
    // Prints one find; with --out, copies it in blocks first (path components sanitised).
    void emit(uint64_t size, const std::string& path, uint32_t blockSize, const BlockReader& read);
    // "found <N> files in <seconds> s"
    void finish(const char* noun = "files");
    double seconds() const;
    size_t count() const { return m_count; }

private:
    using Clock = std::chrono::steady_clock;
    std::string m_outDir;
    Clock::time_point m_start;
    Clock::time_point m_end{};
    bool m_done = false;
    size_t m_count = 0;
};

// Writes a find below dir at a path made of sanitised components; never
// overwrites (picks "name (2).ext"). Gives the written path, empty on failure.
std::string copyFind(const std::string& dir, const std::string& relPath, uint64_t size, uint32_t blockSize,
                     const BlockReader& read);

// Sweepers by file-system type code (File_System_Type).
using Sweeper = int (*)(Partiton_Struct* part, SweepReport& report);
void registerSweeper(int typeCode, Sweeper fn);
Sweeper sweeperFor(int typeCode);
// mkdir -p
bool makeDirs(const std::string& path);
struct SweeperRegistrar {
    SweeperRegistrar(std::initializer_list<int> types, Sweeper fn)
    {
        for (int t : types)
            registerSweeper(t, fn);
    }
};

}  // namespace kxscan
