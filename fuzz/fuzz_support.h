#pragma once
// Shared pieces of the fuzz targets: the input cap, an input laid out as a
// partition over the in-memory disk the unit tests use, an input kept as a
// file the saved-scan readers can open, and a reset of the progress word.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "Pavrel/Pavrel.h"
#include "kx/mem_device.h"

namespace kx::fuzz {

// Larger inputs cost time without reaching new code: every parser bounds its
// reads by the partition size, and the seeds are far smaller.
constexpr size_t kMaxInput = 4u << 20;
// Bytes each find is read at most; a damaged size can claim far more.
constexpr uint64_t kMaxReadPerFind = 256u << 10;
// Finds read per run; the rest are only listed.
constexpr size_t kMaxFindsRead = 256;

inline bool tooLarge(size_t size) { return size > kMaxInput; }

// The input as a disk with one partition record over all of it, whose probe
// block is `probeSize` input bytes from `probeOffset` (zero where the input
// ends), as the recognisers leave it.
class ImagePartition {
public:
    ImagePartition(const uint8_t* data, size_t size, int32_t type, size_t probeOffset, size_t probeSize);
    ~ImagePartition();
    ImagePartition(const ImagePartition&) = delete;
    ImagePartition& operator=(const ImagePartition&) = delete;
    Partiton_Struct* part() const { return m_part; }
    Physics_Device_Struct* disk() const { return m_disk->record(); }

private:
    std::unique_ptr<kx::test::MemDevice> m_disk;
    Partiton_Struct* m_part = nullptr;
};

// The input as a file in memory (a memfd reached through /proc/self/fd).
class InputFile {
public:
    InputFile(const uint8_t* data, size_t size);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    bool ok() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// The caller-provided buffers every saved-scan reader fills: the identity and
// the partition record, wired into one descriptor.
struct SavedScanBuffers {
    disk_sequence_info identity{};
    Partiton_Struct saved{};
    save_info info{};
    SavedScanBuffers()
    {
        info.identity = &identity;
        info.partition = &saved;
    }
    SavedScanBuffers(const SavedScanBuffers&) = delete;
    SavedScanBuffers& operator=(const SavedScanBuffers&) = delete;
};

// Clears a finished sweep's 100 (and any stop) so the next run starts afresh.
void resetProgress();

}  // namespace kx::fuzz
