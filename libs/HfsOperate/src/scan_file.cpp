// Implementation notes: the saved HFS+ scan. After the common head (magic,
// descriptor, identity, partition image) comes the block size as an 8-byte
// double, then each record's 32-bit packed image and its name:
//
//   0 u8 name length | 1 u16 type | 3 u8 data ext | 4 u8 rsrc ext | 5 u64 size
//   13 u32 mod | 17 u32 create | 21 u32 parent | 25 u32 id | 29 u32 0 | 33 u32 0
//   37 u32 0 (name pointer) | 41 u32 0 (prev) | 45 u32 0 (next)
//   49 extents, 8 bytes each, big-endian as on disk | name: 2 x length + 2 bytes
//
// Numbers are little-endian; pointer words are always written as 0. The file
// is written under a temporary name and renamed only when complete. The
// reader bounds every record by the file's size and loads nothing from a
// truncated or foreign file; a record with an extent out of the volume's
// bounds is dropped and counted.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hfs_layout.h"
#include "kx/checked.h"
#include "kx/saved_scan_file.h"
#include "kx/scan_head.h"
#include "module_state.h"

namespace kx::torbellin {
namespace L = layout;
namespace {

constexpr size_t kImageNameLength = 0, kImageType = 1, kImageDataExtents = 3, kImageRsrcExtents = 4, kImageSize = 5,
                 kImageModDate = 13, kImageCreateDate = 17, kImageParent = 21, kImageId = 25, kImageFixedSize = 49;
constexpr uint32_t kExtraLength = sizeof(double);
constexpr double kMinSavedBlockSize = 512;

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::vector<uint8_t> recordImage(const hfsp_file_list_Journal* r)
{
    const size_t ext = extentCount(r) * HFSP_EXTENT_BYTES;
    const size_t nameBytes = 2 * size_t{r->name_length} + 2;
    std::vector<uint8_t> out(kImageFixedSize + ext + nameBytes, 0);
    kx::MutableByteView w(out.data(), out.size());
    w.putU8(kImageNameLength, r->name_length);
    w.putLe16(kImageType, r->type);
    w.putU8(kImageDataExtents, r->data_extents);
    w.putU8(kImageRsrcExtents, r->rsrc_extents);
    w.putLe64(kImageSize, r->size);
    w.putLe32(kImageModDate, r->mod_date);
    w.putLe32(kImageCreateDate, r->create_date);
    w.putLe32(kImageParent, r->parent_id);
    w.putLe32(kImageId, r->id);
    w.putBytes(kImageFixedSize, r->extents, ext);
    for (size_t i = 0; i < r->name_length; ++i)
        w.putLe16(kImageFixedSize + ext + 2 * i, r->name ? r->name[i] : 0);
    return out;
}

bool writeAll(std::FILE* f, const Partiton_Struct* part)
{
    uint8_t identity[kx::scanhead::kIdentitySize];
    kx::scanhead::buildIdentity(*part, identity);
    uint8_t extra[kExtraLength];
    uint64_t bits = 0;
    const double blockSize = state().blockSize;
    std::memcpy(&bits, &blockSize, sizeof bits);
    kx::MutableByteView(extra, sizeof extra).putLe64(0, bits);
    if (!kx::scanhead::writeScanHead(f, kx::scanhead::kMagicHfspDelete, identity, *part, kx::ByteView(extra, sizeof extra)))
        return false;
    for (const hfsp_file_list_Journal* r = state().head; r; r = r->next) {
        const auto img = recordImage(r);
        if (std::fwrite(img.data(), 1, img.size(), f) != img.size())
            return false;
    }
    return true;
}

}  // namespace

int saveScan(Partiton_Struct* part, const char* path)
{
    const bool saved = kx::scanhead::writeFileAtomically(path, [&](std::FILE* f) { return writeAll(f, part); });
    return saved ? 0 : -2;
}

namespace {

// One record image from the reader's position; null when it does not fit or is not sane.
hfsp_file_list_Journal* readRecord(std::FILE* f, uint64_t& left)
{
    uint8_t fixed[kImageFixedSize];
    if (left < sizeof fixed || std::fread(fixed, 1, sizeof fixed, f) != sizeof fixed)
        return nullptr;
    left -= sizeof fixed;
    const kx::ByteView v(fixed, sizeof fixed);
    const uint8_t nameLength = *v.u8(kImageNameLength);
    const uint16_t type = *v.le16(kImageType);
    const uint8_t dataN = *v.u8(kImageDataExtents), rsrcN = *v.u8(kImageRsrcExtents);
    if (nameLength == 0 || (type != L::cat::kFolder && type != L::cat::kFile) || dataN > L::fork::kExtentCount ||
        rsrcN > L::fork::kExtentCount || (type == L::cat::kFolder && dataN + rsrcN != 0))
        return nullptr;
    const size_t extBytes = size_t{dataN} * HFSP_EXTENT_BYTES + size_t{rsrcN} * HFSP_EXTENT_BYTES;
    const size_t nameBytes = 2 * size_t{nameLength} + 2;
    if (left < extBytes + nameBytes)
        return nullptr;
    std::vector<uint8_t> tail(extBytes + nameBytes);
    if (std::fread(tail.data(), 1, tail.size(), f) != tail.size())
        return nullptr;
    left -= tail.size();
    // The saved extent counts stand as they were counted when the file was found.
    auto* r = reinterpret_cast<hfsp_file_list_Journal*>(
        MALLOC(offsetof(hfsp_file_list_Journal, extents) + std::max<size_t>(1, dataN + rsrcN) * HFSP_EXTENT_BYTES));
    r->name_length = nameLength;
    r->type = type;
    r->data_extents = dataN;
    r->rsrc_extents = rsrcN;
    r->size = *v.le64(kImageSize);
    r->mod_date = *v.le32(kImageModDate);
    r->create_date = *v.le32(kImageCreateDate);
    r->parent_id = *v.le32(kImageParent);
    r->id = *v.le32(kImageId);
    std::memcpy(r->extents, tail.data(), extBytes);
    r->name = reinterpret_cast<uint16_t*>(MALLOC(nameBytes));
    const kx::ByteView t(tail.data(), tail.size());
    for (size_t i = 0; i < nameLength; ++i)
        r->name[i] = *t.le16(extBytes + 2 * i);
    return r;
}

// The block size kept in the extra block: 0 leaves the current one; anything
// but a power of two in the usable range marks the file as damaged.
bool takeBlockSize(std::FILE* f, uint32_t extraLength)
{
    if (extraLength == 0)
        return true;
    uint8_t raw[kExtraLength];
    if (extraLength != kExtraLength || std::fread(raw, 1, sizeof raw, f) != sizeof raw)
        return false;
    const uint64_t bits = *kx::ByteView(raw, sizeof raw).le64(0);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (value == 0)
        return true;
    if (!std::isfinite(value) || value < kMinSavedBlockSize || value > kMaxBlockSize ||
        !kx::isPowerOfTwo(static_cast<uint64_t>(value)) || static_cast<double>(static_cast<uint64_t>(value)) != value)
        return false;
    state().blockSize = value;
    return true;
}

constexpr uint32_t kFirstUserId = L::cnid::kFirstUser;
constexpr uint32_t kRootParentId = L::cnid::kRootParent;

uint32_t be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// What a sweep of a volume of volumeBytes in blocks of blockSize can have
// found: every extent inside the volume, catalog IDs a user file or folder
// can carry. A size past what the extents map (past the volume, too) is kept:
// a sweep lists such a damaged record, and its reader writes no more than the
// extents map and tells the file by name, on a reopened scan as on the sweep.
bool withinVolume(const hfsp_file_list_Journal* r, uint64_t volumeBytes, uint64_t blockSize)
{
    const uint64_t blocks = volumeBytes / blockSize;
    if (r->parent_id <= kRootParentId || r->id <= kRootParentId
        || (r->type == L::cat::kFile && r->id < kFirstUserId))
        return false;
    const uint8_t* ext = reinterpret_cast<const uint8_t*>(r->extents);
    for (size_t i = 0; i < size_t{r->data_extents} + r->rsrc_extents; ++i) {
        const uint64_t start = be32(ext + i * HFSP_EXTENT_BYTES), count = be32(ext + i * HFSP_EXTENT_BYTES + 4);
        if (start + count > blocks)
            return false;
    }
    return true;
}

void freeChain(std::vector<hfsp_file_list_Journal*>& v)
{
    for (auto* r : v)
        freeRecord(r);
    v.clear();
}

}  // namespace

int loadScan(const char* path, int* kindOut, hfsp_file_list_Journal** listOut, save_info* info)
{
    File f(std::fopen(path, "rb"));
    if (!f)
        return -1;
    if (listOut)
        *listOut = nullptr;
    kx::scanhead::ScanHead head;
    if (kx::scanhead::readScanHead(f.get(), kx::scanhead::kMagicHfspDelete, kExtraLength, head) != kx::Status::Ok)
        return -2;  // empty, truncated or another kind of file
    const double keptBlockSize = state().blockSize;
    if (!takeBlockSize(f.get(), head.extraLength))
        return -2;
    const auto size = kx::scanhead::fileSize(f.get());
    const uint64_t start = head.extraOffset + head.extraLength;
    if (!size || *size < start || std::fseek(f.get(), static_cast<long>(start), SEEK_SET) != 0)
        return -2;
    uint64_t left = *size - start;
    std::vector<hfsp_file_list_Journal*> loaded;
    const uint64_t boundBlock = state().blockSize >= kMinSavedBlockSize ? static_cast<uint64_t>(state().blockSize)
                                                                       : static_cast<uint64_t>(kMinSavedBlockSize);
    uint32_t refused = 0;
    while (left > 0) {
        hfsp_file_list_Journal* r = readRecord(f.get(), left);
        if (!r) {
            freeChain(loaded);
            state().blockSize = keptBlockSize;
            return -2;
        }
        if (!withinVolume(r, head.partition.size, boundBlock)) {
            freeRecord(r);
            ++refused;
            continue;
        }
        loaded.push_back(r);
    }
    for (auto* r : loaded)
        appendRecord(r);
    if (kindOut)
        *kindOut = SCAN_HFSP;
    if (info && info->identity)
        std::memcpy(info->identity->text, head.identity, sizeof info->identity->text);
    if (info && info->partition)
        *info->partition = head.partition;
    if (info)
        info->refused = refused;
    if (listOut)
        *listOut = state().head;
    return 0;
}

}  // namespace kx::torbellin
