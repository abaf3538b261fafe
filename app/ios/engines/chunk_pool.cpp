#include "chunk_pool.h"

#include <cstdlib>

#if defined(KX_POOL_HEAP_BLOCKS)

// Heap blocks, so the sanitizer reports any use of a record after its release.
void* TPoolBlocks::Acquire(size_t bytes)
{
    return ::operator new(bytes);
}

void TPoolBlocks::Release(void* block, size_t)
{
    ::operator delete(block);
}

#else

namespace {

// A large block spans whole huge pages.
size_t mappedBytes(size_t bytes)
{
    return (bytes + TPoolBlocks::kLargeBytes - 1) / TPoolBlocks::kLargeBytes * TPoolBlocks::kLargeBytes;
}

}  // namespace

void* TPoolBlocks::Acquire(size_t bytes)
{
    if (bytes <= kSmallBytes)
        return ::operator new(bytes);
    bytes = mappedBytes(bytes);
    // One huge page more, to cut an aligned block out of it.
    const size_t span = bytes + kLargeBytes;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargeBytes - 1) & ~(uintptr_t(kLargeBytes) - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const uintptr_t end = aligned + bytes;
    if (start + span > end)
        ::munmap(reinterpret_cast<void*>(end), start + span - end);
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, bytes, MADV_HUGEPAGE);  // advice only: plain pages when refused
    return block;
}

void TPoolBlocks::Release(void* block, size_t bytes)
{
    if (bytes <= kSmallBytes)
        ::operator delete(block);
    else
        ::munmap(block, mappedBytes(bytes));
}

#endif
