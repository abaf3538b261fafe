// Implementation notes: NTFS recogniser and the volume label, read from the
// volume-name attribute of the first MFT records. The geometry (record size,
// cluster size, MFT start) is the shared boot-sector parser's; a boot sector
// it refuses is still recognised by its signature, only no label is read.
// Each record goes through the shared update sequence and record gate: a torn
// or malformed record is skipped, so a name that crosses a sector end reads
// back as written or not at all.
#include <cstdlib>
#include <cstring>

#include "kx/layout/ntfs.h"
#include "recognise_internal.h"

using namespace kx::dunmarrow::recognise;

namespace {

namespace boot = kx::ntfs::boot;
namespace rec = kx::ntfs::rec;
namespace attr = kx::ntfs::attr;
using kx::ntfs::kVolumeNameType;

constexpr uint32_t kRecordsRead = 4;
constexpr uint32_t kMaxLabelUnits = 31;

// Label from the value of a resident volume-name attribute: one byte per
// UTF-16 unit while the unit is a non-zero Latin-1 code.
void takeLabel(kx::ByteView value, Partiton_Struct* part)
{
    uint32_t units = static_cast<uint32_t>(value.size() / 2);
    if (units > kMaxLabelUnits)
        units = kMaxLabelUnits;
    std::memset(part->label, 0, kLabelCapacity);
    for (uint32_t i = 0; i < units; ++i) {
        const uint8_t lo = value.u8(2 * i).value_or(0);
        const uint8_t hi = value.u8(2 * i + 1).value_or(1);
        if (lo == 0 || hi != 0)
            break;
        part->label[i] = static_cast<char>(lo);
    }
}

// Takes the label from the first resident attribute of `type` in one record
// (update sequence already applied); false when the record has none.
bool labelFromRecord(kx::ByteView record, uint32_t type, Partiton_Struct* part)
{
    if (kx::ntfs::gateRecord(record) != kx::ntfs::RecordReject::None)
        return false;
    bool found = false;
    kx::ntfs::walkAttributes(record, [&](const kx::ntfs::AttrRef& a) {
        if (a.type != type || a.nonResident || a.whole.le(attr::kValueOffset).value_or(0) == 0)
            return true;
        takeLabel(a.value, part);
        found = true;
        return false;
    });
    return found;
}

void setNtfsInfo(Physics_Device_Struct* dev, const uint8_t* block, Partiton_Struct* part)
{
    std::memset(part->label, 0, kLabelCapacity);
    std::memset(part->fs_name, 0, kFsNameCapacity);
    ntfs_read_MFT(dev, part, block, kVolumeNameType);
}

int testNtfs(Physics_Device_Struct* dev, const uint8_t* block, Partiton_Struct* part)
{
    return test_NTFS(dev, block, part);
}

}  // namespace

// Reads the first MFT records and takes the label from the first resident
// attribute of `type` (the volume name); 0 when found, 1 otherwise.
extern "C" int ntfs_read_MFT(Physics_Device_Struct* dev, Partiton_Struct* part, const uint8_t* bootSector,
                             uint32_t type)
{
    if (!dev || !part || !bootSector)
        return 1;
    const kx::ntfs::BootResult parsed = kx::ntfs::parseNtfsBoot(kx::ByteView(bootSector, boot::kSize));
    if (!parsed.ok()) {
        Diagnostic(DIAGNOSTIC_DEBUG, "Dunmarrow", "NTFS label not read: %s", kx::ntfs::rejectName(parsed.reason));
        return 1;
    }
    const kx::ntfs::Geometry& g = parsed.geometry;
    const auto offset = kx::checkedMul(g.mftCluster, g.clusterSize);
    if (!offset || (part->size && *offset >= part->size))
        return 1;
    const uint32_t total = kRecordsRead * g.recordSize;
    uint8_t* records = MALLOC(total);
    int result = 1;
    if (readPartition(dev, part, *offset, records, total)) {
        uint32_t pos = 0;
        while (pos < total && result != 0) {
            const uint32_t allocated = kx::ByteView(records, total).tail(pos).le(rec::kBytesAllocated).value_or(0);
            if (allocated < rec::kHeaderSize)
                break;
            const uint32_t span = allocated < total - pos ? allocated : total - pos;
            // A record whose update sequence fails was torn mid-write: it is not read.
            if (kx::ntfs::Ntfs_Fixup_Record(records + pos, span)
                && labelFromRecord(kx::ByteView(records + pos, span), type, part))
                result = 0;
            pos += span;
        }
    }
    std::free(records);
    return result;
}

extern "C" {

KX_EXPORT int test_NTFS(Physics_Device_Struct*, const uint8_t* block, Partiton_Struct* part)
{
    if (!block || !part)
        return kRefuse;
    const kx::ByteView b(block, kDefaultSectorSize);
    // Sectors per cluster as the shared layout decodes it; the large-cluster
    // form (a byte above 0x80) is not taken here.
    const uint8_t spc = b.le(boot::kSectorsPerCluster).value_or(0);
    const bool ok = b.le16(kBootSignatureOffset) == kBootSignature && b.le(boot::kReservedSectors) == 0
                    && b.sub(boot::kZeroFieldsStart, boot::kZeroFieldsLength)->allZero()
                    && b.le(boot::kFatLength16) == 0 && b.le(boot::kTotalSectors32) == 0
                    && b.equals(boot::kOemId, boot::kOemNtfs) && b.le(boot::kTotalSectors).value_or(0) != 0
                    && spc <= boot::kLargeClusterMark && kx::ntfs::decodeSectorsPerCluster(spc);
    if (!ok)
        return kRefuse;
    part->type = FS_NTFS;
    return kAccept;
}

KX_EXPORT int check_NTFS(_Device_List* node, Partiton_Struct* part)
{
    const auto* dev = node ? static_cast<const Physics_Device_Struct*>(node->record) : nullptr;
    if (!dev || sectorSize(dev) == 0)
        return kRefuse;
    return runCheck(node, part, 0, sectorSize(dev), testNtfs, setNtfsInfo);
}

KX_EXPORT int __search_NTFS(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return runSearch(dev, block, part, testNtfs, setNtfsInfo);
}

KX_EXPORT int search_NTFS(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return __search_NTFS(dev, block, part);
}

}  // extern "C"
