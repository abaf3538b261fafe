// Implementation notes: the 299-byte image of a found-file record that saved
// scans store. In memory the record is a natural struct with native pointers;
// in the image the link (259) and the caller's word (263) are 4-byte words
// written as 0, and the caller's byte (1) is 0.
#include "core.h"

#include <cstring>

namespace kx::orvelle {

namespace {
constexpr size_t kMaxNameUnits = NTFS_NAME_BYTES / sizeof(uint16_t);
constexpr uint8_t kKindFile = 0;
constexpr uint8_t kKindFolder = 1;
}  // namespace

void serializeFileInfo(const NTFS_DEL_FILEINFO_t& r, MutableByteView out)
{
    out.fill(0, 0, std::min(out.size(), kImageSize));
    out.putU8(image::kKind, r.kind);
    out.putU8(image::kCallerByte, 0);
    out.putU8(image::kNameLength, r.name_length);
    out.putBytes(image::kName, r.name, sizeof r.name);
    out.putLe32(image::kNext, 0);
    out.putLe32(image::kCallerWord, 0);
    out.putLe64(image::kCreation, r.creation_time);
    out.putLe64(image::kReference, r.mft_reference);
    out.putLe64(image::kParent, r.parent_reference);
    out.putLe64(image::kSize, r.size);
}

bool parseFileInfo(ByteView in, NTFS_DEL_FILEINFO_t& r)
{
    if (in.size() < kImageSize)
        return false;
    const uint8_t kind = *in.u8(image::kKind);
    if (kind != kKindFile && kind != kKindFolder)
        return false;
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    r.name_length = *in.u8(image::kNameLength);
    in.copyTo(image::kName, r.name, sizeof r.name);
    r.creation_time = *in.le64(image::kCreation);
    r.mft_reference = *in.le64(image::kReference);
    r.parent_reference = *in.le64(image::kParent);
    r.size = *in.le64(image::kSize);
    return true;
}

void setRecordName(NTFS_DEL_FILEINFO_t& r, const FileName& fn)
{
    r.name_length = static_cast<uint8_t>(fn.units.size());
    const size_t n = std::min(fn.units.size(), kMaxNameUnits);
    MutableByteView w(r.name, sizeof r.name);
    for (size_t i = 0; i < n; ++i)
        w.putLe16(i * sizeof(uint16_t), fn.units[i]);
}

}  // namespace kx::orvelle
