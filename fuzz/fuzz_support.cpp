#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kx::fuzz {

ImagePartition::ImagePartition(const uint8_t* data, size_t size, int32_t type, size_t probeOffset, size_t probeSize)
    : m_disk(std::make_unique<kx::test::MemDevice>(data, size))
{
    m_part = kx::test::makePartition(m_disk->record(), 0, size, type);
    m_part->probe = MALLOC(probeSize);
    if (size > probeOffset)
        std::memcpy(m_part->probe, data + probeOffset, std::min(probeSize, size - probeOffset));
}

ImagePartition::~ImagePartition()
{
    kx::test::freePartition(m_part);
}

InputFile::InputFile(const uint8_t* data, size_t size)
{
    m_fd = memfd_create("kx-fuzz-input", MFD_CLOEXEC);
    if (m_fd < 0)
        return;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(m_fd, data + done, size - done);
        if (n <= 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        done += static_cast<size_t>(n);
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

InputFile::~InputFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

void resetProgress()
{
    set_ExportsData(true);
}

}  // namespace kx::fuzz
