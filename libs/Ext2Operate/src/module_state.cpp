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
// A record's per-block list is built with it only when it is short or not
// much longer than the blocks its map places: a sparse file, an inode whose
// size field claims far more than it maps, or one whose pointers lie past the
// volume, would cost memory for the claim.
constexpr uint64_t kShortList = 4096;
constexpr uint64_t kListPerMapped = 2;

uint32_t* copyList(const kx::ext::BlockMap& map)
{
    const std::vector<uint32_t> list = map.perBlock();
    auto* out = reinterpret_cast<uint32_t*>(MALLOC(list.size() * sizeof(uint32_t)));
    std::memcpy(out, list.data(), list.size() * sizeof(uint32_t));
    return out;
}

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
    s.maps.clear();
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
    kx::ext::BlockMap map;
    // Fast symbolic links keep their target in the inode; empty files have no blocks.
    if (inode.size > 0 && !inode.isFastSymlink()) {
        auto built = vol.blockMap(inode, why);
        if (!built)
            return built.status();
        map = std::move(*built);
    }
    auto* rec = reinterpret_cast<EXT2_FILE_INFO*>(MALLOC(sizeof(EXT2_FILE_INFO)));
    rec->size = inode.size;
    rec->inode_number = number;
    copyName(rec->name, sizeof rec->name, name);
    rec->inode = MALLOC(kx::ext::ino::kSize);
    std::memcpy(rec->inode, inode.raw.data(), kx::ext::ino::kSize);
    if (const uint64_t damaged = map.damagedBlocks(); damaged != 0)
        Diagnostic(DIAGNOSTIC_INFO, "Halvric",
                   "inode %u: %llu of its %llu blocks lie past the volume or under a pointer block or extent node "
                   "that cannot be read: they are failed reads",
                   number, static_cast<unsigned long long>(damaged), static_cast<unsigned long long>(map.blocks()));
    if (map.blocks() != 0) {
        if (map.blocks() <= std::max(kShortList, map.mappedBlocks() * kListPerMapped))
            rec->block_list = copyList(map);
        state().maps.emplace(rec, std::move(map));
    }
    return rec;
}

const kx::ext::BlockMap* blockMapOf(const EXT2_FILE_INFO* record)
{
    const auto& maps = state().maps;
    const auto it = maps.find(record);
    return it == maps.end() ? nullptr : &it->second;
}

uint32_t* blockListOf(EXT2_FILE_INFO* record)
{
    if (!record->block_list)
        if (const kx::ext::BlockMap* map = blockMapOf(record))
            record->block_list = copyList(*map);
    return record->block_list;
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
    state().maps.erase(record);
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
