#pragma once
// The found-file facade: per file system, how a sweep's finds are walked to
// their paths, opened and read in blocks, and what each file system can do.
// One place for the driver, the windows and the tests.
#include <cstdint>
#include <functional>
#include <string>

#include "Dunmarrow/Dunmarrow.h"

// Found-record lists of the scanner libraries.
struct NTFS_DEL_FILEINFO_t;
struct tagStLinkNode;
struct hfsp_file_list_Journal;

namespace kx::found {

// Reads `length` bytes at `offset` of a find into buf; false when the library
// could not deliver them (the caller writes zeros there and says so).
using BlockReader = std::function<bool(uint8_t* buf, uint32_t length, uint64_t offset)>;

// Why a copy written whole may still not be the file whole: its bytes may be
// another file's (its clusters or blocks in use by a live file or held by
// another deleted find, its record in use again: "may hold another file's
// data: ..."); every read succeeded but the file is longer than what its
// extents map (HFS+), than what is allocated to it (NTFS, claimText), or than
// a live file's cluster chain that ends or loops back before its size (the
// find's size is then cut to that, and this names both sizes); or its own
// format shows damage (a carved find). As the copy-out tells it after the
// file's name; empty when nothing says so. Asked once a copy has been written.
using TakenCheck = std::function<std::string()>;
// The text of a scanner library's answer; empty when nothing is taken. Units
// another deleted find claims are put to the copy's own format first
// (writtenFormat): whole by its check, they are not told; failing it, the
// check's reason is told with them.
std::string takenText(const Live_Taken_Struct& taken);
// Where the file system records nothing that settles whose shared units are
// (FAT): the other find claiming most of them, by its path. Unless the copy's
// format proves it whole, the find is told as a tie naming the other
// ("N of M clusters are also claimed by <path>"), whatever times say.
struct Rival {
    uint64_t shared = 0;     // units any other deleted find claims too
    std::string path;        // the other find's path
    bool sameBytes = false;  // the other reads the very same bytes: no format tells the two apart
};
std::string takenText(const Live_Taken_Struct& taken, const Rival& rival);
// The text for a record whose stated size is past the bytes allocated to it.
std::string claimText(uint64_t claimed, uint64_t held);

// One find: its path below the volume's root ("/"-separated, names as the disk
// holds them: sanitise before they become path components), its size, the
// block size reads go in, and its reader (valid until the sweep returns).
struct Find {
    std::string path;
    uint64_t size = 0;
    uint32_t blockSize = 0;
    BlockReader read;
    TakenCheck taken;  // empty when nothing is checked
};

// What an NTFS volume's MFT does not let be read: "the MFT could not be
// followed past record N: M records were not read" (Ntfs_Mft_Unread); empty
// when every record is mapped, or for another file system.
std::string ntfsUnreadText(Partiton_Struct* part);

// What a file system's library offers on its finds.
struct Capabilities {
    bool sweep = false;   // deleted-file sweep with paths
    bool copy = false;    // a find's bytes read back in blocks
    bool save = false;    // the sweep saved to a scan file and reopened
    bool browse = false;  // live folders listed
};

// By file-system type code (File_System_Type); all false for a type no library reads.
Capabilities capabilitiesFor(int typeCode);

// A find a window holds (a record of the library that swept or browses the
// partition, which is still open), read from its first byte in blocks.
struct RecordReader {
    uint64_t size = 0;
    uint32_t blockSize = 0;
    BlockReader read;  // empty when nothing reads that record
    TakenCheck taken;  // empty when nothing is checked
};

// The reader of the partition's type code: one per file system, the same
// rules the sweep's finds are read by.
RecordReader readerForRecord(Partiton_Struct* part, void* record);

struct SweepHooks {
    std::function<void()> sweepDone;          // the sweep itself is over (finds follow)
    std::function<void(const Find&)> each;    // one find
    // Deleted records the sweep refused as damaged (each told as a diagnostic
    // with its reason), given once after the finds when there were any.
    std::function<void(uint64_t count)> refused;
    // What the sweep found but could not list (past a cap), told once after
    // the finds: the files in it are lost to this sweep.
    std::function<void(const std::string& text)> leftOut;
};

// What a FAT sweep left out at its cap of lost folders (count: the clusters
// holding folder entries past it), as the driver and the windows tell it.
std::string fatLeftOutText(uint64_t count);

// Opens the partition with its library, sweeps it, gives each find and closes
// the library again. False (the reason in why) when no library takes the type
// or the library refused the volume.
bool sweepFinds(Partiton_Struct* part, const SweepHooks& hooks, std::string& why);

// The finds of lists already in memory (a sweep's, or a saved scan's
// reloaded), with the volume open on part through the library of its type.
void eachNtfsFind(Partiton_Struct* part, NTFS_DEL_FILEINFO_t* list, const std::function<void(const Find&)>& each);
void eachFatFind(Partiton_Struct* part, tagStLinkNode* list, const std::function<void(const Find&)>& each);
void eachHfsFind(Partiton_Struct* part, hfsp_file_list_Journal* head, const std::function<void(const Find&)>& each);

}  // namespace kx::found
