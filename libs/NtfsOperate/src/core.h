#pragma once
// Implementation notes: the byte-level parsers of the NTFS scanner. Pure
// functions over ByteView: no I/O and no module state, so the tests drive them
// with hand-made records. Everything here treats its input as untrusted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Orvelle/Orvelle.h"
#include "kx/byte_view.h"
#include "kx/status.h"
#include "kx/layout/ntfs.h"

namespace kx::orvelle {

// The shared NTFS layout (boot, rec, attr... and Geometry) is read unqualified.
using namespace kx::ntfs;

// ---- Boot sector ----
// parseNtfsBoot (kx/layout/ntfs.h) as a status: NotThisFs for a foreign
// sector, Corrupt for an NTFS one with a broken size.
Expected<Geometry> parseBootSector(ByteView boot);

// The update sequence (Ntfs_Fixup_Record), the record gate (gateRecord) and
// the attribute walk come from the shared layout.

// ---- Run lists ----
struct Run {
    uint64_t vcn = 0;
    uint64_t length = 0;  // clusters
    int64_t lcn = -1;     // -1: sparse
};
struct RunEntry {
    uint64_t length = 0;
    int64_t offset = 0;
    bool sparse = false;
    size_t next = 0;      // where the next entry starts
};
// One entry at pos; nothing at the end mark, on a field wider than 8 bytes or
// on an entry that would run past the list.
std::optional<RunEntry> Ntfs_Decode_Run(ByteView list, size_t pos);
// The whole list from startVcn; stops at the end mark, at a malformed entry,
// at an LCN below 0 or a run past clusterLimit (when non-zero).
std::vector<Run> decodeRunList(ByteView list, uint64_t startVcn, uint64_t clusterLimit);
// Cross-checks a decoded list with the attribute's VCN range: runs past the
// highest VCN are cut (the header bounds the mapping). Gives false when the
// list does not reach the highest VCN. A range that is empty (highest below
// lowest, as on an empty attribute) leaves the list as it is.
bool fitRunsToVcn(std::vector<Run>& runs, uint64_t lowestVcn, uint64_t highestVcn);

// ---- Compressed data ----
namespace lznt1 {
constexpr size_t kChunkSize = 4096;          // unit bytes one chunk stands for
constexpr size_t kChunkHeader = 2;
constexpr uint16_t kChunkCompressed = 0x8000;
constexpr uint16_t kChunkSizeMask = 0x0FFF;  // body bytes - 1
// Units larger than this (2^n clusters) are damaged: 16 clusters of 4 KiB is the norm.
constexpr size_t kMaxUnitBytes = 1u << 20;
}  // namespace lznt1
// Decodes the chunks of one compression unit from its stored clusters into
// unit (the unit's size, a multiple of the chunk size or the last one short);
// bytes no chunk reaches are zeros. Corrupt for a chunk header with another
// signature, a chunk past the stored bytes, a stored chunk longer than its
// window, or a back-reference before the window's start or past its end.
Status decodeCompressionUnit(ByteView stored, MutableByteView unit);

// ---- MFT records and attributes ----
// The gate as a status: NotThisFs for a slot that holds no record, Corrupt
// (said through the diagnostic callback) for a broken one.
Status checkRecord(ByteView record);
uint16_t recordFlags(ByteView record);
// Calls fn for every well-formed attribute in order until it gives false,
// after the gate (a refused record is said and walks nothing).
void forEachAttribute(ByteView record, const std::function<bool(const AttrRef&)>& fn);

struct FileName {
    uint64_t parent = 0;
    uint64_t creation = 0;
    uint64_t realSize = 0;
    uint32_t flags = 0;
    uint8_t storedLength = 0;      // as the attribute gives it
    uint8_t nameSpace = 0;
    std::vector<uint16_t> units;   // bounded by the value length
};
// A $FILE_NAME value (also an index key); the name copy never passes the value.
std::optional<FileName> parseFileName(ByteView value);
// The record's file name: the first non-DOS name, else the last DOS name.
std::optional<FileName> pickFileName(ByteView record);
// UTF-16LE bytes of a name given as 8-bit text (index names such as "$I30").
std::string utf16Name(const char* ascii);

// ---- Index nodes ----
struct IndexEntry {
    uint64_t reference = 0;
    uint16_t flags = 0;
    ByteView key;
};
// Walks the entries of the node whose index header starts at hdr: from the
// first entry up to the index length (inside node), ending at the last entry,
// at an entry shorter than its header or running past the node. Gives false
// when the header itself is malformed.
bool walkIndexEntries(ByteView node, size_t hdr, const std::function<bool(const IndexEntry&)>& fn);

// ---- Found-file record image (saved scans) ----
constexpr size_t kImageSize = NTFS_DEL_FILEINFO_IMAGE_SIZE;
namespace image {
constexpr size_t kKind = 0;
constexpr size_t kCallerByte = 1;
constexpr size_t kNameLength = 2;
constexpr size_t kName = 3;
constexpr size_t kNext = 259;
constexpr size_t kCallerWord = 263;
constexpr size_t kCreation = 267;
constexpr size_t kReference = 275;
constexpr size_t kParent = 283;
constexpr size_t kSize = 291;
}  // namespace image
// Pointer slots go out as 4-byte zero words; the caller's byte as 0.
void serializeFileInfo(const NTFS_DEL_FILEINFO_t& r, MutableByteView out);
// Fills r (link and caller slots null); false for a short image or a kind
// other than file or folder.
bool parseFileInfo(ByteView in, NTFS_DEL_FILEINFO_t& r);
// Stores min(units, 128) units of a name and its length.
void setRecordName(NTFS_DEL_FILEINFO_t& r, const FileName& fn);

}  // namespace kx::orvelle
