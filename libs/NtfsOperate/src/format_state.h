#pragma once
// Implementation notes: module state of format recovery, apart from the open
// volume's: the found records, the 16 MFT slots (the exported MTFinfo) and,
// per slot, where its MFT's records lie and which found records are folders.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "state.h"
#include "kx/live_allocation.h"
#include "kx/progress_meter.h"

namespace kx::orvelle {

constexpr int kFormatDelivered = 0;
constexpr int kFormatFailed = 2;
constexpr int kFormatAtEnd = -1;

struct RunSpan {
    uint64_t start = 0;        // partition byte offset
    uint64_t bytes = 0;
    uint64_t firstRecord = 0;  // MFT record number at start
};

// The cluster size and volume base a found record's data is read with.
struct RecordGeometry {
    uint32_t clusterSize = 0;
    uint64_t base = 0;
};

// Owners of the claims in FormatState::live: the live volume's deleted
// records, asked for by no one of their own.
constexpr uint64_t kLiveDeletedOwner = 1;
constexpr uint64_t kNoClaimOwner = 0;

// A record's own non-resident attributes name no cluster size: all resident.
constexpr uint32_t kNoRuns = UINT32_MAX;

// One run of a record's non-resident attribute, in clusters of its own volume.
struct ClaimRun {
    uint64_t lcn = 0;
    uint64_t length = 0;
    bool data = false;  // of the unnamed data attribute
};

// What a found record says of its place among the others (format_claims.cpp).
struct RecordFacts {
    bool known = false;
    uint16_t sequence = 0;
    uint16_t parentSequence = 0;  // of its parent reference
    bool inUse = false;
    uint64_t linked = 0;   // latest time of its file names: when a name was put in its folder
    uint64_t changed = 0;  // latest time the record shows: when it last took clusters
    std::vector<ClaimRun> runs;
};

struct FormatState {
    Partiton_Struct* partition = nullptr;
    uint64_t partitionBytes = 0;
    uint32_t sectorSize = 512;
    uint32_t recordSize = 1024;
    NTFS_FORMAT_INFO_t* head = nullptr;
    NTFS_FORMAT_INFO_t* tail = nullptr;
    int input = -1;            // first slot a record was matched to
    kx::ProgressMeter meter;
    std::array<std::vector<RunSpan>, NTFS_FORMAT_SLOTS> runTables;
    std::array<std::unordered_map<uint64_t, NTFS_FORMAT_INFO_t*>, NTFS_FORMAT_SLOTS> folders;
    // Own record numbers of the records the pass could not place yet.
    std::unordered_map<const NTFS_FORMAT_INFO_t*, uint32_t> ownNumbers;
    // The cluster size each record's own runs imply (0: they contradict each other).
    std::unordered_map<const NTFS_FORMAT_INFO_t*, uint32_t> impliedClusters;
    // Byte ranges of the live volume's MFT and mirror: their records are not lost ones.
    std::vector<std::pair<uint64_t, uint64_t>> liveSpans;
    // The live volume's cluster bitmap: old data under a set bit was written
    // over; under a piece that could not be read, it may have been. Its
    // claims are the clusters the live volume's deleted records wrote.
    kx::LiveAllocation live;
    uint32_t liveClusterSize = 0;
    bool liveVolume = false;    // the partition begins with an NTFS boot sector
    bool liveComplete = true;   // and its MFT, mirror and bitmap were read whole
    std::unordered_map<const NTFS_FORMAT_INFO_t*, RecordFacts> facts;
    // Partition byte ranges of each find that a record of a later change claims too.
    std::unordered_map<const NTFS_FORMAT_INFO_t*, std::vector<std::pair<uint64_t, uint64_t>>> conflicts;
    bool conflictsReady = false;
    // Sequential read of one found file.
    const NTFS_FORMAT_INFO_t* Ntfs_Read_Mft_Record = nullptr;
    uint64_t readOffset = 0;
    uint64_t readPosition = 0;
    std::unique_ptr<AttrData> readData;
    RecordGeometry readGeometry;
};

FormatState& formatState();
uint8_t slotOf(const NTFS_FORMAT_INFO_t* r);
void setSlot(NTFS_FORMAT_INFO_t* r, uint8_t slot);
bool slotFilled(int slot);
void clearSlot(int slot);
void clearSlots();
bool fillSlot(int slot, ByteView record0, uint32_t clusterSize, uint64_t found, uint64_t second, uint64_t base);
bool offsetInSlot(int slot, uint64_t offset);
void placeRecords();
// The MFT record number of the record at a partition offset in a slot's MFT.
std::optional<uint64_t> recordNumber(int slot, uint64_t offset);
NTFS_FORMAT_INFO_t* search(Partiton_Struct* part);
NTFS_FORMAT_INFO_t* parentStep(NTFS_FORMAT_INFO_t* r, NTFS_MFT_ParentID_Name& out);
int readData(NTFS_FORMAT_INFO_t* r, uint8_t* buf, uint32_t length);
// Whether a found record's data states a size past what is allocated to it:
// true with that size and the bytes its reads give (its size field's).
bool formatDataClaim(const NTFS_FORMAT_INFO_t* r, uint64_t& claimed, uint64_t& held);
// The geometry a record's data can be read with; nothing when none that its
// own runs agree with can be established.
std::optional<RecordGeometry> recordGeometry(const NTFS_FORMAT_INFO_t* r);
// How the live volume uses the clusters of the partition byte range [start, start + bytes):
// Used when it uses any, else Unknown when its use of any cannot be established.
enum class LiveUse { Free, Used, Unknown };
LiveUse liveUse(uint64_t start, uint64_t bytes);
// Whether the live volume uses, or may use, any cluster of [start, start + bytes).
bool liveUses(uint64_t start, uint64_t bytes);
// False when the last search could not read the live volume's cluster use whole.
bool liveComplete();
void freeFound(NTFS_FORMAT_INFO_t* head);

// ---- format_claims.cpp ----
RecordFacts factsOfRecord(ByteView record, const FileName& name);
// The record's facts, read from the partition when the sweep did not keep them.
const RecordFacts& recordFacts(const NTFS_FORMAT_INFO_t* r);
// Whether a folder found under the child's parent number is the folder its name was put in.
bool parentMatches(const NTFS_FORMAT_INFO_t* child, const NTFS_FORMAT_INFO_t* parent);
// Claims, in FormatState::live, the clusters each deleted record of the live
// volume's MFT was written to; false when its MFT could not be read whole.
bool claimLiveDeleted();
// Whether another old record that changed later (or as late) claims any of [start, start + bytes).
bool conflictOver(const NTFS_FORMAT_INFO_t* r, uint64_t start, uint64_t bytes);

// ---- format_scan_file.cpp ----
int fillFormatSaveInfo(save_info* info);
int takeFormatSaveInfo(const save_info* info);
int saveFormatScan(Partiton_Struct* part, const char* path);
// Reads an "NTFS_FORMAT" file positioned anywhere; 0, or -2 when refused.
int readFormatScan(std::FILE* f, NTFS_FORMAT_INFO_t** first, save_info* info);

}  // namespace kx::orvelle
