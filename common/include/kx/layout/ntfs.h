#pragma once
// NTFS on-disk structures, from the published NTFS on-disk layout (boot
// sector, MFT record, attribute record, $FILE_NAME, index root/block/entry,
// attribute list), the limits every walk over them is bounded by, the one
// parser of the boot sector and the one update-sequence, record gate and
// attribute walk that every reader of a record goes through. Everything is
// little-endian.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "kx/byte_view.h"

namespace kx::ntfs {

namespace boot {
constexpr size_t kSize = 512;
constexpr size_t kOemId = 3;                  // "NTFS    "
constexpr std::string_view kOemNtfs{"NTFS"};
constexpr Field<uint16_t> kReservedSectors{0x0E};  // 0 on NTFS
constexpr size_t kZeroFieldsStart = 0x10;     // FAT count, root entries, small total: 16..20
constexpr size_t kZeroFieldsLength = 5;
constexpr Field<uint16_t> kFatLength16{0x16};  // 0 on NTFS
constexpr Field<uint32_t> kTotalSectors32{0x20};  // 0 on NTFS
constexpr Field<uint64_t> kSerial{0x48};
constexpr Field<uint16_t> kBytesPerSector{0x0B};
constexpr Field<uint8_t> kSectorsPerCluster{0x0D};
constexpr Field<uint64_t> kTotalSectors{0x28};
constexpr Field<uint64_t> kMftCluster{0x30};
constexpr Field<int8_t> kClustersPerRecord{0x40};
constexpr Field<int8_t> kClustersPerIndex{0x44};
constexpr uint32_t kMinSectorSize = 256;
constexpr uint32_t kMaxSectorSize = 4096;
constexpr uint32_t kMaxClusterSize = 2u << 20;
// A sectors-per-cluster byte above this is a negative power of two (large clusters).
constexpr uint8_t kLargeClusterMark = 0x80;
}  // namespace boot

namespace rec {
constexpr std::string_view kMagicFile{"FILE"};
constexpr std::string_view kMagicIndex{"INDX"};
constexpr size_t kMagic = 0;
constexpr Field<uint16_t> kUsaOffset{4};
constexpr Field<uint16_t> kUsaCount{6};
constexpr Field<uint16_t> kAttrsOffset{20};
constexpr Field<uint32_t> kBytesInUse{24};
constexpr Field<uint32_t> kBytesAllocated{28};
constexpr Field<uint16_t> kSequence{16};
constexpr Field<uint16_t> kFlags{22};
constexpr Field<uint64_t> kBaseReference{32};
constexpr Field<uint32_t> kOwnNumber{44};
constexpr size_t kHeaderSize = 48;
constexpr uint16_t kFlagInUse = 1;
constexpr uint16_t kFlagDirectory = 2;
// Update sequence stride: every 512 bytes, whatever the sector size.
constexpr size_t kFixupStride = 512;
constexpr uint32_t kMinRecordSize = 512;
constexpr uint32_t kMaxRecordSize = 65536;
}  // namespace rec

namespace attr {
constexpr Field<uint32_t> kType{0};
constexpr Field<uint32_t> kLength{4};
constexpr Field<uint8_t> kNonResident{8};
constexpr Field<uint8_t> kNameLength{9};  // UTF-16 units
constexpr Field<uint16_t> kNameOffset{10};
constexpr Field<uint16_t> kFlags{12};
constexpr Field<uint32_t> kValueLength{16};  // resident
constexpr Field<uint16_t> kValueOffset{20};  // resident
constexpr Field<uint64_t> kLowestVcn{16};  // non-resident
constexpr Field<uint64_t> kHighestVcn{24};
constexpr Field<uint16_t> kRunListOffset{32};
constexpr Field<uint8_t> kCompressionUnit{34};  // log2 of clusters per compression unit
constexpr Field<uint64_t> kAllocatedSize{40};
constexpr Field<uint64_t> kDataSize{48};
// Bytes written so far: past it the data reads as zeros whatever the clusters hold.
constexpr Field<uint64_t> kInitializedSize{56};
constexpr size_t kResidentHeader = 24;
constexpr size_t kNonResidentHeader = 64;
constexpr uint32_t kAlignment = 8;     // attribute offsets and lengths
constexpr uint32_t kEnd = 0xFFFFFFFF;
// Flags: the low byte names the compression method (1 = LZNT1, the only one defined).
constexpr uint16_t kFlagCompressionMask = 0x00FF;
constexpr uint16_t kCompressionLznt1 = 0x0001;
constexpr uint16_t kFlagEncrypted = 0x4000;
constexpr uint16_t kFlagSparse = 0x8000;
constexpr uint32_t kStandardInformation = 0x10;
constexpr uint32_t kAttributeList = 0x20;
constexpr uint32_t kFileName = 0x30;
constexpr uint32_t kData = 0x80;
constexpr uint32_t kIndexRoot = 0x90;
constexpr uint32_t kIndexAllocation = 0xA0;
constexpr uint32_t kBitmap = 0xB0;
}  // namespace attr

namespace stdinfo {
constexpr Field<uint64_t> kCreation{0};  // NTFS time
}  // namespace stdinfo

namespace fname {
constexpr Field<uint64_t> kParent{0};  // file reference
constexpr Field<uint64_t> kCreation{8};  // NTFS time
constexpr Field<uint64_t> kRealSize{48};
constexpr Field<uint32_t> kFlags{56};
constexpr Field<uint8_t> kNameLength{64};
constexpr Field<uint8_t> kNamespace{65};
constexpr size_t kName = 66;
constexpr uint8_t kNamespacePosix = 0;
constexpr uint8_t kNamespaceDos = 2;
constexpr uint32_t kFlagArchive = 0x20;
constexpr uint32_t kFlagDirectory = 0x10000000;
}  // namespace fname

namespace alist {
constexpr Field<uint32_t> kType{0};
constexpr Field<uint16_t> kLength{4};
constexpr Field<uint8_t> kNameLength{6};
constexpr Field<uint8_t> kNameOffset{7};
constexpr Field<uint64_t> kLowestVcn{8};
constexpr Field<uint64_t> kSegment{16};  // file reference
constexpr size_t kMinEntry = 26;
constexpr uint64_t kMaxListSize = 1u << 20;
// Extension records read for one name: a name list longer than this is damaged.
constexpr size_t kMaxNameSegments = 16;
}  // namespace alist

namespace idx {
// Index root value.
constexpr Field<uint32_t> kRootBlockSize{8};
constexpr size_t kRootHeader = 16;
// Index header, relative to its own start.
constexpr Field<uint32_t> kHdrEntriesOffset{0};
constexpr Field<uint32_t> kHdrIndexLength{4};
constexpr Field<uint8_t> kHdrFlags{12};
constexpr size_t kHdrSize = 16;
constexpr uint8_t kHdrLargeIndex = 1;
// Index block (INDX).
constexpr size_t kBlockHeader = 24;
// Index entry.
constexpr Field<uint64_t> kEntReference{0};
constexpr Field<uint16_t> kEntLength{8};
constexpr Field<uint16_t> kEntKeyLength{10};
constexpr Field<uint16_t> kEntFlags{12};
constexpr size_t kEntKey = 16;
constexpr size_t kEntMin = 16;
constexpr uint16_t kEntLast = 2;
constexpr size_t kMaxEntries = 1u << 20;
constexpr uint64_t kMaxBitmap = 1u << 20;
}  // namespace idx

// A file reference: 48 bits of record number, then 16 of sequence number.
constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
constexpr unsigned kSequenceShift = 48;
constexpr uint32_t kLastSystemRecord = 23;
constexpr uint32_t kVolumeNameType = 0x60;
constexpr uint32_t kRootRecord = 5;
constexpr uint32_t kBitmapRecord = 6;

// The boot sector's sizes, every one a power of two inside its range.
struct Geometry {
    uint32_t sectorSize = 0;
    uint32_t clusterSize = 0;
    uint32_t recordSize = 0;
    uint32_t indexSize = 0;
    uint64_t totalClusters = 0;
    uint64_t mftCluster = 0;
};

// Why a boot sector was refused.
enum class BootReject { None, Short, NotNtfs, SectorSize, ClusterSize, RecordSize, IndexSize, TotalClusters, MftOutside };

struct BootResult {
    BootReject reason = BootReject::None;
    Geometry geometry;
    bool ok() const { return reason == BootReject::None; }
};

// Size from a clusters-per-record byte: 2^-c when c <= 0, else c clusters.
std::optional<uint32_t> decodeRecordSize(int8_t c, uint32_t clusterSize);
// Sectors per cluster from its byte: a power of two up to 128, or above
// 0x80 the negative exponent of larger clusters (at most 2 MiB worth).
std::optional<uint32_t> decodeSectorsPerCluster(uint8_t raw);
// Checks every field used; refuses sizes that are not powers of two in range
// and an MFT that does not start inside the volume.
[[nodiscard]] BootResult parseNtfsBoot(ByteView boot);
const char* rejectName(BootReject r);

// ---- Update sequence ----
// Applies the update sequence in place when it is consistent (array inside the
// record, one entry per 512 bytes, every sector end carrying the sequence
// number); gives false and changes nothing otherwise. A record that fails
// here was torn mid-write and is not read at all.
[[nodiscard]] bool Ntfs_Fixup_Record(uint8_t* record, size_t size);

// ---- MFT records and attributes ----
// Why a record was refused.
enum class RecordReject { None, Short, NotFile, FirstAttribute, Alignment, Allocated, InUse, AttributeLength, EndMarker };
// The record gate: header, magic, an 8-aligned first attribute inside the
// record, allocated and in-use sizes that hold the header and each other, and
// attributes that lead to the end marker inside the used size.
[[nodiscard]] RecordReject gateRecord(ByteView record);
const char* rejectName(RecordReject r);

struct AttrRef {
    uint32_t type = 0;
    ByteView whole;       // the attribute record (its length)
    ByteView name;        // UTF-16LE bytes
    bool nonResident = false;
    uint16_t flags = 0;           // compression method, encrypted, sparse
    uint8_t compressionUnit = 0;  // non-resident: log2 of clusters per unit
    ByteView value;       // resident value
    uint64_t lowestVcn = 0, highestVcn = 0, dataSize = 0, allocatedSize = 0;
    // Non-resident: bytes below it were written, the rest of the data size
    // reads as zeros. Never above the data size (see initializedPastSize).
    uint64_t initializedSize = 0;
    // The record gave an initialized size past the data size: damaged, and
    // taken as the data size, so no byte the file may hold is lost.
    bool initializedPastSize = false;
    ByteView runList;     // non-resident mapping pairs
    // The real size of a non-resident attribute, the value length of a resident one.
    uint64_t Ntfs_Get_Attribute_Size() const { return nonResident ? dataSize : value.size(); }
};
// Parses one attribute at its start; nothing when its name, value or run
// list does not lie inside its own length.
std::optional<AttrRef> parseAttribute(ByteView at);
// Calls fn for every well-formed attribute of a record that passed
// gateRecord, in order, until fn gives false; a malformed attribute ends the walk.
void walkAttributes(ByteView gatedRecord, const std::function<bool(const AttrRef&)>& fn);

}  // namespace kx::ntfs
