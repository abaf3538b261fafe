#pragma once
// Disk images for the lost-partition finder's tests: file systems made by the
// real tools in their own files and embedded at their partition's offset in a
// sparse disk image, under an MBR (with an optional extended container) or a GPT.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

enum class LostFs { Fat16, Fat32, Ntfs, Ext2, Ext3, Exfat };

struct LostPart {
    LostFs fs;
    uint64_t startSector;   // 512-byte sectors from the disk's start
    uint64_t sectors;       // partition length; the file system fills it
    bool logical = false;   // inside the MBR's extended container
};

// A file system filling a new file of `bytes` bytes.
bool makeLostFs(LostFs fs, const std::string& path, uint64_t bytes);
// MBR type byte used for the file system's entry.
std::string lostMbrKind(LostFs fs);

// Writes the parts into a new sparse disk of diskBytes at `disk` (file systems
// are made in `workDir`). Logical parts go into one extended container that
// starts 1 MiB before the first logical part and runs to the last one's end.
bool buildMbrDisk(const std::string& workDir, const std::string& disk, uint64_t diskBytes,
                  const std::vector<LostPart>& parts);
bool buildGptDisk(const std::string& workDir, const std::string& disk, uint64_t diskBytes,
                  const std::vector<LostPart>& parts);
// Copies a disk image keeping it sparse.
bool copySparse(const std::string& from, const std::string& to);

}  // namespace kx::test
