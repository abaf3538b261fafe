#pragma once
// Version-3 compound document (512-byte sectors) holding one stream below the
// root storage; the container of a BIFF8 workbook.
#include <cstdint>
#include <string>
#include <vector>

namespace biff8 {

enum class CompoundResult {
    Ok = 0,
    OpenFailed = -1,   // the target could not be created
    WriteFailed = -2,  // a write or the close failed; the partial file is removed
    TooLarge = -3,     // the stream does not fit a version-3 file
};

// Streams shorter than the mini-stream cutoff would have to live in the mini
// stream; the stream is padded with zero bytes up to the cutoff instead (a
// workbook reader stops at the workbook's last EOF record).
constexpr uint32_t kMiniStreamCutoff = 4096;

// Writes `path` (created or truncated) with `stream` under the name
// `streamName` (at most 31 UTF-16 units).
CompoundResult writeCompoundFile(const std::string& path, const std::u16string& streamName,
                                 std::vector<uint8_t> stream);

// The sector plan, exposed for tests: how many FAT and DIFAT sectors a stream
// of `streamBytes` bytes needs.
struct CompoundPlan {
    uint32_t streamSectors = 0;
    uint32_t fatSectors = 0;
    uint32_t difatSectors = 0;
};
CompoundPlan planCompoundFile(uint64_t streamBytes);

}  // namespace biff8
