#pragma once
// The record list of a category engine: records are made in place in large
// blocks that never move, and their texts are copied into text blocks that
// never move either, so a record and its texts keep their addresses until the
// list is cleared. A run's growth costs a few block allocations instead of
// one heap allocation per record and text, and clearing hands the blocks
// straight back to the system. Records are given by index in constant time.
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pool_text.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_POOL_HEAP_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_POOL_HEAP_BLOCKS 1
#endif
#endif

// Block memory. Large blocks are 2 MiB aligned and offered to the kernel as
// huge pages: fresh memory is paid for page by page on first touch, and one
// huge page replaces 512 of those touches.
class TPoolBlocks {
public:
    static constexpr size_t kSmallBytes = 64 * 1024;
    static constexpr size_t kLargeBytes = 2 * 1024 * 1024;

    static void* Acquire(size_t bytes);
    static void Release(void* block, size_t bytes);
};

// Texts packed one after the other into blocks; a long text gets a block of
// its own. Everything is freed at once.
class CTextStore {
public:
    CTextStore() = default;
    CTextStore(const CTextStore&) = delete;
    CTextStore& operator=(const CTextStore&) = delete;
    ~CTextStore() { Clear(); }

    // A NUL-terminated copy of `size` bytes at `text`.
    const char* Keep(const char* text, size_t size);
    void Clear();
    size_t Blocks() const { return m_blocks.size(); }

private:
    struct Block {
        char* data;
        size_t bytes;
    };
    char* newBlock(size_t bytes);

    std::vector<Block> m_blocks;
    char* m_next = nullptr;
    size_t m_room = 0;
};

template <class Chunk>
class TChunkPool {
public:
    // The first block holds few records, so a small run stays small; the
    // others hold a large block's worth. At least one record per block.
    static constexpr size_t kFirstBlock =
        sizeof(Chunk) >= TPoolBlocks::kSmallBytes ? 1 : TPoolBlocks::kSmallBytes / sizeof(Chunk);
    static constexpr size_t kPerBlock =
        sizeof(Chunk) >= TPoolBlocks::kLargeBytes ? 1 : TPoolBlocks::kLargeBytes / sizeof(Chunk);

    TChunkPool() = default;
    TChunkPool(const TChunkPool&) = delete;
    TChunkPool& operator=(const TChunkPool&) = delete;
    ~TChunkPool() { clear(); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t blocks() const { return m_blocks.size(); }

    // The record at `index`, which must be below size().
    Chunk* operator[](size_t index) const
    {
        if (index < kFirstBlock)
            return m_blocks[0] + index;
        index -= kFirstBlock;
        return m_blocks[1 + index / kPerBlock] + index % kPerBlock;
    }

    // A new record, value-initialised, at the end of the list.
    Chunk* add()
    {
        if (m_size == m_capacity)
            grow();
        Chunk* at = m_size < kFirstBlock ? m_blocks[0] + m_size
                                         : m_blocks.back() + (m_size - kFirstBlock) % kPerBlock;
        new (at) Chunk();
        ++m_size;
        return at;
    }

    // A copy of a text that lives as long as the records; a text ends at its
    // first NUL.
    PoolText text(const char* text) { return keep(text, std::strlen(text)); }
    PoolText text(const std::string& text) { return keep(text.c_str(), std::strlen(text.c_str())); }

    // Text blocks in use (for tests).
    size_t textBlocks() const { return m_texts.Blocks(); }

    // Destroys every record, frees every text and gives every block back.
    void clear()
    {
        for (size_t i = 0; i < m_size; ++i)
            (*this)[i]->~Chunk();
        m_size = 0;
        m_texts.Clear();
        for (size_t b = 0; b < m_blocks.size(); ++b)
            TPoolBlocks::Release(m_blocks[b], bytesOf(b));
        m_blocks.clear();
        m_capacity = 0;
    }

private:
    PoolText keep(const char* text, size_t size) { return size == 0 ? PoolText() : PoolText(m_texts.Keep(text, size)); }

    static size_t bytesOf(size_t block) { return (block == 0 ? kFirstBlock : kPerBlock) * sizeof(Chunk); }

    void grow()
    {
        m_blocks.reserve(m_blocks.size() + 1);
        const size_t block = m_blocks.size();
        m_blocks.push_back(static_cast<Chunk*>(TPoolBlocks::Acquire(bytesOf(block))));
        m_capacity += block == 0 ? kFirstBlock : kPerBlock;
    }

    std::vector<Chunk*> m_blocks;
    CTextStore m_texts;
    size_t m_size = 0;
    size_t m_capacity = 0;
};
