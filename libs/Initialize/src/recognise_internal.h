#pragma once
// Implementation notes: helpers shared by the file-system recognisers. Probe
// blocks are MALLOC'ed and owned by the partition record once accepted; every
// size that decides how much to read is bounded here before it reaches MALLOC.
#include <cstddef>
#include <cstdint>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/byte_view.h"

namespace kx::dunmarrow::recognise {

// Boot-block signature shared by FAT, exFAT and NTFS.
constexpr size_t kBootSignatureOffset = 510;
constexpr uint16_t kBootSignature = 0xAA55;
constexpr uint32_t kDefaultSectorSize = 512;
// Largest sector size a device record may claim before reads are refused.
constexpr uint32_t kMaxSectorSize = 65536;
// Classic HFS master directory block (big-endian, at partition byte 1024).
namespace mdb {
constexpr size_t kSignature = 0;
constexpr size_t kNmAlBlks = 18;   // u16 block count
constexpr size_t kAlBlkSiz = 20;   // u32 block size
constexpr size_t kAlBlSt = 28;     // u16 first block, in 512-byte units
constexpr size_t kFreeBks = 34;    // u16
constexpr size_t kVolNameLength = 36;
constexpr size_t kVolName = 37;
}  // namespace mdb

// Size of the label field of Partiton_Struct.
constexpr size_t kLabelCapacity = sizeof(Partiton_Struct{}.label);
constexpr size_t kFsNameCapacity = sizeof(Partiton_Struct{}.fs_name);

enum Verdict : int { kAccept = 0, kRefuse = 1 };

// The device's sector size, or 0 when the record claims an unusable one.
uint32_t sectorSize(const Physics_Device_Struct* dev);

// Reads len bytes at partition byte rel; true only when all arrived. A private
// copy of the partition already adds the start, any other record does not.
bool readPartition(Physics_Device_Struct* dev, const Partiton_Struct* part, uint64_t rel, uint8_t* buf,
                   uint32_t len);

// Accepted block becomes the record's probe block (any older one is released).
void adoptProbe(Partiton_Struct* part, uint8_t* block);
// Clears the probe pointer, releasing what it held unless it is `keep`.
void dropProbe(Partiton_Struct* part, const uint8_t* keep);

void setFsName(Partiton_Struct* part, const char* name);
void appendFsName(Partiton_Struct* part, const char* name);
// Copies a label through set_part_name_chomp and clears it when it holds a refused character.
void setCheckedLabel(Partiton_Struct* part, kx::ByteView bytes);

using TestFn = int (*)(Physics_Device_Struct* dev, const uint8_t* block, Partiton_Struct* part);
using FillFn = void (*)(Physics_Device_Struct* dev, const uint8_t* block, Partiton_Struct* part);

// The check protocol: read len bytes at partition byte rel, test, fill on
// acceptance (0), release on refusal (1); a short read gives 1 and leaves the probe as it was.
int runCheck(_Device_List* node, Partiton_Struct* part, uint64_t rel, uint32_t len, TestFn test, FillFn fill);
// The search protocol over a caller's block.
int runSearch(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part, TestFn test, FillFn fill);

}  // namespace kx::dunmarrow::recognise

// NTFS label reader (internal): 0 when the attribute of `type` was found.
extern "C" int ntfs_read_MFT(Physics_Device_Struct* dev, Partiton_Struct* part, const uint8_t* bootSector,
                             uint32_t type);
