#pragma once
// ext2/3/4 fixtures for the ext scanner tests: an image file behind an
// in-memory device with a partition record whose probe block and type code
// are filled the way the ext recogniser keeps them, and parsers of the
// debugfs and fls outputs the tests compare against.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kx/mem_device.h"

namespace kx::test {

class ExtPartition {
public:
    // Loads `image` whole; type is the File_System_Type code to record.
    ExtPartition(const std::string& image, int32_t type);
    explicit ExtPartition(const std::vector<uint8_t>& bytes, int32_t type);
    ~ExtPartition();
    ExtPartition(const ExtPartition&) = delete;
    ExtPartition& operator=(const ExtPartition&) = delete;
    Partiton_Struct* part() const { return m_part; }

private:
    void init(const std::vector<uint8_t>& bytes, int32_t type);
    std::unique_ptr<MemDevice> m_disk;
    Partiton_Struct* m_part = nullptr;
};

// One row of `debugfs -R lsdel`.
struct LsdelEntry {
    uint32_t inode = 0;
    uint32_t mode = 0;
    uint64_t size = 0;
};
std::vector<LsdelEntry> parseLsdel(const std::string& out);

// One row of `debugfs -R "ls -l DIR"`.
struct LsEntry {
    uint32_t inode = 0;
    uint32_t mode = 0;
    uint64_t size = 0;
    std::string name;
};
std::vector<LsEntry> parseLsLong(const std::string& out);

// Deleted entries of `fls -r -d -p`: full path -> type text ("r/r", "d/d", ...).
// Entries marked "(realloc)", entries naming inode 0 and the virtual orphan
// folder are left out.
std::map<std::string, std::string> parseFlsDeleted(const std::string& out);

// Deleted files whose block maps point past the volume, on 8 MiB volumes of
// 1 KiB blocks made by mke2fs and debugfs. Each file: its inode, the bytes
// its blocks hold now (zeros where they cannot be placed), and its logical
// blocks that can no longer be placed.
struct ExtDamagedFile {
    uint32_t inode = 0;
    std::vector<uint8_t> bytes;
    std::set<uint64_t> damaged;
};
struct ExtDamageImage {
    std::string path;
    std::vector<ExtDamagedFile> files;
    std::string error;
};
// ext2: "a.bin" (100 blocks) removed, then two files written, the first
// taking its first 12 blocks, the second its indirect block for its data:
// a.bin's blocks 12 to 99 point wherever that data says, past the volume
// (no hand-editing). And "d.bin"
// (20 blocks), removed, its fourth direct pointer then set past the volume.
ExtDamageImage makeExtPointerPastImage(const std::string& path, const std::string& scratchDir);
// ext4: "big.bin" (40 blocks in 13 extents under an index block) removed, its
// index block then taken by a later file (no hand-editing); and "a.bin" (100
// blocks, one extent) removed, its extent's start then set past the volume.
// Every block of both is damaged.
ExtDamageImage makeExtExtentPastImage(const std::string& path, const std::string& scratchDir);

// ext2 of 1 KiB blocks, clean under e2fsck: "a.bin" (30 blocks: 12 direct,
// then its indirect block, then 18) removed; its indirect block then held by
// the live one-block "p.bin", whose bytes, read as pointers, name free blocks
// inside the volume; every data block of a.bin still free and holding its
// bytes. Read through its indirect block, a.bin is its first 12 blocks and
// then zeros (no hand-editing).
struct ExtPointerTakenImage {
    std::string path;
    uint32_t inode = 0;              // a.bin's
    uint64_t pointerBlock = 0;       // its indirect block, p.bin's block now
    std::vector<uint8_t> original;   // a.bin as it was written
    std::string error;
};
ExtPointerTakenImage makeExtPointerTakenImage(const std::string& path, const std::string& scratchDir);

// Runs debugfs with a file of requests (one per line) on an image.
bool debugfsScript(const std::string& image, const std::vector<std::string>& requests, bool writable = true);

// Bytes of inode `ino` as `debugfs dump` writes them (empty on failure).
std::vector<uint8_t> debugfsDump(const std::string& image, uint32_t ino, const std::string& scratchDir);

}  // namespace kx::test
