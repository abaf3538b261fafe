#include "kx/saved_scan_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "Pavrel/Pavrel.h"

namespace kx::scanhead {

void buildIdentity(const Partiton_Struct& partition, uint8_t (&out)[kIdentitySize])
{
    static_assert(sizeof(disk_sequence_info::text) == kIdentitySize, "identity field width");
    disk_sequence_info identity{};
    identity.device = partition.device;
    get_disk_sequence(&identity);
    std::memcpy(out, identity.text, kIdentitySize);
}

namespace {

constexpr int kTempAttempts = 100;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask, as fopen does

// A new file next to path, created exclusively; -1 when none can be made.
int openTemporary(const std::string& path, std::string& tmp)
{
    static std::atomic<unsigned> counter{0};
    for (int i = 0; i < kTempAttempts; ++i) {
        tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        const int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

bool writeFileAtomically(const char* path, const std::function<bool(std::FILE*)>& write)
{
    if (!path || !*path)
        return false;
    std::string tmp;
    const int fd = openTemporary(path, tmp);
    if (fd < 0)
        return false;
    std::FILE* f = fdopen(fd, "wb+");
    if (!f) {
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    bool good = write(f);
    good = std::fflush(f) == 0 && good;
    good = fsync(fileno(f)) == 0 && good;
    good = std::fclose(f) == 0 && good;
    if (!good || std::rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace kx::scanhead
