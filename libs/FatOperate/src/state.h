#pragma once
// Implementation notes: the one module state of the library and the internal
// operations the source files share. Nodes and records are owned by the state
// until fat_exit: a new sweep, listing or reload never frees what a window may
// still point at. fat_init resets only the volume part, because a saved scan
// is reloaded before its volume is opened.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Brisquet/Brisquet.h"
#include "kx/byte_view.h"
#include "kx/live_allocation.h"
#include "kx/layout/fat.h"
#include "kx/progress_meter.h"
#include "kx/status.h"
#include "kx/visited.h"

namespace kx::brisquet {

enum class FatWidth { Fat12 = 1, Fat16 = 2, Fat32 = 3 };

constexpr kx::fat::FatKind fatKind(FatWidth w)
{
    return w == FatWidth::Fat12 ? kx::fat::FatKind::Fat12
           : w == FatWidth::Fat16 ? kx::fat::FatKind::Fat16
                                  : kx::fat::FatKind::Fat32;
}

struct Geometry {
    FatWidth width = FatWidth::Fat12;
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t bytesPerCluster = 0;
    uint64_t totalSectors = 0;
    uint64_t allClusters = 0;          // total sectors / sectors per cluster
    uint64_t lastCluster = 0;          // highest cluster number with data sectors
    uint64_t fatSectorStart = 0;
    uint64_t activeFatSectorStart = 0;
    uint32_t numberOfFats = 0;
    uint64_t sectorsPerFat = 0;
    uint64_t fatEntries = 0;           // entries one FAT copy holds
    uint32_t rootDirStartCluster = 0;  // FAT32
    uint64_t rootDirSectorStart = 0;   // FAT12/16
    uint64_t rootDirSectors = 0;
    uint64_t dataSectorStart = 0;
};

// Parses and checks the boot sector for the given FAT width.
kx::Expected<Geometry> parseBootSector(kx::ByteView boot, FatWidth width);

// A live file's cluster chain, followed as far as its size needs and no
// further than its first repeated cluster, as runs of consecutive clusters.
struct LiveChain {
    enum class End { Whole, Ends, Loops };  // Ends: an end mark, or a free, bad or out-of-range link
    struct Run {
        uint64_t index = 0;  // the run's first cluster's place in the chain
        uint32_t first = 0;
        uint32_t count = 0;
    };
    std::vector<Run> runs;
    uint64_t clusters = 0;
    End end = End::Whole;
    uint32_t start = 0;  // what the chain was followed for, so a record
    uint32_t size = 0;   // freed and made again at one address is not mistaken
};

// Follows a live chain from start for at most `needed` clusters; a link back
// to a cluster already followed ends it (file_read.cpp).
LiveChain followChain(uint32_t start, uint64_t needed);

// Live files and folders whose chains hold clusters another one's chain
// holds too (live_shares.cpp): built at the first question, per volume.
struct LiveShares {
    struct Owner {
        std::string path;       // from the root, "/" first
        bool folder = false;
        uint64_t clusters = 0;  // of its chain
        uint64_t shared = 0;    // of those, held by another's chain too
        uint32_t other = UINT32_MAX;  // the first other that holds some
        uint32_t moreOthers = 0;      // further others (counted up to a small cap)
    };
    bool built = false;
    std::vector<Owner> owners;
    std::unordered_map<uint64_t, uint32_t> bySlot;  // a listed file's folder and slot -> owner
};
// The key of a folder's slot: the folder's start (the FAT12/16 root: its
// first sector) and the slot's index in the folder as read.
uint64_t liveSlotKey(uint32_t folder, size_t slot);

// Times of an entry that its record does not keep.
struct EntryTimes {
    uint32_t written = 0;     // last write, as kx::fat::dirent::timeStamp gives it; 0 unknown
    uint8_t createdFine = 0;  // the creation time's tens of milliseconds
};
EntryTimes entryTimesOf(kx::ByteView entry);

struct ArrayInfo {
    size_t count = 0;
    size_t capacity = 0;
};

// A live entry by its short name and first cluster (hashed), and the folder holding it.
struct LiveEntry {
    uint64_t key = 0;
    uint32_t folder = 0;
};

struct ModuleState {
    // Volume part: reset by fat_init.
    Partiton_Struct* partition = nullptr;
    bool ready = false;
    Geometry geo;
    kx::VisitedSet visited;
    uint64_t fatCacheSector = UINT64_MAX;
    std::vector<uint8_t> fatCache;  // two sectors: a FAT12 entry may straddle them
    std::vector<uint64_t> chainSeen;  // clusters of the chain being followed (cleared after each)
    // Which clusters the FAT gives to live files, and which the deleted finds claim
    // (built at the first question, again when the finds changed).
    kx::LiveAllocation live;
    size_t liveClaimsFor = SIZE_MAX;  // node count the claims were built for
    std::unordered_map<const tagStFatInfo*, uint64_t> owners;  // the file each record is an entry of
    // Each owner's first record and the node holding it, to name the owner by.
    std::unordered_map<uint64_t, std::pair<const tagStFatInfo*, const tagStLinkNode*>> ownerRecords;

