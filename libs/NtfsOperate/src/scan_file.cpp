// Implementation notes: the saved scan of a sweep ("velorum.res"):
//   head (magic "NTFS_DELETE", descriptor, identity, partition image)
//   extra block: the partition's 264-byte name block, or nothing
//   records: 299-byte images to the end of the file
// The file is written under a temporary name and renamed only when every
// write, the flush and the close succeeded, so a failed save never leaves a
// half file under the real name. The reader checks the head and that the
// records fill the rest of the file exactly; outputs change only on success.
// A record out of the volume's bounds is dropped and counted.
#include "format_state.h"
#include "state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "kx/saved_scan_file.h"
#include "kx/scan_head.h"

namespace kx::orvelle {

namespace {

constexpr int kSaved = 0;
constexpr int kNothing = -1;
constexpr int kFailed = -2;
constexpr int kTypeDeleted = SCAN_NTFS;
constexpr int kTypeFormat = SCAN_NTFS_FORMAT;
constexpr uint32_t kNameBlockSize = 264;

bool writeBody(std::FILE* f, Partiton_Struct* part, NTFS_DEL_FILEINFO_t* list)
{
    uint8_t id[scanhead::kIdentitySize];
    scanhead::buildIdentity(*part, id);
    const ByteView extra = part->name_block ? ByteView(part->name_block, kNameBlockSize) : ByteView();
    if (!scanhead::writeScanHead(f, scanhead::kMagicNtfsDelete, id, *part, extra))
        return false;
    uint8_t image[kImageSize];
    for (NTFS_DEL_FILEINFO_t* r = list; r; r = r->next) {
        serializeFileInfo(*r, MutableByteView(image, sizeof image));
        if (std::fwrite(image, 1, sizeof image, f) != sizeof image)
            return false;
    }
    return true;
}

// Creates path through a temporary sibling; write gives false on any failure.
int writeFileAtomically(const char* path, const std::function<bool(std::FILE*)>& write)
{
    return scanhead::writeFileAtomically(path, write) ? kSaved : kFailed;
}

}  // namespace

int saveScan(int type, Partiton_Struct* part, const char* path)
{
    if (!path || !*path)
        return kFailed;
    // A kind this saver does not write: refused before the file is touched.
    if (type != kTypeDeleted && type != kTypeFormat)
        return kFailed;
    if (type == kTypeFormat)
        return saveFormatScan(part, path);
    // A sweep that found nothing saves as an empty scan (the head alone), as
    // FAT and HFS+ do; the reader gives it back as 0 finds.
    NTFS_DEL_FILEINFO_t* list = GlobSaveDelInFo;
    if (!part)
        return kFailed;
    return writeFileAtomically(path, [&](std::FILE* f) { return writeBody(f, part, list); });
}

namespace {

constexpr uint64_t kRecordNumberBits = 48;

// What a sweep can have saved of this volume: a file no larger than the
// volume, MFT numbers the volume can hold, a name of 1..255 units with
// nothing after its stored units, and the slots the saver writes as 0 still 0.
bool withinVolume(ByteView image, const NTFS_DEL_FILEINFO_t& r, uint64_t volumeBytes)
{
    const uint64_t records = volumeBytes / rec::kMinRecordSize;
    const uint64_t number = r.mft_reference, parent = r.parent_reference & ((uint64_t{1} << kRecordNumberBits) - 1);
    if (r.kind != 0 || r.size > volumeBytes || (number >> kRecordNumberBits) != 0 || number >= records
        || parent >= records || r.name_length == 0)
        return false;
    if (*image.u8(image::kCallerByte) != 0 || *image.le32(image::kNext) != 0 || *image.le32(image::kCallerWord) != 0)
        return false;
    const size_t stored = std::min<size_t>(r.name_length, NTFS_NAME_BYTES / 2) * 2;
    for (size_t i = stored; i < NTFS_NAME_BYTES; ++i)
        if (r.name[i] != 0)
            return false;
    return true;
}

int readBody(std::FILE* f, int* kind, NTFS_DEL_FILEINFO_t** first, save_info* info)
{
    scanhead::ScanHead head;
    if (scanhead::readScanHead(f, scanhead::kMagicNtfsDelete, kNameBlockSize, head) != Status::Ok)
        return kFailed;
    if (head.extraLength != 0 && head.extraLength != kNameBlockSize)
        return kFailed;
    uint8_t extra[kNameBlockSize] = {};
    if (head.extraLength && std::fread(extra, 1, kNameBlockSize, f) != kNameBlockSize)
        return kFailed;
    const auto size = scanhead::fileSize(f);
    const uint64_t body = head.extraOffset + head.extraLength;
    if (!size || *size < body || (*size - body) % kImageSize != 0)
        return kFailed;
    NTFS_DEL_FILEINFO_t* list = nullptr;
    NTFS_DEL_FILEINFO_t* tail = nullptr;
    uint8_t image[kImageSize];
    uint32_t refused = 0;
    for (uint64_t n = (*size - body) / kImageSize; n > 0; --n) {
        NTFS_DEL_FILEINFO_t parsed;
        if (std::fread(image, 1, sizeof image, f) != sizeof image || !parseFileInfo(ByteView(image, sizeof image), parsed)) {
            freeRecords(list);
            return kFailed;
        }
        if (!withinVolume(ByteView(image, sizeof image), parsed, head.partition.size)) {
            ++refused;
            continue;
        }
        NTFS_DEL_FILEINFO_t* rec = newRecord();
        *rec = parsed;
        (tail ? tail->next : list) = rec;
        tail = rec;
    }
    if (kind)
        *kind = kTypeDeleted;
    if (first)
        *first = list;
    else
        freeRecords(list);
    if (info && info->identity)
        std::memcpy(info->identity->text, head.identity, scanhead::kIdentitySize);
    if (info && info->partition)
        *info->partition = head.partition;
    if (info && info->extra && head.extraLength)
        std::memcpy(info->extra, extra, kNameBlockSize);
    if (info)
        info->refused = refused;
    return kSaved;
}

}  // namespace

int readScan(const char* path, int* kind, NTFS_DEL_FILEINFO_t** first, save_info* info)
{
    if (!path)
        return kNothing;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return kNothing;
    char magic[scanhead::kMagicNtfsFormat.size()] = {};
    const bool format = std::fread(magic, 1, sizeof magic, f) == sizeof magic
        && std::string_view(magic, sizeof magic) == scanhead::kMagicNtfsFormat;
    int rc;
    if (format) {
        // The format list stands in for the first record: the caller knows it by the kind.
        NTFS_FORMAT_INFO_t* list = nullptr;
        rc = readFormatScan(f, &list, info);
        if (rc == kSaved && kind)
            *kind = kTypeFormat;
        if (rc == kSaved && first)
            *first = reinterpret_cast<NTFS_DEL_FILEINFO_t*>(list);
    } else {
        rc = readBody(f, kind, first, info);
    }
    std::fclose(f);
    return rc;
}

}  // namespace kx::orvelle
