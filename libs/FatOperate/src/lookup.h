#pragma once
// Path lookup family over UTF-16 paths (no caller in the application).
#include <string>
#include <vector>

#include "Brisquet/Brisquet.h"
#include "kx/byte_view.h"

namespace kx::brisquet {

uint32_t* chainArray(uint32_t cluster);
std::vector<uint8_t> bufferDirectory(uint32_t cluster, bool root);
bool searchDirectory(kx::ByteView folder, const std::u16string& wanted, _Fat_file_info* info);
int numPathParts(const uint16_t* path);
int firstNameFromPath(uint16_t* dst, const uint16_t* path);
// UTF-8 to UTF-16 units, at most maxUnits; a malformed byte becomes U+FFFD.
bool lookupFile(const uint16_t* path, _Fat_file_info* info);

}  // namespace kx::brisquet
