#pragma once
// Implementation notes: all module state of the ext2 scanner in one place.
// ext2_init resets it completely; release is idempotent and safe after an open
// that failed halfway. Every folder node ever made is kept in `nodes`, so the
// sweep list and every browse list are freed by ext2_exit whatever their links.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Halvric/Halvric.h"
#include "ext_volume.h"
#include "kx/live_allocation.h"

namespace kx::halvric {

struct State {
    kx::ext::Volume volume;
    tagStDirLinkNode* sweepHead = nullptr;
    tagStDirLinkNode* sweepCurrent = nullptr;
    tagStDirLinkNode* browseHead = nullptr;
    tagStDirLinkNode* browseCurrent = nullptr;
    std::vector<tagStDirLinkNode*> nodes;
    // Each file record's block map: reads go through it, and the per-block
    // list a record exports is built from it.
    std::unordered_map<const EXT2_FILE_INFO*, kx::ext::BlockMap> maps;
    uint64_t skippedCorrupt = 0;  // inodes passed over with a reason
    uint64_t refusedDeleted = 0;  // of those, deleted inodes the last sweep refused as damaged
    // Blocks the live volume uses (block bitmaps, read per group when first
    // asked; empty when unreadable) and the blocks the sweep's finds claim,
    // with each find's deletion time.
    kx::LiveAllocation live;
    std::unordered_map<uint32_t, std::vector<uint8_t>> blockBitmaps;
    const tagStDirLinkNode* liveClaimsFor = nullptr;
    std::unordered_map<const EXT2_FILE_INFO*, uint32_t> liveDeleted;
};

State& state();
void releaseResults();
void releaseAll();

// Records and nodes (MALLOC'd, zero-filled; freed only by releaseResults).
tagStDirLinkNode* newNode(const std::string& name);
void appendEntry(tagStDirLinkNode* node, EXT2_FILE_INFO* record);
// A record for a file or link inode: size, inode copy and (when it has data
// blocks) its block list. Corrupt (the reason in *why when given) when the
// list cannot be described.
kx::Expected<EXT2_FILE_INFO*> newFileRecord(const kx::ext::Inode& inode, uint32_t number, const std::string& name,
                                            const char** why = nullptr);
// The block map of a file record; null for folders, fast links and empty files.
const kx::ext::BlockMap* blockMapOf(const EXT2_FILE_INFO* record);
// The record's per-block list, built from its map when it was left out at
// first (a list much longer than what the file maps); null when it has none.
uint32_t* blockListOf(EXT2_FILE_INFO* record);
EXT2_FILE_INFO* newFolderRecord(uint32_t number, const std::string& name);
void freeRecord(EXT2_FILE_INFO* record);

// One block of a record's data (ext2_readfile's core).
int readRecordBlock(const EXT2_FILE_INFO* record, uint64_t block, void* buffer);
// Sequential and partial-block reads (Ext2_Read_File_Big, Ext2_Read_Partial_Block).
int readFileBig(EXT2_FILE_INFO* record, uint64_t length, uint64_t* out, uint8_t* buffer);
int readPartialBlock(uint64_t block, uint32_t offset, uint32_t length, uint8_t* buffer);

// How much of a deleted find's blocks the live volume, or another find of
// the sweep deleted later, holds now; false for a record of no sweep find.
bool recordTaken(const EXT2_FILE_INFO* record, Live_Taken_Struct& out);
void forgetLive();

tagStDirLinkNode* sweep();
tagStDirLinkNode* listFolder(const EXT2_FILE_INFO* record);

}  // namespace kx::halvric
