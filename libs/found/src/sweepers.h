#pragma once
// The sweep of each file system behind kx::found::sweepFinds.
#include <string>

#include "kx/found_files.h"

namespace kx::found {

// Hands one find to the caller.
inline void give(const SweepHooks& hooks, uint64_t size, std::string path, uint32_t blockSize, BlockReader read)
{
    hooks.each(Find{std::move(path), size, blockSize, std::move(read), {}});
}

// The same with the reader's check of data other files took.
inline void give(const SweepHooks& hooks, std::string path, RecordReader reader)
{
    hooks.each(Find{std::move(path), reader.size, reader.blockSize, std::move(reader.read), std::move(reader.taken)});
}

// A held record of each file system, read from its first byte.
RecordReader ntfsRecordReader(Partiton_Struct* part, void* record);
RecordReader fatRecordReader(Partiton_Struct* part, void* record);
RecordReader extRecordReader(Partiton_Struct* part, void* record);
RecordReader hfsRecordReader(Partiton_Struct* part, void* record);

bool sweepNtfs(Partiton_Struct* part, const SweepHooks& hooks, std::string& why);
bool sweepFat(Partiton_Struct* part, const SweepHooks& hooks, std::string& why);
bool sweepExt(Partiton_Struct* part, const SweepHooks& hooks, std::string& why);
bool sweepHfs(Partiton_Struct* part, const SweepHooks& hooks, std::string& why);

}  // namespace kx::found
