// Implementation notes: the boot-sector gate (over the shared parser) and the
// update sequence.
#include "core.h"

#include "kx/checked.h"

namespace kx::orvelle {

Expected<Geometry> parseBootSector(ByteView b)
{
    const BootResult r = parseNtfsBoot(b);
    if (!r.ok())
        Diagnostic(r.reason == BootReject::NotNtfs ? DIAGNOSTIC_DEBUG : DIAGNOSTIC_WARNING, "Orvelle",
                   "NTFS boot sector refused: %s", rejectName(r.reason));
    switch (r.reason) {
    case BootReject::None: return r.geometry;
    case BootReject::Short:
    case BootReject::NotNtfs: return Status::NotThisFs;
    default: return Status::Corrupt;
    }
}

bool Ntfs_Fixup_Record(uint8_t* record, size_t size)
{
    const ByteView v(record, size);
    const auto usaOfs = v.le16(rec::kUsaOffset);
    const auto usaCount = v.le16(rec::kUsaCount);
    if (!usaOfs || !usaCount || size % rec::kFixupStride != 0)
        return false;
    // One sequence number, then one saved word per 512-byte stride.
    const size_t strides = size / rec::kFixupStride;
    if (*usaCount != strides + 1 || *usaOfs < rec::kUsaCount + sizeof(uint16_t)
        || !v.has(*usaOfs, size_t{*usaCount} * sizeof(uint16_t)))
        return false;
    const uint16_t usn = *v.le16(*usaOfs);
    for (size_t i = 1; i <= strides; ++i)
        if (*v.le16(i * rec::kFixupStride - sizeof(uint16_t)) != usn)
            return false;
    MutableByteView w(record, size);
    for (size_t i = 1; i <= strides; ++i)
        w.putLe16(i * rec::kFixupStride - sizeof(uint16_t), *v.le16(*usaOfs + i * sizeof(uint16_t)));
    return true;
}

}  // namespace kx::orvelle
