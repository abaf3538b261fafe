// Implementation notes: module state, record and node allocation. Records and
// nodes are built zero-filled with MALLOC (never asked for 0 bytes) because
// callers read them as plain C structs; entry arrays keep one null slot past
// the last entry so that callers may walk them to a null pointer.
#include "module_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kx::halvric {
namespace {

constexpr uint32_t kEntryGrowth = 512;  // initial capacity and growth step of an entry array

void copyName(char* dst, size_t capacity, const std::string& name)
{
    const size_t n = std::min(name.size(), capacity - 1);
    std::memcpy(dst, name.data(), n);
    dst[n] = '\0';
}

void freeNode(tagStDirLinkNode* node)
{
    for (uint32_t i = 0; i < node->count; ++i)
        freeRecord(node->entries[i]);
    std::free(node->entries);
    std::free(node);
}

}  // namespace

State& state()
{
    static State s;
    return s;
}

void releaseResults()
{
    State& s = state();
    for (tagStDirLinkNode* node : s.nodes)
        freeNode(node);
    s.nodes.clear();
    s.sweepHead = s.sweepCurrent = nullptr;
    s.browseHead = s.browseCurrent = nullptr;
    s.skippedCorrupt = 0;
    s.refusedDeleted = 0;
    forgetLive();
}

void releaseAll()
{
    releaseResults();
    state().volume.close();
}

tagStDirLinkNode* newNode(const std::string& name)
{
    auto* node = reinterpret_cast<tagStDirLinkNode*>(MALLOC(sizeof(tagStDirLinkNode)));
    node->entries = reinterpret_cast<EXT2_FILE_INFO**>(MALLOC(kEntryGrowth * sizeof(EXT2_FILE_INFO*)));
    copyName(node->name, sizeof node->name, name);
    state().nodes.push_back(node);
    return node;
}

void appendEntry(tagStDirLinkNode* node, EXT2_FILE_INFO* record)
{
    // Capacity is a multiple of the growth step; keep one null slot after the last entry.
    const uint64_t capacity = (uint64_t{node->count} / kEntryGrowth + 1) * kEntryGrowth;
    if (node->count + 1 == capacity) {
        node->entries = reinterpret_cast<EXT2_FILE_INFO**>(
            RE_MALLOC(node->entries, capacity * sizeof(EXT2_FILE_INFO*), kEntryGrowth * sizeof(EXT2_FILE_INFO*)));
    }
    node->entries[node->count++] = record;
}

kx::Expected<EXT2_FILE_INFO*> newFileRecord(const kx::ext::Inode& inode, uint32_t number, const std::string& name,
                                            const char** why)
{
    const kx::ext::Volume& vol = state().volume;
    std::vector<uint32_t> list;
    // Fast symbolic links keep their target in the inode; empty files have no blocks.
    if (inode.size > 0 && !inode.isFastSymlink()) {
        auto built = vol.blockList(inode, why);
        if (!built)
            return built.status();
        list = std::move(*built);
    }
    auto* rec = reinterpret_cast<EXT2_FILE_INFO*>(MALLOC(sizeof(EXT2_FILE_INFO)));
    rec->size = inode.size;
    rec->inode_number = number;
    copyName(rec->name, sizeof rec->name, name);
    rec->inode = MALLOC(kx::ext::ino::kSize);
    std::memcpy(rec->inode, inode.raw.data(), kx::ext::ino::kSize);
    if (!list.empty()) {
        rec->block_list = reinterpret_cast<uint32_t*>(MALLOC(list.size() * sizeof(uint32_t)));
        std::memcpy(rec->block_list, list.data(), list.size() * sizeof(uint32_t));
    }
    return rec;
}

EXT2_FILE_INFO* newFolderRecord(uint32_t number, const std::string& name)
{
    auto* rec = reinterpret_cast<EXT2_FILE_INFO*>(MALLOC(sizeof(EXT2_FILE_INFO)));
    rec->is_dir = 1;
    rec->inode_number = number;
    copyName(rec->name, sizeof rec->name, name);
    return rec;
}

void freeRecord(EXT2_FILE_INFO* record)
{
    if (!record)
        return;
    std::free(record->block_list);
    std::free(record->inode);
    std::free(record);
}

int readRecordBlock(const EXT2_FILE_INFO* record, uint64_t block, void* buffer)
{
    const kx::ext::Volume& vol = state().volume;
    if (!record || !buffer || !vol.isOpen() || !vol.isDataBlock(block))
        return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0, vol.blockSize());
    // Whatever the device delivered: a short read leaves zeros, as the copy expects.
    vol.readBlock(block, bytes);
    return 1;
}

}  // namespace kx::halvric
