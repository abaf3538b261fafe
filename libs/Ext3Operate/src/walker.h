#pragma once
// Implementation notes: module state of the ext3 tree walker. Open resets it
// completely; release is idempotent. Every node made is kept in `nodes` so
// that ext3_exit frees all of them whatever their links.
#include <array>
#include <cstdint>
#include <vector>

#include "Sennova/Sennova.h"
#include "ext_volume.h"

namespace kx::sennova {

constexpr size_t kJournalCopyBytes = 1024;

struct State {
    kx::ext::Volume volume;
    std::array<uint32_t, kJournalCopyBytes / sizeof(uint32_t)> journal{};  // host order
    uint64_t journalBlock = 0;
    EXT3_DIR_NODE* head = nullptr;
    EXT3_DIR_NODE* current = nullptr;
    EXT3_DIR_NODE* filling = nullptr;
    std::vector<EXT3_DIR_NODE*> nodes;
};

State& state();
int open(Partiton_Struct* part);
void releaseAll();
EXT3_DIR_NODE* walk();
int readBlock(const EXT3_FILE_INFO* record, uint32_t block, void* buffer);

}  // namespace kx::sennova
