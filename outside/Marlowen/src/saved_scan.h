#pragma once
#include "Marlowen/Marlowen.h"

namespace kx::marlowen {

int runScan(Partiton_Struct* part);
int saveScan(Partiton_Struct* part, const char* path);
int loadScan(const char* path, save_info* info);
unsigned kindOfFile(const char* path);

}  // namespace kx::marlowen
