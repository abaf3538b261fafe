// Implementation notes: ext2/3/4 and exFAT recognisers. ext offsets are those
// of the ext4 disk-layout documentation (superblock at partition byte 1024);
// exFAT is recognised by its boot-sector name only. The ext kind follows the
// feature words: any ext4 feature wins over the journal of ext3.
#include "recognise_internal.h"
#include "kx/layout/ext.h"

using namespace kx::dunmarrow::recognise;

namespace {

namespace sb = kx::ext::sb;

constexpr uint16_t kMaxState = 3;
constexpr uint16_t kMaxErrors = 3;
// Blocks above 4 KiB are not taken here, though the format allows up to 64 KiB.
constexpr uint32_t kMaxBlockSize = 4096;
constexpr uint32_t kCompatJournal = 0x04;
// huge_file, gdt_csum, dir_nlink, extra_isize
constexpr uint32_t kRoCompatExt4 = 0x78;
// extents, 64bit
constexpr uint32_t kIncompatExt4 = 0x80 | 0x100;

constexpr size_t kExfatName = 3;
constexpr char kExfatSignature[] = "EXFAT   ";

int testExt(Physics_Device_Struct*, const uint8_t* block, Partiton_Struct* part)
{
    return test_EXT(block, part);
}

void setExtInfo(Physics_Device_Struct*, const uint8_t*, Partiton_Struct* part)
{
    setFsName(part, part->type == FS_EXT4 ? "EXT4" : part->type == FS_EXT3 ? "EXT3" : "EXT2");
}

int testExfat(Physics_Device_Struct*, const uint8_t* block, Partiton_Struct* part)
{
    return test_EXFAT(block, part);
}

void setExfatInfo(Physics_Device_Struct*, const uint8_t*, Partiton_Struct* part)
{
    setFsName(part, "exFAT");
}

}  // namespace

extern "C" {

KX_EXPORT int test_EXT(const uint8_t* super, Partiton_Struct* part)
{
    if (!super || !part)
        return kRefuse;
    const kx::ByteView s(super, sb::kSize);
    const uint32_t inodes = *s.le(sb::kInodeCount);
    const uint32_t blocks = *s.le(sb::kBlockCount);
    const auto blockSize = kx::ext::decodeBlockSize(*s.le(sb::kLogBlockSize));
    if (*s.le(sb::kMagic) != sb::kMagicValue || *s.le(sb::kFreeBlocks) >= blocks
        || *s.le(sb::kFreeInodes) >= inodes || *s.le(sb::kErrors) > kMaxErrors
        || *s.le(sb::kState) > kMaxState || !blockSize || *blockSize > kMaxBlockSize)
        return kRefuse;
    if (part->size != 0 && uint64_t{blocks} * *blockSize > part->size)
        return kRefuse;
    // Recognised either way; a superblock the readers will refuse is said here.
    if (DiagnosticWanted(DIAGNOSTIC_DEBUG)) {
        kx::ext::Superblock parsed;
        const kx::ext::SuperReject why = kx::ext::parseExtSuper(s, parsed);
        if (why != kx::ext::SuperReject::None)
            Diagnostic(DIAGNOSTIC_DEBUG, "Dunmarrow", "ext superblock recognised, but the readers refuse it: %s",
                       kx::ext::rejectName(why));
    }
    if ((*s.le(sb::kFeatureRoCompat) & kRoCompatExt4) || (*s.le(sb::kFeatureIncompat) & kIncompatExt4))
        part->type = FS_EXT4;
    else if (*s.le(sb::kFeatureCompat) & kCompatJournal)
        part->type = FS_EXT3;
    else
        part->type = FS_EXT2;
    return kAccept;
}

KX_EXPORT int test_EXFAT(const uint8_t* boot, Partiton_Struct* part)
{
    if (!boot || !part)
        return kRefuse;
    const kx::ByteView b(boot, kDefaultSectorSize);
    if (b.le16(kBootSignatureOffset) != kBootSignature || !b.equals(kExfatName, kExfatSignature))
        return kRefuse;
    part->type = FS_EXFAT;
    return kAccept;
}

KX_EXPORT int check_EXT(_Device_List* node, Partiton_Struct* part)
{
    const auto* dev = node ? static_cast<const Physics_Device_Struct*>(node->record) : nullptr;
    if (!dev || sectorSize(dev) == 0)
        return kRefuse;
    // Two sectors of at least 512 bytes hold the whole superblock.
    return runCheck(node, part, sb::kOffset, 2 * sectorSize(dev), testExt, setExtInfo);
}

KX_EXPORT int check_EXFAT(_Device_List* node, Partiton_Struct* part)
{
    const auto* dev = node ? static_cast<const Physics_Device_Struct*>(node->record) : nullptr;
    if (!dev || sectorSize(dev) == 0)
        return kRefuse;
    return runCheck(node, part, 0, sectorSize(dev), testExfat, setExfatInfo);
}

KX_EXPORT int __search_EXT2(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return runSearch(dev, block, part, testExt, setExtInfo);
}

KX_EXPORT int search_EXT2(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return __search_EXT2(dev, block, part);
}

KX_EXPORT int __search_EXFAT(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return runSearch(dev, block, part, testExfat, setExfatInfo);
}

KX_EXPORT int search_EXFAT(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return __search_EXFAT(dev, block, part);
}

}  // extern "C"
