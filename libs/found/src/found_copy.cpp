// The block loop of every copy-out; see kx/found_copy.h.
#include "kx/found_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

}  // namespace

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
