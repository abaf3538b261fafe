// Implementation notes: ISO 9660 primary volume descriptor (ECMA-119). The
// recogniser keeps the first 2048-byte descriptor as the probe; the size is
// taken only when the both-endian copies of its fields agree.
#include <cstdlib>

#include "recognise_internal.h"

using namespace kx::dunmarrow::recognise;

namespace {

constexpr uint32_t kDescriptorLength = 2048;
constexpr char kIdentifier[] = "\x01" "CD001";
constexpr size_t kSpaceSizeLe = 80;
constexpr size_t kSpaceSizeBe = 84;
constexpr size_t kBlockSizeLe = 128;
constexpr size_t kBlockSizeBe = 130;
// Where the logical block size is kept in the probe for later readers.
constexpr size_t kSavedBlockSize = 1395;

}  // namespace

extern "C" {

KX_EXPORT int check_ISO(_Device_List* node, Partiton_Struct* part)
{
    if (!node || !node->record || !part)
        return kRefuse;
    auto* dev = static_cast<Physics_Device_Struct*>(node->record);
    uint8_t* block = MALLOC(kDescriptorLength);
    if (!readPartition(dev, part, 0, block, kDescriptorLength)) {
        std::free(block);
        return kRefuse;
    }
    kx::MutableByteView d(block, kDescriptorLength);
    if (!d.view().equals(0, std::string_view(kIdentifier, sizeof kIdentifier - 1))) {
        std::free(block);
        dropProbe(part, nullptr);
        return kRefuse;
    }
    adoptProbe(part, block);
    part->type = FS_ISO9660;
    const kx::ByteView v = d.view();
    const uint32_t space = *v.le32(kSpaceSizeLe);
    const uint16_t blockSize = *v.le16(kBlockSizeLe);
    if (space == *v.be32(kSpaceSizeBe) && blockSize == *v.be16(kBlockSizeBe)) {
        appendFsName(part, "ISO9660");
        part->size = uint64_t{space} * blockSize;
        d.putLe32(kSavedBlockSize, blockSize);
    } else {
        appendFsName(part, "ISO");
    }
    return kAccept;
}

}  // extern "C"
