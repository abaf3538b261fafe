// kestrix-scan: command-line driver over the Kestrix libraries.
//   kestrix-scan [--verbose] [--disks PATH[:PATH...]] COMMAND [ARGS...]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "Dunmarrow/Dunmarrow.h"
#include "driver.h"
#include "kx/platform_disks.h"

namespace kx::scan {
namespace {

std::map<std::string, Command>& commands()
{
    static std::map<std::string, Command> table;
    return table;
}

int usage()
{
    std::fprintf(stderr, "usage: kestrix-scan [--verbose] [--disks PATH[:PATH...]] COMMAND [ARGS...]\n"
                         "  --verbose  print why volumes, records and entries are refused (on standard error)\n"
                         "commands:\n");
    for (const auto& [name, c] : commands()) {
        std::fprintf(stderr, "  %s %s\n", name.c_str(), c.usage);
        if (c.help && *c.help)
            std::fprintf(stderr, "      %s\n", c.help);
    }
    return 2;
}

// Every path given to --disks must open as a disk image or device with
// something in it: a silent skip would renumber the devices after it.
bool checkDisk(const std::string& path)
{
    const std::string why = kx::platform::diskRefusal(path);
    if (!why.empty())
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), why.c_str());
    return why.empty();
}

bool checkDisks(const std::string& list)
{
    if (list.empty()) {
        std::fprintf(stderr, "cannot open the disks: --disks names none\n");
        return false;
    }
    size_t start = 0;
    while (start <= list.size()) {
        const size_t colon = list.find(':', start);
        const std::string path = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (path.empty() || !checkDisk(path)) {
            if (path.empty())
                std::fprintf(stderr, "cannot open the disks: an empty path in %s\n", list.c_str());
            return false;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return true;
}

}  // namespace

void registerCommand(const Command& c)
{
    commands()[c.name] = c;
}

Partiton_Struct* partitionAt(size_t index)
{
    size_t i = 0;
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next, ++i)
        if (i == index)
            return static_cast<Partiton_Struct*>(n->record);
    return nullptr;
}

Physics_Device_Struct* deviceNumbered(uint32_t number)
{
    for (_Device_List* n = GlobPointer; n; n = n->next) {
        auto* d = static_cast<Physics_Device_Struct*>(n->record);
        if (d->device_number == number)
            return d;
    }
    return nullptr;
}

// The libraries' diagnostics go to standard error, so results on standard
// output stay parseable.
void printDiagnostic(int level, const char* source, const char* message, void*)
{
    static const char* const kLevelNames[] = {"error", "warning", "info", "debug"};
    const bool known = level >= DIAGNOSTIC_ERROR && level <= DIAGNOSTIC_DEBUG;
    std::fprintf(stderr, "%s: %s: %s\n", known ? kLevelNames[level] : "note", source, message);
}

}  // namespace kx::scan

int main(int argc, char** argv)
{
    using namespace kx::scan;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--verbose") == 0) {
        SetDiagnosticCallBack(printDiagnostic, DIAGNOSTIC_DEBUG, nullptr);
        ++i;
    }
    if (i < argc && std::strcmp(argv[i], "--disks") == 0) {
        if (i + 1 >= argc)
            return usage();
        if (!checkDisks(argv[i + 1]))
            return 1;
        setenv("KESTRIX_DISKS", argv[i + 1], 1);
        i += 2;
    }
    if (i >= argc)
        return usage();
    const auto it = commands().find(argv[i]);
    if (it == commands().end()) {
        std::fprintf(stderr, "unknown command %s\n", argv[i]);
        return usage();
    }
    Args args(argv + i + 1, argv + argc);
    const int rc = it->second.run(args);
    std::fflush(stdout);
    if (rc == 2) {
        std::fprintf(stderr, "bad arguments to %s\n", argv[i]);
        return usage();
    }
    return rc;
}
