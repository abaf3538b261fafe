#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Marlowen/Marlowen.h"
#include "results.h"

namespace kx::marlowen {

int runScan(Partiton_Struct* part);
int saveScan(Partiton_Struct* part, const char* path);
int loadScan(const char* path, save_info* info);
unsigned kindOfFile(const char* path);
// Reads the loaded finds again the way a scan does now when an earlier
// reading saved them; gives how many were read again.
int rereadLoadedFinds(Partiton_Struct* part);

// A find as the sweep makes it.
struct FreshFind {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string type;
    std::vector<Extent> pieces;
    uint64_t own = UINT64_MAX;
    std::optional<Damage> damage;
};
// The finds a scan makes at these partition offsets (rising), sized and
// checked as the sweep does; an offset where it finds nothing gives none.
std::vector<FreshFind> readFindsAt(Partiton_Struct* part, const std::vector<uint64_t>& offsets);

}  // namespace kx::marlowen
