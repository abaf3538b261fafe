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
    r.skips.clear();
    r.ownBytes.clear();
    r.damage.clear();
    r.dirCursor = 0;
    r.readFind = nullptr;
    r.readPos = 0;
    list_search_space = nullptr;
}

search_space_node* addResult(uint64_t offset, uint64_t size, const std::string& type, std::vector<Skip> skips,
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
    if (!skips.empty())
        r.skips.emplace(added, std::move(skips));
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

const std::vector<Skip>& skipsOf(const search_space_node* node)
{
    static const std::vector<Skip> none;
    const auto it = results().skips.find(node);
    return it == results().skips.end() ? none : it->second;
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

std::vector<ReadRun> readRunsOf(uint64_t offset, const std::vector<Skip>& skips, uint64_t pos, uint64_t length)
{
    std::vector<ReadRun> runs;
    const uint64_t want = pos + length;
    uint64_t phys = offset, logical = 0;
    // Straight runs between the skipped blocks, the last one open-ended.
    for (size_t i = 0; i <= skips.size() && logical < want; ++i) {
        const uint64_t runEnd = i < skips.size() ? skips[i].at : UINT64_MAX;
        const uint64_t run = runEnd > phys ? runEnd - phys : 0;
        const uint64_t lo = std::max(pos, logical);
        const uint64_t hi = run > want - logical ? want : logical + run;
        if (lo < hi)
            runs.push_back(ReadRun{phys + (lo - logical), hi - lo, lo - pos});
        logical += run;
        if (i < skips.size())
            phys = skips[i].at + skips[i].length;
    }
    return runs;
}

uint64_t spanOf(uint64_t size, const std::vector<Skip>& skips)
{
    uint64_t span = size;
    for (const Skip& s : skips)
        span += s.length;
    return span;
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
