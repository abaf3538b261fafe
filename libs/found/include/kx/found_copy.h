#pragma once
// The one block loop that copies a find out, for the driver and the windows:
// blocks read through the find's reader, a block the disk does not deliver
// written as zeros (the copy keeps its size and later blocks their place),
// a write failure ending it, and a stop looked at before every block.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kx/found_files.h"

namespace kx::found {

struct BlockCopy {
    enum Kind { Done, ReadFailed, WriteFailed, Stopped } kind = Done;
    int error = 0;               // WriteFailed: the errno of the write
    uint64_t blocks = 0;         // blocks written
    uint64_t failedBlocks = 0;   // of those, blocks the disk did not deliver
    uint64_t firstFailure = 0;   // byte offset of the first of them
};

// Writes size bytes of the find to fd in blocks of blockSize (0: one byte at a
// time is refused, the caller gives a size). stop, when given, is asked before
// every block (it may hold there while the user pauses). buffer is reused.
BlockCopy copyBlocks(int fd, uint64_t size, uint32_t blockSize, const BlockReader& read,
                     const std::function<bool()>& stop, std::vector<uint8_t>& buffer);

// What a copy's own format says of the bytes written: the first witness of
// whose bytes they are where other finds claim the same clusters or blocks.
struct FormatVerdict {
    enum Kind { Whole, Damaged, Unchecked } kind = Unchecked;
    std::string reason;  // Damaged: why, in words that follow the file's name
};

// The copy road's one question after a copy is written at `written`: what
// taken says of it. While taken runs, writtenFormat() asks that file's format.
std::string takenOfCopy(const TakenCheck& taken, const std::string& written);
// The format's verdict on the copy takenOfCopy names now (read once, from the
// file as written); Unchecked outside it or when the file cannot be read.
FormatVerdict writtenFormat();

}  // namespace kx::found
