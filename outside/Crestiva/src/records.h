#pragma once
#include "engine.h"

namespace kx::crestiva {

// A partition record for a find, built like the partition list's: the
// recogniser of its kind at its start (or, for a backup find, over the backup
// copy), and a private device copy that reads from the partition's byte 0.
Partiton_Struct* buildRecord(DiskReader& rd, const Find& f);
// Releases a record made by buildRecord; the disk's descriptor and staging
// buffer, shared with the private copy, stay.
void freeRecord(Partiton_Struct* part);

}  // namespace kx::crestiva