    // Results: owned until fat_exit.
    std::vector<tagStLinkNode*> nodes;
    std::unordered_map<tagStLinkNode*, ArrayInfo> arrays;
    std::unordered_set<const tagStFatInfo*> liveRecords;  // made by listings: read along their chain
    // What each record's entry holds beyond the record's fixed layout: kept
    // when the record is made from its entry, looked up again for a reloaded one.
    std::unordered_map<const tagStFatInfo*, EntryTimes> entryTimes;
    tagStLinkNode* linkNode = nullptr;      // first node of the result list
    tagStLinkNode* head = nullptr;          // last node created
    tagStLinkNode* current = nullptr;       // node of the folder being walked
    tagStLinkNode* linkLastNode = nullptr;  // node of the last listing
    tagStLinkNode* linkNextNode = nullptr;  // last node created before a listing

    // Walk modes and counters.
    bool preview = false;
    bool singleFolder = false;
    uint64_t dirClusterStart = 0;
    int count = 0;
    int dirCount = 0;
    kx::ProgressMeter meter;
    uint64_t rootEntriesDone = 0;  // progress of the deeper levels is the root's
    // The sweep's live entries, and the deleted entries its walk met in live
    // folders (known from the name's second byte on), so a stale copy of a
    // live folder is known.
    std::vector<LiveEntry> liveEntries;
    std::vector<LiveEntry> metDeleted;
    // Free clusters holding folder entries that the look left out at its cap.
    uint64_t lostLeftOut = 0;

    // Which listed (live) record stands for which folder slot, and the shares of the live tree.
    std::unordered_map<const tagStFatInfo*, uint64_t> liveSlots;
    LiveShares shares;

