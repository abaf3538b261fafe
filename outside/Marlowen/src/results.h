#pragma once
// Implementation notes: the result set. Finds live in a deque, so a handle
// (a node's address) stays valid while finds are added; each type keeps the
// addresses of its finds in order, which makes "find n of type t" one lookup.
// Every function here expects the engine lock to be held by the caller.
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "Marlowen/Marlowen.h"

namespace kx::marlowen {

struct TypeList {
    std::string name;
    std::vector<search_space_node*> finds;
};

struct ResultSet {
    std::deque<search_space_node> nodes;
    std::unordered_set<const void*> handles;
    std::deque<TypeList> types;  // a deque: type names handed out by Get_Dir stay put while types are added
    size_t dirCursor = 0;
    const search_space_node* readFind = nullptr;
    uint64_t readPos = 0;
    bool readRefused = false;  // readFind's first bytes no longer carry its type's signature
};

ResultSet& results();
void clearResults();
// Appends a find in offset order; the type text is cut to fit.
search_space_node* addResult(uint64_t offset, uint64_t size, const std::string& type);
const search_space_node* validHandle(const void* record);
TypeList* typeNamed(const char* name);

}  // namespace kx::marlowen
