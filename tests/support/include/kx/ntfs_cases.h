#pragma once
// NTFS images with the path cases real volumes show: a deleted file whose
// deleted folder's record was reused by a new file (an orphan), a deleted file
// in a deleted folder whose record is still free, and a folder whose name
// lives in an extension record reached through its attribute list.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx::test {

struct NtfsCaseImage {
    std::string path;
    // Path each deleted file should get -> its bytes.
    std::map<std::string, std::vector<uint8_t>> deleted;
    std::string error;  // why the image could not be built
};

// Builds the image at `path` (8 MiB, 4 KiB clusters); error set on failure.
NtfsCaseImage makeNtfsPathCases(const std::string& path, const std::string& scratchDir);

}  // namespace kx::test
