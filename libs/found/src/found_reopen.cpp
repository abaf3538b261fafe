// Implementation notes: the readers bound and verify what they load (a
// record out of the volume is dropped and counted in save_info::refused); the
// match then asks for the saved volume itself, not only a partition of the
// same layout, so a scan of one image never reads another image's bytes.
#include "kx/found_reopen.h"

#include <cstring>

#include "Brisquet/Brisquet.h"
#include "Marlowen/Marlowen.h"
#include "Orvelle/Orvelle.h"
#include "Pavrel/Pavrel.h"
#include "Torbellin/Torbellin.h"
#include "kx/saved_scan_file.h"
#include "kx/scan_head.h"

namespace kx::found {
namespace {

bool reopenable(unsigned kind)
{
    return kind == SCAN_RAW || kind == SCAN_NTFS || kind == SCAN_FAT || kind == SCAN_HFSP;
}

std::string_view magicOf(unsigned kind)
{
    switch (kind) {
    case SCAN_NTFS:
        return scanhead::kMagicNtfsDelete;
    case SCAN_FAT:
        return scanhead::kMagicFatDelete;
    case SCAN_HFSP:
        return scanhead::kMagicHfspDelete;
    default:
        return scanhead::kMagicRawCarve;
    }
}

}  // namespace

Partiton_Struct* matchSavedPartition(_Device_List* partitions, const uint8_t (&identity)[scanhead::kIdentitySize],
                                     const Partiton_Struct& saved)
{
    for (_Device_List* n = partitions; n; n = n->next) {
        auto* part = static_cast<Partiton_Struct*>(n->record);
        // Another disk of the same model, or this one re-partitioned, may have
        // a partition at the same start: layout and identity must all agree.
        if (!part || part->start != saved.start || part->size != saved.size || part->type != saved.type)
            continue;
        if (scanhead::sameDiskAndVolume(identity, *part))
            return part;
    }
    return nullptr;
}

namespace {

bool openLibrary(unsigned kind, Partiton_Struct* part)
{
    switch (kind) {
    case SCAN_NTFS:
        return Initi_Ntfs_InFo(part) != 0;
    case SCAN_FAT:
        return fat_init(part) == 1;
    case SCAN_HFSP:
        return hfsp_init(part) != 0;
    default:
        // The carving engine reads through the partition record; finds an
        // earlier version saved are read again as a scan reads them now.
        return refresh_scan_result_fileheader(part) >= 0;
    }
}

}  // namespace

bool readSavedHead(const std::string& path, SavedHead& out)
{
    unsigned kind = MARLOWEN_KIND_UNKNOWN;
    if (check_header_type(path.c_str(), &kind) != 0 || !reopenable(kind))
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    scanhead::ScanHead head;
    const bool ok = scanhead::readScanHead(f, magicOf(kind), UINT32_MAX, head) == Status::Ok;
    std::fclose(f);
    if (!ok)
        return false;
    out.kind = kind;
    const char* text = reinterpret_cast<const char*>(head.identity);
    out.disk.assign(text, strnlen(text, DISK_IDENTITY_TEXT_MAX));
    out.volume = scanhead::savedVolumeIdentity(head.identity);
    out.partition = head.partition;
    return true;
}

ReopenResult reopenSaved(const std::string& path, _Device_List* partitions, Reopened& out)
{
    out = Reopened{};
    unsigned kind = MARLOWEN_KIND_UNKNOWN;
    if (check_header_type(path.c_str(), &kind) != 0 || !reopenable(kind))
        return ReopenResult::NotSaved;
    disk_sequence_info identity{};
    Partiton_Struct saved{};
    save_info info{};
    info.identity = &identity;
    info.partition = &saved;
    int readKind = static_cast<int>(kind);
    int rc = -2;
    if (kind == SCAN_RAW)
        rc = read_scan_result_fileheader(0, path.c_str(), &info);
    else if (kind == SCAN_NTFS)
        rc = read_scan_result_ntfs(nullptr, path.c_str(), &readKind, &out.ntfs, &info);
    else if (kind == SCAN_FAT)
        rc = read_scan_result_fat(nullptr, path.c_str(), &readKind, &out.fat, &info);
    else
        rc = read_scan_result_hfs_x(0, path.c_str(), &readKind, &out.hfs, &info);
    out.kind = kind;
    // The file changed between the two looks: what the reader gave is not of this kind.
    if (rc != 0 || readKind != static_cast<int>(kind)) {
        if (readKind != static_cast<int>(kind))
            out.ntfs = nullptr;
        releaseReopened(out);
        return ReopenResult::Unreadable;
    }
    uint8_t savedIdentity[scanhead::kIdentitySize];
    std::memcpy(savedIdentity, identity.text, sizeof savedIdentity);
    out.part = matchSavedPartition(partitions, savedIdentity, saved);
    if (!out.part) {
        releaseReopened(out);
        return ReopenResult::NotAttached;
    }
    if (!openLibrary(kind, out.part)) {
        releaseReopened(out);
        return ReopenResult::CannotOpen;
    }
    // The reloaded finds are the ones checked against each other and the live volume.
    if (kind == SCAN_NTFS)
        set_info(out.ntfs, true);
    out.refused = info.refused;
    return ReopenResult::Reopened;
}

void releaseKind(unsigned kind, NTFS_DEL_FILEINFO_t* ntfs)
{
    switch (kind) {
    case SCAN_RAW:
        Search_FileHeadRceoverMian_exit();
        break;
    case SCAN_NTFS:
        if (ntfs)
            NTFS_Free_File_Info(ntfs);
        set_info(nullptr, true);
        NTFS_Free_Glod_Exit();
        break;
    case SCAN_FAT:
        fat_exit();
        break;
    case SCAN_HFSP:
        hfsp_exit();
        break;
    default:
        break;
    }
}

void releaseReopened(Reopened& out)
{
    releaseKind(out.kind, out.ntfs);
    out = Reopened{};
}

const char* reopenText(ReopenResult r)
{
    switch (r) {
    case ReopenResult::Reopened:
        return "";
    case ReopenResult::NotSaved:
        return "This file is not a saved scan.";
    case ReopenResult::Unreadable:
        return "The saved scan cannot be read.";
    case ReopenResult::NotAttached:
        return "The disk of this saved scan is not attached.";
    case ReopenResult::CannotOpen:
        return "The volume of this saved scan cannot be opened.";
    }
    return "";
}

}  // namespace kx::found
