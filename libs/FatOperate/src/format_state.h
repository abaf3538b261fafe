#pragma once
// Implementation notes: module state of the format-recovery sweep, kept apart
// from the deleted-file sweep's so the two never disturb each other. The
// former volume's geometry is guessed from where its folders lie; each root
// list keeps the geometry it was walked with, so files of two former volumes
// are each read with their own.
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "Brisquet/Brisquet.h"
#include "state.h"
#include "kx/live_allocation.h"
#include "kx/progress_meter.h"

namespace kx::brisquet::fmt {

constexpr uint32_t kSectorSize = 512;
constexpr size_t kExtraSize = 16;  // saved extra block: data start, sector size, sectors per cluster, lists

struct FolderGeometry {
    uint64_t dataStart = 0;       // 512-byte sector of cluster 2
    uint32_t sectorsPerCluster = 0;
};

struct FmtState {
    Partiton_Struct* partition = nullptr;
    int typeCode = 0;
    uint64_t partitionBytes = 0;
    // The live file system, when it is FAT: its folders are not lost ones.
    bool liveFat = false;
    Geometry live;
    uint64_t liveDataStart = 0;   // in 512-byte sectors
    // The former volume's geometry last used (saved with a scan).
    FolderGeometry former;
    std::deque<tagDirObj> candidates;
    std::set<std::pair<uint32_t, uint32_t>> seen;  // (sectors per cluster, start cluster)
    fat_fmt_live_uses liveUses = nullptr;  // the other file system now on the partition
    // Sectors that may open a part of an old folder (no "." and ".." pair), in partition order.
    std::vector<uint64_t> partSectors;
    std::vector<FolderGeometry> geometries;        // of the old folders walked
    int lostNum = 0;
    uint64_t joinReads = 0;
    std::vector<tagStFmtDirList*> roots;           // null-ended once searched
    std::vector<tagStFmtDirList*> nodes;           // every node, for release
    std::unordered_map<tagStFmtDirList*, size_t> counts;
    std::unordered_map<const tagStFatInfo*, FolderGeometry> recordGeometry;
    // The times of each record's old entry (the record's own time fields stay
    // zero): its creation stamp (kx::fat::dirent::timeStamp) and the rest.
    std::unordered_map<const tagStFatInfo*, std::pair<uint32_t, EntryTimes>> recordTimes;
    // The live volume's use and the old files' claims, in 512-byte sectors of
    // the partition; built at the first question after a search or a reload.
    kx::LiveAllocation claims;
    bool claimsReady = false;
    std::unordered_map<const tagStFatInfo*, uint64_t> owners;
    // Each owner's first record and the node holding it, to name the owner by.
    std::unordered_map<uint64_t, std::pair<const tagStFatInfo*, const tagStFmtDirList*>> ownerRecords;
    // A piece of the live FAT, so a run of lookups reads it once.
    std::vector<uint8_t> fatCache;
    uint64_t fatCacheFirst = UINT64_MAX;  // FAT byte offset of fatCache[0]
    std::atomic<bool> stop{false};
    int fileCount = 0;
    int dirCount = 0;
    int dirNum = 0;
    kx::ProgressMeter meter;
};

FmtState& fmtState();
// Frees every list and record; keeps the volume.
void releaseFormatLists();
// Frees everything and forgets the volume.
void releaseFormat();
int init(Partiton_Struct* partition);
tagStFmtDirList** search();
bool readFile(const tagStFatInfo* record, uint8_t* buffer, uint32_t length, uint64_t* position);
// The live FAT volume's cluster holding a 512-byte sector of the partition;
// nothing when there is no live FAT or the sector is not in its data area.
std::optional<uint64_t> liveClusterAt(uint64_t sector);
// A live cluster's FAT entry; nothing when the FAT could not be read there.
std::optional<uint32_t> liveFatEntry(uint64_t cluster);
// The geometry a record's old volume is read with.
FolderGeometry geometryOf(const tagStFatInfo* record);
uint64_t folderSector(const FolderGeometry& g, uint32_t cluster);

// ---- format_live_use.cpp ----
// How much of an old file's clusters the live volume, or another old file,
// holds now; false for a folder, an empty file or one without a geometry.
bool recordTaken(const tagStFatInfo* record, Live_Taken_Struct& out);
// The other old file that claims most of an old file's clusters, whoever holds them.
bool recordRival(const tagStFatInfo* record, Fat_Rival_Struct& out);

// ---- format_parts.cpp ----
// A long name cut by a folder's end: the checksum and lowest place of its slots seen so far.
struct OpenLongName {
    uint8_t checksum = 0;
    uint8_t lowestOrdinal = 0;
};
// The cheap test of one sector while the partition is read.
bool mayBeFolderPart(kx::ByteView sector, uint64_t partitionBytes);
// A cluster of well-formed entries with matching long-name checksums and no "." / ".." pair.
bool isFolderPart(kx::ByteView cluster, const FolderClusters& fc);
// The long name a folder's bytes end in without an end mark, when its first slot is still to come.
std::optional<OpenLongName> openLongName(kx::ByteView folder);
// Whether a part opens with the rest of that long name and its short entry.
bool closesLongName(kx::ByteView part, const OpenLongName& open);

// ---- format_scan_file.cpp ----
bool hasSaveData();
int fillSaveInfo(save_info* info);
void takeSaveInfo(const save_info* info);
int writeBody(std::FILE* f);
int save(Partiton_Struct* partition, const char* path);
int read(std::FILE* f, tagStFmtDirList*** table, save_info* info);
tagStFmtDirList* newListNode(bool root, uint64_t firstSector, uint32_t sectorsPerCluster);
void appendEntry(tagStFmtDirList* node, tagStFatInfo* record);

}  // namespace kx::brisquet::fmt
