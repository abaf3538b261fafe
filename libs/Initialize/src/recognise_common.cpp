// Implementation notes: the read-test-fill protocol every recogniser shares,
// and the label rules. Recognisers never report: a refusal only means the
// caller tries the next one.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "recognise_internal.h"
#include "kx/partition_read.h"

namespace kx::dunmarrow::recognise {

// Zero stands for a missing device or an unusable size, and callers treat it as a refusal. A size
// of 0 or less becomes the default, while 520 gives 0 because it is no power of two.
uint32_t sectorSize(const Physics_Device_Struct* dev)
{
    if (!dev)
        return 0;
    if (dev->sector_size <= 0)
        return kDefaultSectorSize;
    // Every probe holds at least one 512-byte boot block, so smaller or odd sizes are refused.
    const auto ss = static_cast<uint32_t>(dev->sector_size);
    return ss >= kDefaultSectorSize && ss <= kMaxSectorSize && kx::isPowerOfTwo(ss) ? ss : 0;
}

bool readPartition(Physics_Device_Struct* dev, const Partiton_Struct* part, uint64_t rel, uint8_t* buf,
                   uint32_t len)
{
    if (!dev || !dev->ops || !dev->ops->read || !buf || len > static_cast<uint32_t>(INT32_MAX))
        return false;
    uint64_t offset = rel;
    // A device linked as a private copy gets rel unchanged. Otherwise part->start is added, and a
    // sum past 64 bits is refused instead of wrapping to a low offset.
    const bool privateCopy = dev->partition && dev->partition->link == PARTITION_LINK_PRIVATE;
    if (!privateCopy && part && __builtin_add_overflow(rel, part->start, &offset))
        return false;
    const auto read = [dev](uint8_t* d, uint32_t n, uint64_t at) { return dev->ops->read(dev, d, n, at); };
    // A short read counts as a failure, so no test runs on a partly filled block.
    return kx::readAll(read, buf, len, offset).complete();
}

void adoptProbe(Partiton_Struct* part, uint8_t* block)
{
    // The record owns its probe. The comparison keeps a block that is already held from being
    // freed and then stored again as a dangling pointer.
    if (part->probe && part->probe != block)
        std::free(part->probe);
    part->probe = block;
}

void dropProbe(Partiton_Struct* part, const uint8_t* keep)
{
    // A block named by keep belongs to the caller: the record forgets it but does not free it.
    if (part->probe && part->probe != keep)
        std::free(part->probe);
    part->probe = nullptr;
}

void setFsName(Partiton_Struct* part, const char* name)
{
    std::memset(part->fs_name, 0, kFsNameCapacity);
    std::strncpy(part->fs_name, name, kFsNameCapacity - 1);
}

void appendFsName(Partiton_Struct* part, const char* name)
{
    const size_t used = strnlen(part->fs_name, kFsNameCapacity - 1);
    // Ends the text even when no terminator lies within the capacity, since strncat needs one to
    // find where to append.
    part->fs_name[used] = '\0';
    std::strncat(part->fs_name, name, kFsNameCapacity - 1 - used);
}

void setCheckedLabel(Partiton_Struct* part, kx::ByteView bytes)
{
    const int n = static_cast<int>(bytes.size() < kLabelCapacity ? bytes.size() : kLabelCapacity - 1);
    set_part_name_chomp(part, bytes.data(), n);
    // One refused byte empties the whole label. fat32_set_part_name relies on this: an empty label
    // makes it fall back to the boot sector's.
    if (check_VFAT_volume_name(part->label, static_cast<int>(kLabelCapacity)))
        std::memset(part->label, 0, kLabelCapacity);
}

// Allocates the block itself, so each refusal after that frees it; on acceptance it passes to the
// record.
int runCheck(_Device_List* node, Partiton_Struct* part, uint64_t rel, uint32_t len, TestFn test, FillFn fill)
{
    if (!node || !node->record || !part || len == 0)
        return kRefuse;
    auto* dev = static_cast<Physics_Device_Struct*>(node->record);
    uint8_t* block = MALLOC(len);
    if (!readPartition(dev, part, rel, block, len)) {
        std::free(block);
        return kRefuse;
    }
    if (test(dev, block, part) != kAccept) {
        std::free(block);
        // A failed test also discards a probe left by an earlier recogniser, whereas a failed read
        // leaves it in place.
        dropProbe(part, nullptr);
        return kRefuse;
    }
    // Adopted before fill runs, so fill finds the accepted block in part->probe.
    adoptProbe(part, block);
    if (fill)
        fill(dev, block, part);
    return kAccept;
}

int runSearch(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part, TestFn test, FillFn fill)
{
    if (!block || !part)
        return kRefuse;
    if (test(dev, block, part) != kAccept) {
        // The block came from the caller and stays theirs on refusal, so it is spared even if the
        // record already points to it.
        dropProbe(part, block);
        return kRefuse;
    }
    adoptProbe(part, block);
    if (fill)
        fill(dev, block, part);
    return kAccept;
}

}  // namespace kx::dunmarrow::recognise

using namespace kx::dunmarrow::recognise;

namespace {

// Bytes a volume label may not hold besides controls and anything from 0x80 up.
constexpr char kRefusedLabelChars[] = "\"*/:<>?\\|";
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kFirstNonAscii = 0x80;

bool isRefusedLabelByte(unsigned char c)
{
    return c < kFirstPrintable || c >= kFirstNonAscii || std::strchr(kRefusedLabelChars, c) != nullptr;
}

}  // namespace

extern "C" {

KX_EXPORT void set_part_name_chomp(Partiton_Struct* part, const uint8_t* bytes, int n)
{
    if (!part)
        return;
    std::memset(part->label, 0, kLabelCapacity);
    if (!bytes || n <= 0)
        return;
    // At least one zero byte always remains as terminator.
    const size_t limit = static_cast<size_t>(n) < kLabelCapacity ? static_cast<size_t>(n) : kLabelCapacity - 1;
    size_t len = 0;
    while (len < limit && bytes[len] != 0) {
        part->label[len] = static_cast<char>(bytes[len]);
        ++len;
    }
    // Strips the space padding of fixed-width labels: "DATA" padded to 11 bytes ends with length
    // 4, and an all-space label becomes empty.
    while (len > 0 && part->label[len - 1] == ' ')
        part->label[--len] = '\0';
}

// Nonzero means refused; null or empty text passes with 0.
KX_EXPORT int check_VFAT_volume_name(const char* text, int n)
{
    if (!text)
        return 0;
    for (int i = 0; i < n && text[i] != '\0'; ++i)
        if (isRefusedLabelByte(static_cast<unsigned char>(text[i])))
            return 1;
    return 0;
}

}  // extern "C"
