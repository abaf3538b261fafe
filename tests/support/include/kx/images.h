#pragma once
// Builders of test disk images over the real tools: mkfs.fat with mtools,
// mkntfs with our libntfs-3g fixture helper, mke2fs with debugfs, sfdisk and
// sgdisk. Each returns false (and the caller fails or skips) when a tool fails.
#include <cstdint>
#include <string>
#include <vector>

#include "kx/test_support.h"

namespace kx::test {

// FAT12/16/32 file system filling a new file of `bytes` bytes.
bool mkfsFat(const std::string& path, uint64_t bytes, int fatBits, const std::string& label = {},
             int sectorsPerCluster = 0);
// An mtools command with the image (and an optional byte offset) as drive "::".
RunResult mtools(const std::string& tool, const std::string& image, const std::vector<std::string>& args,
                 uint64_t offset = 0);
// The same, with the entries it writes dated `seconds` after 1970 (UTC) instead
// of the clock's time: fixtures whose times the test tells apart.
RunResult mtoolsAt(uint64_t seconds, const std::string& tool, const std::string& image,
                   const std::vector<std::string>& args);

// The volume serial of NTFS fixtures made without one of their own. mkntfs
// draws the serial from the clock's second, so two images made in one second
// would share it; a test that tells two volumes apart gives each its own.
constexpr uint64_t kNtfsFixtureSerial = 0x4B58'4E54'4653'0001ull;
// NTFS file system filling a new file of `bytes` bytes (quick format), with
// the given volume serial.
bool mkntfs(const std::string& path, uint64_t bytes, int clusterSize = 4096, const std::string& label = {},
            uint64_t serial = kNtfsFixtureSerial);
// Sets the volume serial of the NTFS volume at `offset` in an image, in its
// boot sector and in the copy at the volume's end.
bool setNtfsSerial(const std::string& image, uint64_t serial, uint64_t offset = 0);
// Runs our NTFS fixture helper: {"mkdir", "/d", "add", "/d/f", HOST, "rm", "/d/f"}.
RunResult ntfsFixture(const std::string& image, const std::vector<std::string>& ops);
// Points every $FILE_NAME parent of the in-use record named `child` at the
// in-use record named `parent`, in place (a parent cycle, a damaged volume).
bool setNtfsParent(const std::string& image, const std::string& child, const std::string& parent);

// The UUID of ext fixtures made without one of their own (mke2fs would draw one).
constexpr const char* kExtFixtureUuid = "4b580e47-0000-4000-8000-000000000001";
// ext2/3/4 ("ext2", "ext3", "ext4") of `bytes` bytes, optionally filled from a
// folder, with the given UUID.
bool mke2fs(const std::string& path, const std::string& type, uint64_t bytes, int blockSize = 1024,
            int inodeSize = 256, const std::string& fromDir = {}, const std::string& label = {},
            const std::string& uuid = kExtFixtureUuid);
RunResult debugfs(const std::string& image, const std::string& request, bool writable = false);

// Partition tables on an existing image file.
bool sfdisk(const std::string& path, const std::string& script);
bool sgdisk(const std::string& path, const std::vector<std::string>& args);
// Copies a file-system image into a disk image at a byte offset; all-zero
// blocks are skipped, so the target region must already be zero (a new sparse disk).
bool embed(const std::string& disk, uint64_t offset, const std::string& fsImage);

// A new sparse disk with a DOS table whose slots hold the given file-system
// images, in order, with 2048 free sectors after the last one.
struct DosSlot {
    uint64_t startSector;
    std::string fsImage;
    int type;  // the table's type byte
};
bool dosDiskOf(const std::string& disk, const std::vector<DosSlot>& slots);

}  // namespace kx::test
