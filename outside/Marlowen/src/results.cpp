#include "results.h"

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
    r.dirCursor = 0;
    r.readFind = nullptr;
    r.readPos = 0;
    list_search_space = nullptr;
}

search_space_node* addResult(uint64_t offset, uint64_t size, const std::string& type)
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
