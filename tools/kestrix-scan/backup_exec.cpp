// The backup command of the driver: hands its arguments to the backup program
// beside the driver, so the other commands start without loading Qt or SQLite.
// The disks given with --disks reach it through the environment.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"

namespace kx::scan {
namespace {

// The folder of the running driver, from the kernel's link to it.
std::string programFolder()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::string path(self, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int run(const Args& args)
{
    const std::string program = programFolder() + "/" + kBackupProgram;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    argv.push_back(const_cast<char*>("backup"));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    ::execv(program.c_str(), argv.data());
    std::fprintf(stderr, "backup: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}

const CommandRegistrar kBackup({"backup", kBackupUsage, run, kBackupHelp});

}  // namespace
}  // namespace kx::scan
