// The block loop of every copy-out; see kx/found_copy.h.
#include "kx/found_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "Marlowen/Marlowen.h"

namespace kx::found {
namespace {

bool writeAll(int fd, const uint8_t* data, size_t length, int* error)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The copy takenOfCopy names while its check runs, and its verdict once asked.
struct AskedCopy {
    const std::string* path = nullptr;
    std::optional<FormatVerdict> verdict;
};
thread_local AskedCopy* t_asked = nullptr;

int readWritten(void* context, uint64_t offset, void* buffer, uint32_t length)
{
    const int fd = *static_cast<const int*>(context);
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        out += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint32_t>(n);
    }
    return 1;
}

FormatVerdict verdictOf(const std::string& path)
{
    FormatVerdict v;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return v;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char reason[256] = {};
    const int says = size > 0 ? Check_File_Format(static_cast<uint64_t>(size), readWritten, &fd,
                                                  reason, sizeof reason)
                              : -1;
    ::close(fd);
    if (says == 1)
        v.kind = FormatVerdict::Whole;
    else if (says == 0) {
        v.kind = FormatVerdict::Damaged;
        v.reason = reason;
    }
    return v;
}

}  // namespace

std::string takenOfCopy(const TakenCheck& taken, const std::string& written)
{
    if (!taken)
        return {};
    AskedCopy asked{&written, std::nullopt};
    struct Restore {
        AskedCopy* outer;
        ~Restore() { t_asked = outer; }
    } restore{t_asked};
    t_asked = &asked;
    return taken();
}

FormatVerdict writtenFormat()
{
    if (!t_asked || !t_asked->path)
        return {};
    if (!t_asked->verdict)
        t_asked->verdict = verdictOf(*t_asked->path);
    return *t_asked->verdict;
}

BlockCopy copyBlocks(int fd, uint64_t size, uint32_t blockSize, const BlockReader& read,
                     const std::function<bool()>& stop, std::vector<uint8_t>& buffer)
{
    BlockCopy out;
    if (size > 0 && (blockSize == 0 || !read)) {
        out.kind = BlockCopy::ReadFailed;
        return out;
    }
    if (buffer.size() < blockSize)
        buffer.resize(blockSize);
    for (uint64_t offset = 0; offset < size; offset += blockSize, ++out.blocks) {
        if (stop && stop()) {
            out.kind = BlockCopy::Stopped;
            return out;
        }
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(blockSize, size - offset));
        std::fill(buffer.begin(), buffer.begin() + blockSize, 0);
        if (!read(buffer.data(), length, offset)) {
            std::fill(buffer.begin(), buffer.begin() + blockSize, 0);  // never a half-read block
            if (out.failedBlocks++ == 0)
                out.firstFailure = offset;
        }
        if (!writeAll(fd, buffer.data(), length, &out.error)) {
            out.kind = BlockCopy::WriteFailed;
            return out;
        }
    }
    if (out.failedBlocks)
        out.kind = BlockCopy::ReadFailed;
    return out;
}

}  // namespace kx::found
