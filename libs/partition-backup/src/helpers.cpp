// Implementation notes: the constant texts, words and small helpers the
// library exports for outside callers; nothing inside the system reads them.
#include <array>

#include "Quillon/Quillon.h"
#include "kx/byte_view.h"

namespace {

// Each function here works only on what its caller passes in, without opening a disk or a file.
// The checksum runs on a lookup table built from the polynomial below, the entry search walks a
// raw GPT entry array, and the list removal relinks the neighbours of one node.
constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
constexpr uint32_t kCrcInvert = 0xFFFFFFFFu;
constexpr int kGptEntries = 128;
constexpr size_t kGptEntrySize = 128;
constexpr size_t kGptFirstLba = 32;
constexpr uint64_t kLbaSize = 512;

std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < table.size(); ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

}  // namespace

extern "C" {

const char kFreeType[] = "Apple_Free";
const char kMapType[] = "Apple_partition_map";
const char kUnixType[] = "Apple_UNIX_SVR2";
const char kHFSType[] = "Apple_HFS";
const char kPatchType[] = "Apple_Patches";
const char kFreeName[] = "Extra";
int ThreadCount = 0;
int DiskInfo = 0;
int MacPartition = 0;

KX_EXPORT int Mac_Partition_Search(void*) { return 0; }
KX_EXPORT void Mac_Partition_Search_initLock(void) {}
KX_EXPORT int Mac_Partition_Restoration(void*) { return 1; }
KX_EXPORT int Mac_CreateInfo(void) { return 0; }

KX_EXPORT void _Error_Info(int type, bool* out)
{
    if (out)
        *out = (type == 0);
}

KX_EXPORT uint32_t get_crc32(const uint8_t* buffer, uint32_t length, uint32_t running)
{
    // Built once, on the first call, and shared by all later ones.
    static const std::array<uint32_t, 256> table = makeCrcTable();
    // Inverting on entry undoes the inversion of the previous return, so a result can be passed
    // back as running. A null buffer or zero length returns running unchanged.
    uint32_t crc = running ^ kCrcInvert;
    for (uint32_t i = 0; buffer && i < length; ++i)
        crc = table[(crc ^ buffer[i]) & 0xFFu] ^ (crc >> 8);
    return crc ^ kCrcInvert;
}

KX_EXPORT int _is_used(const uint8_t* entries, const Partiton_Struct* part, int* index)
{
    if (!entries || !part)
        return 0;
    // The array carries no length of its own: the caller must supply all 16384 bytes.
    const kx::ByteView all(entries, kGptEntries * kGptEntrySize);
    for (int i = 0; i < kGptEntries; ++i) {
        const uint64_t first = all.le64(i * kGptEntrySize + kGptFirstLba).value_or(0);
        // The division test comes first because a larger LBA times 512 would wrap and could match
        // a false start.
        if (first <= UINT64_MAX / kLbaSize && first * kLbaSize == part->start) {
            if (index)
                *index = i;
            return 1;
        }
    }
    return 0;
}

KX_EXPORT _Device_List* Delete_List(_Device_List* node)
{
    if (!node)
        return nullptr;
    // A list head's back link points at itself: it has no predecessor.
    _Device_List* prev = node->prev == node ? nullptr : node->prev;
    _Device_List* next = node->next;
    if (prev)
        prev->next = next;
    if (next)
        next->prev = prev;
    // Nothing is freed, and the node keeps its own links.
    return prev ? node : next;
}

}  // extern "C"
