/*
 * Copies texts into shared blocks and supplies the raw memory for those blocks and for the record
 * list. CTextStore hands out addresses that hold until Clear(), which frees all blocks together.
 * TPoolBlocks picks the heap or a mapping by size alone, so a block must be released with the size
 * it was acquired with. Builds with the address sanitizer take each block from the heap.
 */
#include "chunk_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

const char* CTextStore::Keep(const char* text, size_t size)
{
    // Keeps `size + 1` and the later rounding from overflowing.
    if (size >= SIZE_MAX / 2)
        throw std::bad_alloc();
    const size_t need = size + 1;
    char* at = nullptr;
    if (need <= m_room) {
        at = m_next;
        m_next += need;
        m_room -= need;
    } else if (need > TPoolBlocks::kLargeBytes / 4) {
        at = newBlock(need);  // the packing block stays as it is
    } else {
        const size_t bytes = m_blocks.empty() ? TPoolBlocks::kSmallBytes : TPoolBlocks::kLargeBytes;
        at = newBlock(bytes);
        m_next = at + need;
        m_room = bytes - need;
    }
    std::memcpy(at, text, size);
    at[size] = '\0';
    return at;
}

char* CTextStore::newBlock(size_t bytes)
{
    // Room is reserved first, so push_back() cannot throw and lose the new block.
    m_blocks.reserve(m_blocks.size() + 1);
    auto* data = static_cast<char*>(TPoolBlocks::Acquire(bytes));
    m_blocks.push_back(Block{data, bytes});
    return data;
}

void CTextStore::Clear()
{
    for (const Block& block : m_blocks)
        TPoolBlocks::Release(block.data, block.bytes);
    m_blocks.clear();
    // Without this reset the next Keep() would write into a released block.
    m_next = nullptr;
    m_room = 0;
}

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
    // Rounds up to whole 2 MiB units: 2 MiB stays, one byte more gives 4 MiB.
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
    // With a 2 MiB block mapped from 3 to 7 MiB, the aligned start is 4 MiB; 3 to 4 and 6 to 7 are
    // unmapped.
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
