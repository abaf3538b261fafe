#pragma once
// Implementation notes: the result set. Finds live in a deque, so a handle
// (a node's address) stays valid while finds are added; each type keeps the
// addresses of its finds in order, which makes "find n of type t" one lookup.
// Every function here expects the engine lock to be held by the caller.
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Marlowen/Marlowen.h"
#include "engine.h"

namespace kx::marlowen {

// What a find's format check found wrong with it: the bytes from its start
// that the format still accepts, and why, in the user's words.
struct Damage {
    uint64_t validBytes = 0;
    std::string reason;
};

struct TypeList {
    std::string name;
    std::vector<search_space_node*> finds;
};

struct ResultSet {
    std::deque<search_space_node> nodes;
    std::unordered_set<const void*> handles;
    std::deque<TypeList> types;  // a deque: type names handed out by Get_Dir stay put while types are added
    // Where a find's bytes lie, in pieces in the order of its bytes, when not
    // in one piece from its offset; most finds have none.
    std::unordered_map<const search_space_node*, std::vector<Extent>> pieces;
    // Finds whose own bytes end before their size: the rest lies elsewhere.
    std::unordered_map<const search_space_node*, uint64_t> ownBytes;
    // Finds whose own format shows they are not whole; most finds have none.
    std::unordered_map<const search_space_node*, Damage> damage;
    size_t dirCursor = 0;
    const search_space_node* readFind = nullptr;
    uint64_t readPos = 0;
    bool readRefused = false;  // readFind's first bytes no longer carry its type's signature
    // Loaded from a scan saved by an earlier reading of the disk: its sizes and
    // pieces are not to be trusted until read again.
    bool earlierReading = false;
};

ResultSet& results();
void clearResults();
// Appends a find in offset order; the type text is cut to fit. pieces: where
// its bytes lie (empty: in one piece from its offset); they hold at least
// its own bytes.
search_space_node* addResult(uint64_t offset, uint64_t size, const std::string& type,
                             std::vector<Extent> pieces = {}, uint64_t ownBytes = UINT64_MAX);
const std::vector<Extent>& piecesOf(const search_space_node* node);
// How many of a find's first bytes are its own (its size when all are).
uint64_t ownBytesOf(const search_space_node* node);
// Records that the find's own format shows it is not whole.
void setDamage(const search_space_node* node, Damage damage);
// The find's damage, or null when its format found none.
const Damage* damageOf(const search_space_node* node);

// A partition range holding some of a find's bytes, and where they go.
struct ReadRun {
    uint64_t at;
    uint64_t length;
    uint64_t into;  // offset in the caller's buffer
};
// The partition ranges of a find's bytes [pos, pos + length): its pieces, or
// one piece from its offset when it has none.
std::vector<ReadRun> readRunsOf(uint64_t offset, const std::vector<Extent>& pieces, uint64_t pos, uint64_t length);
// True when partition offset `at` holds one of a find's first `size` bytes.
bool holdsOffset(uint64_t offset, uint64_t size, const std::vector<Extent>& pieces, uint64_t at);
const search_space_node* validHandle(const void* record);
TypeList* typeNamed(const char* name);

}  // namespace kx::marlowen
