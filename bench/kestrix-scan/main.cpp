// kestrix-scan: command-line driver over the Kestrix libraries.
//   kestrix-scan [--disks PATH[:PATH...]] COMMAND [ARGS...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "driver.h"

namespace kxscan {
namespace {

// Picks a command by name and runs it with the remaining arguments; the list lookups that commands
// share are here too. The table is a function-local static because registrars in other source
// files fill it during static initialisation, in no fixed order, and the first one to register
// must find it built.
std::map<std::string, Command>& commands()
{
    static std::map<std::string, Command> table;
    return table;
}

int usage()
{
    std::fprintf(stderr, "usage: kestrix-scan [--disks PATH[:PATH...]] COMMAND [ARGS...]\ncommands:\n");
    for (const auto& [name, c] : commands())
        std::fprintf(stderr, "  %s %s\n", name.c_str(), c.usage);
    return 2;
}

}  // namespace

void registerCommand(const Command& c)
{
    // Assignment means a second registration under the same name replaces the first.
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
        // Matches the device's own number, not its place in the list.
        if (d->device_number == number)
            return d;
    }
    return nullptr;
}

}  // namespace kxscan

int main(int argc, char** argv)
{
    using namespace kxscan;
    int i = 1;
    // Accepted only as the first argument and with a value after it; the environment is set before
    // the command runs, so the command sees it.
    if (i + 1 < argc && std::strcmp(argv[i], "--disks") == 0) {
        setenv("KESTRIX_DISKS", argv[i + 1], 1);
        i += 2;
    }
    if (i >= argc)
        return usage();
    const auto it = commands().find(argv[i]);
    if (it == commands().end())
        return usage();
    Args args(argv + i + 1, argv + argc);
    const int rc = it->second.run(args);
    std::fflush(stdout);
    return rc;
}
