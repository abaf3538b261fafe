// Implementation notes: the boot-sector gate over the shared parser.
#include "core.h"

#include "kx/checked.h"

namespace kx::orvelle {

Expected<Geometry> parseBootSector(ByteView b)
{
    const BootResult r = parseNtfsBoot(b);
    if (!r.ok())
        Diagnostic(r.reason == BootReject::NotNtfs ? DIAGNOSTIC_DEBUG : DIAGNOSTIC_WARNING, "Orvelle",
                   "NTFS boot sector refused: %s", rejectName(r.reason));
    // A sector that is too short or not NTFS only means another file system may be tried; every
    // other refusal is reported as corruption. A short sector is still logged as a warning.
    switch (r.reason) {
    case BootReject::None: return r.geometry;
    case BootReject::Short:
    case BootReject::NotNtfs: return Status::NotThisFs;
    default: return Status::Corrupt;
    }
}

}  // namespace kx::orvelle
