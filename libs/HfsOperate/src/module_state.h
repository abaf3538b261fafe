#pragma once
// Module state of the scanner: one volume, one result list at a time.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Torbellin/Torbellin.h"
#include "kx/byte_view.h"
#include "kx/layout/hfsplus.h"
#include "kx/live_allocation.h"
#include "kx/status.h"

namespace kx {
class ProgressMeter;
}

namespace kx::torbellin {

constexpr int kModeNone = -1;
constexpr int kModeSignature = 0;
constexpr int kModeJournal = 1;
constexpr uint32_t kMaxBlockSize = 1u << 26;

struct ExtentRange {
    uint32_t start = 0;
    uint32_t end = 0;  // start + count
};

// The volume header's fields in host order.
struct VolumeHeader {
    uint16_t signature = 0;
    uint16_t version = 0;
    uint32_t words[hfsplus::vh::kWordCount] = {};  // attributes .. write count
    uint64_t encodings = 0;
    uint8_t finderInfo[hfsplus::vh::kFinderInfoSize] = {};
    struct Fork {
        uint64_t logicalSize = 0;
        uint32_t clumpSize = 0;
        uint32_t totalBlocks = 0;
        uint32_t extents[hfsplus::fork::kExtentCount][2] = {};
    } forks[hfsplus::vh::kForkCount];
    uint32_t attributes() const { return words[hfsplus::vh::word(hfsplus::vh::kAttributes.offset)]; }
    uint32_t blockSize() const { return words[hfsplus::vh::word(hfsplus::vh::kBlockSize.offset)]; }
    uint32_t totalBlocks() const { return words[hfsplus::vh::word(hfsplus::vh::kTotalBlocks.offset)]; }
};

// One extent of a fork, in blocks, as on disk.
struct ForkExtent {
    uint32_t start = 0;
    uint32_t count = 0;
};

// The extent the last read of a fork ended in, and the fork blocks before it.
struct ReadCursor {
    size_t index = 0;
    uint64_t before = 0;
};

// Extents-overflow records of data forks found on the volume and in the
// journal, by file ID and the fork block where each record starts (in key
// order, as the tree keeps them).
struct OverflowIndex {
    bool built = false;
    uint32_t nodeSize = 0;
    std::map<uint64_t, std::array<ForkExtent, hfsplus::fork::kExtentCount>> live;
    std::map<uint64_t, std::array<ForkExtent, hfsplus::fork::kExtentCount>> journal;
};

// The live volume's use of its blocks: the allocation file, read in pieces
// as asked, and the data forks of the files the live catalog holds.
struct LiveView {
    bool prepared = false;
    kx::LiveAllocation allocation;
    std::vector<ForkExtent> allocationExtents;
    std::unordered_map<uint64_t, std::vector<uint8_t>> pieces;  // empty: that piece could not be read
    bool catalogWalked = false;
    bool catalogWhole = false;  // every leaf of the chain was read
    // Live files by catalog node ID: their extents are forkExtents[first, first + count).
    struct LiveFile {
        uint32_t id;
        uint32_t first;
        uint32_t count;
    };
    std::vector<LiveFile> files;  // sorted by id
    std::vector<ForkExtent> forkExtents;
    // The deleted finds' claims by block run, sorted by first block, with the
    // highest end up to each; order is the find's journal copy (copyOf).
    struct ClaimRun {
        uint64_t first;
        uint64_t end;
        uint32_t id;
        uint64_t order;
    };
    std::vector<ClaimRun> claimRuns;
    std::vector<uint64_t> claimMaxEnd;
    // The deleted finds' claims were made for this list (head, length, replacements).
    bool claimsMade = false;
    const hfsp_file_list_Journal* claimsHead = nullptr;
    size_t claimsListed = 0;
    size_t claimsReplaced = 0;
};

// Fields of a catalog record as a found-file record needs them.
struct RecordData {
    uint16_t type = 0;
    uint32_t parent = 0;
    uint32_t id = 0;
    uint32_t createDate = 0;
    uint32_t modDate = 0;
    uint64_t size = 0;
    std::vector<uint16_t> name;       // host order
    uint32_t dataTotal = 0;
    uint32_t rsrcTotal = 0;
    uint8_t dataExtents[hfsplus::fork::kExtentsBytes] = {};  // big-endian, as on disk
    uint8_t rsrcExtents[hfsplus::fork::kExtentsBytes] = {};
};

// Where the journal lies (volume bytes [offset, offset + size)) and, when
// its header can be read, its circular buffer: bytes [bufferStart, size) of
// the journal, the oldest at `oldest`. Walks go through it in the journal's
// own order, oldest first, so a later copy is always a newer one.
struct JournalPlace {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t bufferStart = 0;  // 0: the header could not be read; the journal is walked as it lies
    uint64_t oldest = 0;
    // Transactions not yet written home lie in [pendingStart, oldest) of the
    // buffer (none when the two are equal); fields in the header's byte order.
    uint64_t pendingStart = 0;
    bool little = false;
    uint32_t blockListSize = 0;
    bool circular() const { return bufferStart != 0; }
    uint64_t walkBytes() const { return circular() ? size - bufferStart : size; }
};

// The blocks the journal's transactions not yet written home carry, in
// journal order (a later one is newer): each its place on the volume and
// where its bytes lie in the journal's buffer. Read once per open volume.
struct PendingBlocks {
    bool built = false;
    bool whole = true;  // every such transaction was read and held together
    JournalPlace journal;
    struct Block {
        uint64_t volume;
        uint64_t at;
        uint32_t size;
    };
    std::vector<Block> blocks;
    std::multimap<uint64_t, size_t> byPlace;  // volume offset -> index into blocks
    uint32_t largest = 0;
};

struct ModuleState {
    Partiton_Struct* partition = nullptr;
    std::optional<VolumeHeader> header;
    ExtentRange special[hfsplus::vh::kForkCount][hfsplus::fork::kExtentCount] = {};
    uint32_t nodeSize = 0;
    double blockSize = 0;
    hfsp_file_list_Journal* head = nullptr;
    hfsp_file_list_Journal* tail = nullptr;
    std::unordered_map<uint32_t, hfsp_file_list_Journal*> byId;
    // For each ID, the journal copy its listed record came from, counted in
    // the journal's own order from 1; none when the journal's order is not
    // known (its header could not be read) or the record came otherwise.
    std::unordered_map<uint32_t, uint64_t> copyOf;
    bool copyOrderLearned = false;  // learnCopyOrder ran for this list
    // Records replaced in the list; callers may still hold them until exit.
    std::vector<hfsp_file_list_Journal*> replaced;
    int mode = kModeNone;
    hfsp_file_list_Journal* reading = nullptr;
    uint64_t readPosition = 0;
    std::vector<ForkExtent> readExtents;  // the data fork of `reading`, overflow records included
    ReadCursor readCursor;
    OverflowIndex overflow;
    LiveView live;
    PendingBlocks pending;
    hfsp_signature_file* sigHead = nullptr;
    hfsp_signature_file* sigTail = nullptr;
};

ModuleState& state();

// Reads through the open partition's device record; bytes delivered or -1.
int32_t readVolume(uint64_t offset, uint32_t length, void* buffer);

// Extent count rule: the smallest n whose first n block counts add up to the
// total, 8 when none does, 0 for an empty fork.
int forkExtentCount(uint32_t total, kx::ByteView extents);

hfsp_file_list_Journal* buildRecord(const RecordData& d);
size_t extentCount(const hfsp_file_list_Journal* r);
kx::ByteView extentBytes(const hfsp_file_list_Journal* r);
void freeRecord(hfsp_file_list_Journal* r);
// Appends a record; one with an ID already listed replaces the listed one in
// place (replaceDuplicates) or is dropped. Gives true when appended.
bool addRecord(hfsp_file_list_Journal* r, bool replaceDuplicates);
void appendRecord(hfsp_file_list_Journal* r);
void releaseResults();

kx::Status openVolumeState(Partiton_Struct* part);
hfsp_file_list_Journal* journalSweep();
int readFoundFile(hfsp_file_list_Journal* r, uint8_t* buffer, uint32_t length);
hfsp_file_list_Journal* showFolder(const hfsp_file_list_Journal* request);
int saveScan(Partiton_Struct* part, const char* path);
int loadScan(const char* path, int* kindOut, hfsp_file_list_Journal** listOut, save_info* info);
void closeBrowse();
hfsp_signature_file* signatureSweep();
void releaseSignatureEngine();
int readSignatureBlock(hfsp_signature_file* f, uint32_t* count, uint64_t* position, void* buffer);
hfsp_file_list_Journal* catalogSweep();

struct LeafRecord {
    size_t offset;
    size_t length;
};

// Checked record spans of a leaf node (any tree); empty when it is none.
std::vector<LeafRecord> leafRecords(kx::ByteView node);

// The open volume's journal, checked against the volume; none when the
// volume is not journaled or its journal cannot be placed.
std::optional<JournalPlace> locateJournal();

// Offers each node-sized buffer of the journal, at sector steps, to take;
// a buffer taken as a node is skipped whole. False when a read failed or the
// meter (when given) saw a stop request.
bool walkJournal(const JournalPlace& j, uint32_t nodeSize, const std::function<bool(kx::ByteView)>& take,
                 kx::ProgressMeter* meter);

// The journal's checksum (its header's and each block-list header's).
uint32_t journalChecksum(const uint8_t* p, size_t n);

// Reads len bytes at a byte of the journal's circular buffer (at in
// [bufferStart, size)), across its end; false when not all came.
bool readJournalAt(const JournalPlace& j, uint64_t at, uint32_t len, uint8_t* out);

// Reads the volume as it stands once the journal's transactions not yet
// written home are laid over it (what the volume holds when next mounted);
// bytes delivered or -1. Only the live file system's own structures are read
// this way: a found file's data never is.
int32_t readVolumeNewest(uint64_t offset, uint32_t length, void* buffer);
// Whether every transaction not yet written home could be read; false also
// means the live catalog and allocation file on the volume may be stale.
bool pendingReadWhole();
// Forgets the transactions of the volume that was open.
void forgetPending();

using VolumeReader = int32_t (*)(uint64_t offset, uint32_t length, void* buffer);

// Reads len bytes at a position of a fork given by its (up to eight)
// extents; false when not all came.
bool readForkBytes(const VolumeHeader::Fork& fork, uint64_t blockSize, uint64_t pos, uint32_t len, uint8_t* out,
                   VolumeReader read = readVolume);
// The same over any list of extents.
bool readExtentBytes(const std::vector<ForkExtent>& extents, uint64_t blockSize, uint64_t pos, uint32_t len,
                     uint8_t* out, VolumeReader read = readVolume);

// The data-fork extents of a found file that cover its size: its own, then
// those of the overflow records found for it. Stops where none continues.
std::vector<ForkExtent> dataForkExtents(const hfsp_file_list_Journal* r);
// Bytes a found file's data-fork extents map, at most the volume's size.
uint64_t mappedBytes(const hfsp_file_list_Journal* r);
// Appends the extents of the overflow records that continue a fork of fileId
// whose extents so far map `covered` blocks, until `needed` are mapped or no
// record continues it; liveOnly takes the live tree's records alone.
void continueFork(uint32_t fileId, std::vector<ForkExtent>& out, uint64_t covered, uint64_t needed, bool liveOnly);
// A special file's extents: the header's eight, then its live overflow records.
std::vector<ForkExtent> specialFileExtents(size_t forkIndex, uint32_t fileId);

// How much of a found file's data other files hold now; false when nothing
// can be said (no volume open, not a file).
bool recordTaken(const hfsp_file_list_Journal* r, Live_Taken_Struct& out);
// For a list that came otherwise than by a sweep (a saved scan): each listed
// file's latest journal copy with its size and extents, in the journal's
// order (see copyOf). Nothing when the journal's order is not known.
void learnCopyOrder();
// Another deleted find that claims some of a deleted find's blocks where
// the journal does not say which of the two holds them (both are told);
// null when there is none.
const hfsp_file_list_Journal* recordTie(const hfsp_file_list_Journal* r);
// Forgets the live view of the volume that was open.
void forgetLive();

// Forgets the overflow records of the volume that was open.
void resetOverflowIndex();

// Name, IDs, dates, size and extents of one catalog folder or file record.
std::optional<RecordData> parseCatalogRecord(kx::ByteView r);

// Parses one node-sized buffer of catalog leaf records; gives how many
// records it took (0 when the buffer is no catalog leaf node). Files reported
// through the callbacks with `scanType` when `report` is set; a non-zero
// `copy` is the node copy's place in the journal's order (see copyOf).
int parseLeafNode(kx::ByteView node, bool report, int scanType, bool replaceDuplicates, uint64_t copy = 0);

}  // namespace kx::torbellin