    // The chain of the live file read last, followed once: block after block is not quadratic.
    const tagStFatInfo* chainRecord = nullptr;
    LiveChain chain;
};

ModuleState& state();
void resetVolume();
void releaseAll();

// ---- volume.cpp: device, FAT and chains ----
bool readBytes(uint64_t offset, uint8_t* dst, uint64_t length);  // zero-fills what it cannot deliver
std::optional<uint32_t> rawFatEntry(uint64_t cluster);
std::optional<uint32_t> nextCluster(uint32_t cluster);           // none at an end, free or bad entry
bool isDataCluster(uint64_t cluster);
// How a folder whose chain is gone is read on into the clusters after it:
// each cluster read, whether it is free (and not taken yet), taking it.
struct FolderClusters {
    uint32_t bytesPerCluster = 0;
    uint64_t lastCluster = 0;  // highest data cluster number
    std::function<bool(uint64_t cluster, uint8_t* dst)> read;
    std::function<bool(uint64_t cluster)> free;
    std::function<void(uint64_t cluster)> take;
    std::function<bool()> stop;
};
// A folder from its first cluster on, through the free clusters after it
// while they hold plausible entries (walk.cpp). Slots written over by later
// bytes are turned into ones every walk passes over.
bool readFolderOn(uint32_t start, std::vector<uint8_t>& buf, const FolderClusters& fc);

// ---- folder_parts.cpp: folder entries told by content ----
// Why a cluster is not taken as holding folder entries.
enum class NotFolder { No, EmptyStart, StartsAFolder, BadSlot, BadLongSlot, BadDate, BadCluster, BadSize, NoEntry };
const char* notFolderName(NotFolder why);
struct FolderPart {
    NotFolder why = NotFolder::NoEntry;
    size_t firstSlot = 0;  // entries begin here; the slots before were written over
    bool ends = false;     // the folder's end mark lies in this cluster
};
// The entries a cluster holds from some slot on, when it does not begin a folder.
FolderPart folderPart(kx::ByteView cluster, const FolderClusters& fc);
// Whether it holds such entries: it may continue a folder.
bool holdsFolderEntries(kx::ByteView cluster, const FolderClusters& fc);
// Turns the first slots of a cluster into slots every walk passes over.
void passOverWrittenSlots(uint8_t* cluster, size_t firstSlot);
bool isEndOrFree(uint32_t raw);
bool isBadMark(uint32_t raw);  // the entry marks its cluster bad
uint64_t clusterOffset(uint32_t cluster);                        // byte offset of a data cluster
uint64_t countClustersInChain(uint32_t start, uint64_t limit);
std::vector<uint32_t> clusterChain(uint32_t start, uint64_t limit);
bool readClusterChain(uint32_t start, uint64_t maxClusters, std::vector<uint8_t>& out);
bool startClusterUsable(uint32_t cluster);

// ---- live_use.cpp ----
// How much of a deleted find's clusters the live FAT, or another deleted
// find, holds now; false for a live record, a folder or no open volume.
bool recordTaken(const tagStFatInfo* rec, Live_Taken_Struct& out);
// The other deleted find that claims most of a deleted find's clusters, whoever holds them.
bool recordRival(const tagStFatInfo* rec, Fat_Rival_Struct& out);

// ---- live_shares.cpp ----
// Whether a listed file's chain holds clusters another live file's or
// folder's chain holds too; false for a record no listing made, a folder or
// no open volume.
bool recordShares(const tagStFatInfo* rec, const LiveShares::Owner** self, const LiveShares::Owner** other);

// ---- names.cpp ----
class LongNameBuilder {
public:
    static constexpr size_t kUnits = 256;
    void addSlot(kx::ByteView folder, size_t index);
    size_t length() const;
    const uint16_t* units() const { return m_units; }
    void clear();

private:
    uint16_t m_units[kUnits + 1] = {};
    size_t m_runLength = 0;
    size_t m_position = 0;
};
// The short name as UTF-16 units (each byte one unit).
std::vector<uint16_t> shortName(kx::ByteView entry);
// Longest name a record keeps, so its byte length fits the one-byte field.
constexpr size_t kMaxNameUnits = 127;
// The name a folder found by its content alone is listed under ("Lost" and its number).
std::string lostFolderName(int number);

// ---- records.cpp: nodes, records, arrays ----
// A record's name as its entry gave it, one file's two entries (a move) alike.
std::u16string recordName(const tagStFatInfo* rec);
tagStLinkNode* newNode(bool first, bool deleted, uint32_t start);
void freeNode(tagStLinkNode* node);
// Forgets what the state keeps beside a record; called before the record is freed.
void forgetRecord(const tagStFatInfo* record);
tagStFatInfo* newRecord(const uint16_t* name, size_t units, kx::ByteView entry, bool isDir);
void appendRecord(tagStLinkNode* node, tagStFatInfo* record);
void dropLastRecord(tagStLinkNode* node);
size_t recordCount(const tagStLinkNode* node);
void adoptNode(tagStLinkNode* node, size_t count, size_t capacity);

// ---- walk.cpp ----
struct FolderRequest {
    uint32_t start = 0;
    uint64_t clusters = 0;
    size_t firstIndex = 0;
    bool root = false;
    bool deleted = false;
    bool first = false;   // this folder's node starts the list
    bool staleCopy = false;  // an old copy of a live folder: what a walk met elsewhere is passed over
};
struct WalkResult {
    tagStLinkNode* made = nullptr;  // the folder's node, when one was made
    bool stop = false;
};
WalkResult walkFolder(const FolderRequest& req, int depth);
void resetProgress();
tagStLinkNode* sweepRoot();
// Places a deleted folder no entry leads to below the top node under the
// folder record given (appended there): walked as a deleted folder, kept only
// when something was found in it. An old copy of a live folder keeps only
// the entries no walk met. Gives true when the walk must stop.
bool walkLostFolder(tagStLinkNode* top, tagStFatInfo* record, bool staleCopy);

// ---- orphan_folders.cpp ----
// After the walk from the root: folder entries in free clusters no walk took,
// told by their content, each lost folder or folder part placed at the top.
void sweepOrphanFolders(tagStLinkNode* top);
// Notes one entry of a live folder the sweep walks (its first cluster given):
// a live one, or a deleted one.
void noteWalkedEntry(kx::ByteView entry, uint32_t folder);
// Whether the sweep's walk met this entry of an old folder copy in a live
// folder: as a live entry, or as one deleted there.
bool metByWalk(kx::ByteView entry);

// ---- scan_file.cpp: record images shared by both saved-scan kinds ----
// Reads a saved file with a budget of the bytes left, so no count read from it
// can ask for more than it holds.
struct Reader {
    std::FILE* f;
    uint64_t left;
    bool read(void* dst, uint64_t n);
};
bool writeRecordImage(std::FILE* f, const tagStFatInfo* record);
// A record image with its name; null when truncated or not one of ours.
tagStFatInfo* readRecordImage(Reader& r);
// count record images into entries; false at the first that is truncated or not ours.
[[nodiscard]] bool readRecordImages(Reader& r, tagStFatInfo** entries, uint32_t count);

// ---- file_read.cpp ----
// A live record's bytes come from its chain: a range past where the chain
// ends or loops back is not delivered (false, zeros there).
bool readRecord(const tagStFatInfo* record, uint8_t* buf, uint32_t length, uint64_t* position);
// The chain of a record a listing made; null for any other record (a deleted
// file has no chain: it is read as consecutive clusters).
const LiveChain* liveChainOf(const tagStFatInfo* record);

}  // namespace kx::brisquet
