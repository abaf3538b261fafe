// Implementation notes: NTFS recogniser and the volume label, read from the
// volume-name attribute of the first MFT records (layouts as documented in
// the Linux-NTFS project's "NTFS Documentation"). The record size comes from
// the boot sector and is accepted only as a power of two from 256 to 65536
// bytes, so four records are at most 256 KiB. Update-sequence fixups are
// applied to each record before its attributes are walked, so a name that
// crosses a sector end reads back as written.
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

// This recogniser's own limits, looser than the scanner's: it only reads a label.
constexpr uint32_t kMinFirstAttribute = 42;  // "above 41"
constexpr uint32_t kMinAllocatedSize = rec::kHeaderSize;
constexpr uint32_t kAttrMinLength = attr::kResidentHeader;
constexpr uint32_t kRecordsRead = 4;
constexpr uint32_t kMinRecordSize = 256;  // the scanner asks 512
constexpr uint32_t kMaxLabelUnits = 31;
constexpr uint32_t kMaxSectorsPerCluster = 128;

// Record size from the boot sector, or 0 when it is not a sane power of two.
uint32_t mftRecordSize(kx::ByteView b)
{
    const auto raw = b.u8(boot::kClustersPerRecord);
    const uint64_t spc = b.u8(boot::kSectorsPerCluster).value_or(0);
    const uint64_t bps = b.le16(boot::kBytesPerSector).value_or(0);
    if (!raw)
        return 0;
    const auto clustersPerRecord = static_cast<int8_t>(*raw);
    uint64_t size = 0;
    if (clustersPerRecord > 0)
        size = static_cast<uint64_t>(clustersPerRecord) * spc * bps;
    else if (-clustersPerRecord < 32)
        size = uint64_t{1} << -clustersPerRecord;
    if (!kx::isPowerOfTwo(size) || size < kMinRecordSize || size > rec::kMaxRecordSize)
        return 0;
    return static_cast<uint32_t>(size);
}

// Puts the saved sector-end words back; false when the array does not fit the record.
bool applyFixups(uint8_t* record, uint32_t size)
{
    const kx::ByteView r(record, size);
    const uint32_t usaOffset = r.le16(rec::kUsaOffset).value_or(0);
    const uint32_t usaCount = r.le16(rec::kUsaCount).value_or(0);
    if (usaCount < 2 || uint64_t{usaCount - 1} * rec::kFixupStride > size
        || !r.has(usaOffset, uint64_t{usaCount} * 2))
        return false;
    for (uint32_t i = 1; i < usaCount; ++i) {
        const size_t end = size_t{i} * rec::kFixupStride - 2;
        record[end] = record[usaOffset + 2 * i];
        record[end + 1] = record[usaOffset + 2 * i + 1];
    }
    return true;
}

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

enum class Walk { Found, NotHere, Stop };

// Walks one record's attributes; every attribute and value must lie inside the record.
Walk findAttribute(kx::ByteView record, uint32_t type, Partiton_Struct* part)
{
    if (!record.equals(rec::kMagic, rec::kMagicFile))
        return Walk::Stop;
    uint32_t off = record.le16(rec::kAttrsOffset).value_or(0);
    if (off < kMinFirstAttribute || off % attr::kAlignment)
        return Walk::Stop;
    while (true) {
        const auto t = record.le32(off + attr::kType);
        if (!t)
            return Walk::Stop;
        if (*t == attr::kEnd)
            return Walk::NotHere;
        const uint32_t len = record.le16(off + attr::kLength).value_or(0);
        if (len < kAttrMinLength || len % attr::kAlignment || !record.has(off, len))
            return Walk::Stop;
        const kx::ByteView a = *record.sub(off, len);
        const uint32_t valueOffset = a.le16(attr::kValueOffset).value_or(0);
        if (*t == type && a.u8(attr::kNonResident).value_or(1) == 0 && valueOffset != 0) {
            const auto value = a.sub(valueOffset, a.le32(attr::kValueLength).value_or(0));
            if (!value)
                return Walk::Stop;
            takeLabel(*value, part);
            return Walk::Found;
        }
        off += len;
    }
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
    const kx::ByteView b(bootSector, kDefaultSectorSize);
    const uint32_t recordSize = mftRecordSize(b);
    const uint64_t spc = b.u8(boot::kSectorsPerCluster).value_or(0);
    const uint64_t bps = b.le16(boot::kBytesPerSector).value_or(0);
    const uint64_t mft = b.le64(boot::kMftCluster).value_or(0);
    const auto offset = kx::checkedMul(mft, spc * bps);
    if (recordSize == 0 || !offset || spc == 0 || bps == 0 || (part->size && *offset >= part->size))
        return 1;
    const uint32_t total = kRecordsRead * recordSize;
    uint8_t* records = MALLOC(total);
    int result = 1;
    if (readPartition(dev, part, *offset, records, total)) {
        uint32_t pos = 0;
        while (pos < total && result != 0) {
            const uint32_t allocated = kx::ByteView(records, total).le32(pos + rec::kBytesAllocated).value_or(0);
            const uint32_t span = allocated < total - pos ? allocated : total - pos;
            if (span >= kMinAllocatedSize)
                applyFixups(records + pos, span);
            const Walk w = findAttribute(kx::ByteView(records + pos, span), type, part);
            if (w == Walk::Found)
                result = 0;
            else if (w == Walk::Stop || allocated < kMinAllocatedSize)
                break;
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
    const uint8_t spc = b.u8(boot::kSectorsPerCluster).value_or(0);
    const bool ok = b.le16(kBootSignatureOffset) == kBootSignature && b.le16(boot::kReservedSectors) == 0
                    && b.sub(boot::kZeroFieldsStart, boot::kZeroFieldsLength)->allZero()
                    && b.le16(boot::kFatLength16) == 0 && b.le32(boot::kTotalSectors32) == 0
                    && b.equals(boot::kOemId, "NTFS") && b.le64(boot::kTotalSectors).value_or(0) != 0
                    && spc != 0 && spc <= kMaxSectorsPerCluster && (spc & (spc - 1)) == 0;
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
