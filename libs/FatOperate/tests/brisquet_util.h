#pragma once
// Shared helpers of the library's tests: walking a result list into plain
// rows, reading a record's bytes the way the copy-out does, and the peer
// tools' views of the same volume (fls, istat, icat, mcopy).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Brisquet/Brisquet.h"
#include "kx/fat_fixture.h"
#include "kx/images.h"
#include "kx/mem_device.h"
#include "kx/test_support.h"
#include "kx/text.h"

namespace brisquet_test {

struct Find {
    std::string path;  // folder names from the nodes, then the name
    uint32_t size = 0;
    uint32_t start = 0;
    bool isDir = false;
    const tagStFatInfo* rec = nullptr;
};

std::string nameOf(const tagStFatInfo* r);
// Every record of a list, keyed by its path (folders are named by their record in the parent).
std::vector<Find> flatten(tagStLinkNode* first);
// Bytes of a record read in blocks as the copy-out reads them.
std::vector<uint8_t> readAll(tagStFatInfo* r, uint32_t blockSize);

struct PeerEntry {
    std::string path;
    uint64_t size = 0;
    uint64_t inode = 0;
    bool isDir = false;
};
// Deleted entries as `fls -r -d -l -p` lists them (orphans left out unless asked for).
std::vector<PeerEntry> flsDeleted(const std::string& image, bool withOrphans = false);
// First cluster of an inode as istat lists its sectors; 0 when none.
uint32_t istatCluster(const std::string& image, uint64_t inode);
// Our name compared with the peer's: a deleted 8.3 name's first character is
// U+00E5 here and '_' there, and 8.3 case flags are the peer's only.
bool sameName(const std::string& ours, const std::string& peer);
std::string lastComponent(const std::string& path);

// Sweep counted by a callback.
struct Collected {
    std::vector<tagStFatInfo*> records;
};
void collectCallback(void* record, int kind, void* context);

}  // namespace brisquet_test
