#pragma once
// Shared pieces of the kestrix-scan driver: the command table and the output
// of finds (the finds themselves come from the found-file facade).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/found_files.h"
#include "kx/output_names.h"

struct search_space_node;

// Found-record lists of the scanner libraries.
struct NTFS_DEL_FILEINFO_t;
struct tagStLinkNode;
struct hfsp_file_list_Journal;

namespace kx::scan {

using Args = std::vector<std::string>;

// A command gives 2 for bad arguments: the driver then prints the usage.
struct Command {
    const char* name;
    const char* usage;
    int (*run)(const Args& args);
    const char* help = "";
};
void registerCommand(const Command& c);

// The backup command runs in its own program beside the driver (the engines
// need Qt Core and SQLite, which no other command loads).
inline constexpr char kBackupProgram[] = "kestrix-scan-backup";
inline constexpr char kBackupUsage[] =
    "list [--root DIR] | count DIR | export DIR CATEGORY FILE | media DIR CATEGORY OUTDIR";
inline constexpr char kBackupHelp[] =
    "iPhone backups: the backups below the root, a backup's category counts, one "
    "list category to .xls/.xml/.txt, one file category copied out";
struct CommandRegistrar {
    explicit CommandRegistrar(const Command& c) { registerCommand(c); }
};

// "INDEX [--out DIR]" of the commands that work on one listed partition.
struct PartitionArgs {
    unsigned long index = 0;
    std::string outDir;
};
bool parsePartitionArgs(const Args& args, PartitionArgs& out);
// A list index or device number: decimal digits only, no sign, in range.
bool parseNumber(const std::string& text, unsigned long& out);
// Builds the device and partition lists and gives the partition of that index,
// with the output folder made; null (lists released, reason on stderr) otherwise.
Partiton_Struct* openListedPartition(const PartitionArgs& args);

// Lists: the N-th node's record, or null.
Partiton_Struct* partitionAt(size_t index);
Physics_Device_Struct* deviceNumbered(uint32_t number);

// Reads `length` bytes at `offset` of a found file into buf; false on failure.
using BlockReader = kx::found::BlockReader;

// Result of copying one find: where it went (empty when nowhere) and, when it
// was not written whole, why.
struct CopyResult {
    std::string path;
    std::string problem;
};

// Writes a find below dir at a path made of sanitised, fitted components;
// never overwrites and never follows a link (picks "name (2).ext"); a folder
// whose name a file holds becomes "name (2)". A block whose read fails is
// written as zeros and the copy is told incomplete.
CopyResult copyFind(kx::OutputNamer& namer, const std::string& dir, const std::string& relPath, uint64_t size,
                    uint32_t blockSize, const BlockReader& read);

// Collects and prints the finds of a sweep: "<size>\t<path>[\t<written>]".
// Every find not written, or not written whole, is told on stderr.
class SweepReport {
public:
    explicit SweepReport(std::string outDir) : m_outDir(std::move(outDir)), m_start(Clock::now()) {}
    const std::string& outDir() const { return m_outDir; }
    bool copying() const { return !m_outDir.empty(); }
    // The sweep itself is over: the time printed stops here, copies are not counted.
    void sweepDone();
    // Prints one find; with --out, copies it in blocks first.
    void emit(uint64_t size, const std::string& path, uint32_t blockSize, const BlockReader& read);
    // The same for a find of the facade: a copy that may hold another file's
    // data is told as not written whole.
    void emit(const kx::found::Find& f);
    // Prints one find that is not copied, and tells why on stderr.
    void notWritten(uint64_t size, const std::string& path, const std::string& why);
    // Copies one find below the output folder; gives the third column ("-" when
    // nothing was written) and counts and tells a copy that is not whole.
    std::string copy(const std::string& path, uint64_t size, uint32_t blockSize, const BlockReader& read,
                     const kx::found::TakenCheck& taken = {});
    // "found <N> files in <seconds> s[, <M> not written]"; false when M > 0.
    bool finish(const char* noun = "files");
    // ", <M> not written" when M > 0, else empty.
    std::string unwrittenNote() const;
    double seconds() const;
    size_t count() const { return m_count; }
    size_t unwritten() const { return m_unwritten; }

private:
    using Clock = std::chrono::steady_clock;
    std::string m_outDir;
    Clock::time_point m_start;
    Clock::time_point m_end{};
    bool m_done = false;
    size_t m_count = 0;
    size_t m_unwritten = 0;
    kx::OutputNamer m_namer;
};

// A raw find's damage as its own format shows it, for a copy: empty when the
// format found none.
kx::found::TakenCheck rawDamageCheck(const search_space_node* find);
// Tells a raw find's damage on stderr after its line ("<name>: <reason>");
// true when there was some.
bool tellRawDamage(const search_space_node* find, const std::string& name);

// Printers of finds already in memory (a sweep's, or a saved scan's reloaded),
// with the volume open on the partition through the library of its type; the
// finds come through the found-file facade.
void emitNtfsFinds(Partiton_Struct* part, NTFS_DEL_FILEINFO_t* list, SweepReport& report);
void emitFatFinds(Partiton_Struct* part, tagStLinkNode* list, SweepReport& report);
void emitHfsFinds(Partiton_Struct* part, hfsp_file_list_Journal* head, SweepReport& report);

// mkdir -p
bool makeDirs(const std::string& path);

}  // namespace kx::scan
