#include "results.h"

#include <algorithm>
#include <cstring>

#include "engine.h"

extern "C" {
KX_EXPORT search_space_node* list_search_space = nullptr;
}

namespace kx::marlowen {

ResultSet& results()
{
    static ResultSet set;
    return set;
}

void clearResults()
{
    ResultSet& r = results();
    r.nodes.clear();
    r.handles.clear();
    r.types.clear();
    r.pieces.clear();
    r.ownBytes.clear();
    r.damage.clear();
    r.dirCursor = 0;
    r.readFind = nullptr;
    r.readPos = 0;
    r.readRefused = false;
    r.earlierReading = false;
    list_search_space = nullptr;
}

search_space_node* addResult(uint64_t offset, uint64_t size, const std::string& type, std::vector<Extent> pieces,
                             uint64_t ownBytes)
{
    ResultSet& r = results();
    search_space_node node{};
    std::strncpy(node.type, type.c_str(), MARLOWEN_TYPE_SIZE - 1);
    node.offset = offset;
    node.size = size;
    node.start_block = offset / MARLOWEN_SECTOR_SIZE;
    r.nodes.push_back(node);
    search_space_node* added = &r.nodes.back();
    if (r.nodes.size() > 1)
        r.nodes[r.nodes.size() - 2].next = added;
    else
        list_search_space = added;
    r.handles.insert(added);
    if (!pieces.empty()) {
        // Bytes past its pieces are none of its own.
        uint64_t held = 0;
        for (const Extent& e : pieces)
            held += e.length;
        ownBytes = std::min(ownBytes, held);
        r.pieces.emplace(added, std::move(pieces));
    }
    if (ownBytes < size)
        r.ownBytes.emplace(added, ownBytes);
    TypeList* list = typeNamed(added->type);
    if (!list) {
        r.types.push_back(TypeList{added->type, {}});
        list = &r.types.back();
    }
    list->finds.push_back(added);
    return added;
}

const search_space_node* validHandle(const void* record)
{
    if (!record || !results().handles.count(record))
        return nullptr;
    return static_cast<const search_space_node*>(record);
}

const std::vector<Extent>& piecesOf(const search_space_node* node)
{
    static const std::vector<Extent> none;
    const auto it = results().pieces.find(node);
    return it == results().pieces.end() ? none : it->second;
}

uint64_t ownBytesOf(const search_space_node* node)
{
    const auto it = results().ownBytes.find(node);
    return it == results().ownBytes.end() ? node->size : it->second;
}

void setDamage(const search_space_node* node, Damage damage)
{
    results().damage[node] = std::move(damage);
}

const Damage* damageOf(const search_space_node* node)
{
    const auto it = results().damage.find(node);
    return it == results().damage.end() ? nullptr : &it->second;
}

std::vector<ReadRun> readRunsOf(uint64_t offset, const std::vector<Extent>& pieces, uint64_t pos, uint64_t length)
{
    std::vector<ReadRun> runs;
    if (pieces.empty()) {
        if (length)
            runs.push_back(ReadRun{offset + pos, length, 0});
        return runs;
    }
    const uint64_t want = pos + length;
    uint64_t logical = 0;
    for (const Extent& e : pieces) {
        if (logical >= want)
            break;
        const uint64_t lo = std::max(pos, logical);
        const uint64_t hi = std::min(want, logical + e.length);
        if (lo < hi)
            runs.push_back(ReadRun{e.at + (lo - logical), hi - lo, lo - pos});
        logical += e.length;
    }
    return runs;
}

bool holdsOffset(uint64_t offset, uint64_t size, const std::vector<Extent>& pieces, uint64_t at)
{
    if (pieces.empty())
        return at >= offset && at - offset < size;
    uint64_t logical = 0;
    for (const Extent& e : pieces) {
        if (logical >= size)
            break;
        if (at >= e.at && at - e.at < std::min(e.length, size - logical))
            return true;
        logical += e.length;
    }
    return false;
}

TypeList* typeNamed(const char* name)
{
    if (!name)
        return nullptr;
    for (TypeList& t : results().types)
        if (t.name == name)
            return &t;
    return nullptr;
}

}  // namespace kx::marlowen
