#pragma once
// Reopening a saved scan: read by kind, bounded, matched to the listed
// partition it was taken from, the library opened on it; and given back by
// kind. One routine for the saved-scan list page, the main window and the driver.
#include <cstdint>
#include <string>

#include "Dunmarrow/Dunmarrow.h"

struct NTFS_DEL_FILEINFO_t;
struct tagStLinkNode;
struct hfsp_file_list_Journal;

namespace kx::found {

// What the head of a saved scan says, for telling saved scans apart.
struct SavedHead {
    unsigned kind = 0;       // SCAN_RAW, SCAN_NTFS, SCAN_FAT or SCAN_HFSP
    std::string disk;        // "vendor model" or "image NAME SIZE"; empty in old image scans
    std::string volume;      // "FAT 1234ABCD" ...; empty when the scan holds none
    Partiton_Struct partition{};  // pointer fields null
};

// The head of a saved scan this routine reopens; false for anything else.
[[nodiscard]] bool readSavedHead(const std::string& path, SavedHead& out);

enum class ReopenResult { Reopened, NotSaved, Unreadable, NotAttached, CannotOpen };

struct Reopened {
    unsigned kind = 0;
    Partiton_Struct* part = nullptr;  // the listed partition, its library open on it
    NTFS_DEL_FILEINFO_t* ntfs = nullptr;
    tagStLinkNode* fat = nullptr;
    hfsp_file_list_Journal* hfs = nullptr;  // raw finds stay in the carving engine
    uint32_t refused = 0;  // records left out: they lie outside the volume
};

// Reloads the saved scan at path and opens its library on the first partition
// of the list that is the saved one (same disk and volume identity, start,
// size and type). On anything but Reopened nothing stays loaded or open.
ReopenResult reopenSaved(const std::string& path, _Device_List* partitions, Reopened& out);

// The first listed partition that is the saved one: same start, size and
// type, on the disk the identity names and, where it holds one, the same volume.
Partiton_Struct* matchSavedPartition(_Device_List* partitions, const uint8_t (&identity)[260],
                                     const Partiton_Struct& saved);

// Releases what reopenSaved loaded (lists the caller still holds) and closes
// the library; out is emptied.
void releaseReopened(Reopened& out);

// Releases only the library's own state, for a caller that took the lists over.
void releaseKind(unsigned kind, NTFS_DEL_FILEINFO_t* ntfs);

// The user's text for a refusal ("The disk of this saved scan is not attached." ...).
const char* reopenText(ReopenResult r);

}  // namespace kx::found
