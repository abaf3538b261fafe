#pragma once
// Implementation notes: the open volume and the module state of the library.
// One volume at a time, used from one thread at a time (the caller's): the
// scan worker, or the GUI thread while browsing or reopening a saved scan.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core.h"
#include "kx/live_allocation.h"

namespace kx::orvelle {

// Reads len bytes at a partition-relative offset; gives the bytes delivered
// (a short count stops at the first failing chunk).
uint64_t readPartition(Partiton_Struct* part, uint64_t offset, uint8_t* buf, uint64_t len);

// The bytes an attribute's data gives: its size, but for a first extent that
// states a data size past its allocated size (damaged) the allocated size.
uint64_t heldDataSize(const AttrRef& a);

// A prepared attribute: a copy of a resident value, or the decoded run list of
// a non-resident one (all its extents, in VCN order). Remembers the run of the
// last read, so sequential reads do not search the list from its start, and
// the last compression unit decoded, so reads in blocks smaller than a unit
// decode each unit once.
class AttrData {
public:
    static std::unique_ptr<AttrData> Ntfs_Prepare_Attribute_Context(const AttrRef& a, const Geometry& g);
    // Adds the runs of a later extent of the same attribute (lowest VCN at or
    // past what is mapped already); false, and nothing added, otherwise.
    bool appendExtent(const AttrRef& a, const Geometry& g);
    // The first extent was not found: the size becomes the mapped end, so the
    // bytes of the missing extents are read as failures, never left out.
    void sizeFromMapping();
    bool resident() const { return m_resident; }
    // The bytes the data gives: never past its allocated size (see claimedSize).
    uint64_t size() const { return m_resident ? m_value.size() : m_dataSize; }
    // The data size as the record states it; above size() only when it claims
    // more than is allocated to it, which no sound volume shows (damaged).
    uint64_t claimedSize() const { return m_resident ? m_value.size() : m_claimedSize; }
    bool pastAllocated() const { return claimedSize() > size(); }
    const std::vector<uint8_t>& value() const { return m_value; }
    const std::vector<Run>& runs() const { return m_runs; }
    uint64_t lowestVcn() const { return m_lowestVcn; }
    uint64_t highestVcn() const { return m_highestVcn; }
    // Clusters the decoded runs cover from the lowest VCN.
    uint64_t mappedClusters() const;
    // Why the value cannot be read as stored (encrypted, an unknown
    // compression); null when it can.
    const char* undecodable() const { return m_undecodable; }
    bool compressed() const { return m_unitClusters != 0; }
    // The VCNs whose clusters bytes [pos, pos + n) are read from: for
    // compressed data, every cluster of the units they lie in. False when
    // none is read (the bytes lie between the initialized and the data size).
    bool sourceVcns(uint64_t pos, uint64_t n, uint64_t& firstVcn, uint64_t& lastVcn) const;
    // Copies up to len bytes of the attribute from off (not capped at the data
    // size for non-resident data, but at the allocated size of data that
    // claims more); sparse runs and bytes from the initialized size up to the
    // data size read as zeros, compressed units decoded. Gives the count: it stops short at a failed device read, at a
    // cluster no run maps and at a damaged compression unit, and is 0 for
    // undecodable data. Clusters lie at base + LCN x cluster size (a former
    // volume's base in format recovery).
    uint64_t Ntfs_Read_Attribute(Partiton_Struct* part, uint64_t off, uint8_t* buf, uint64_t len, uint64_t base = 0) const;

private:
    size_t findRun(uint64_t vcn) const;
    void setCoding(const AttrRef& a);
    // The stored bytes, plain or decoded, whatever the initialized size.
    uint64_t readStored(Partiton_Struct* part, uint64_t off, uint8_t* buf, uint64_t len, uint64_t base) const;
    uint64_t readPlain(Partiton_Struct* part, uint64_t off, uint8_t* buf, uint64_t len, uint64_t base) const;
    uint64_t readCompressed(Partiton_Struct* part, uint64_t off, uint8_t* buf, uint64_t len, uint64_t base) const;
    // Decodes unit u into m_unit; false when it cannot be read whole.
    bool loadUnit(Partiton_Struct* part, uint64_t u, uint64_t base) const;
    bool m_resident = true;
    std::vector<uint8_t> m_value;
    std::vector<Run> m_runs;
    uint64_t m_dataSize = 0, m_lowestVcn = 0, m_highestVcn = 0;
    uint64_t m_claimedSize = 0;  // non-resident: the stated data size, m_dataSize when sound
    uint64_t m_initializedSize = 0;  // non-resident: at most m_dataSize
    uint32_t m_clusterSize = 0;
    uint32_t m_type = 0;
    uint64_t m_unitClusters = 0;  // 0: not compressed
    const char* m_undecodable = nullptr;
    mutable size_t m_lastRun = 0;
    // The last unit decoded: its number, the base it was read at and its
    // bytes (m_unitValid of them readable).
    mutable uint64_t m_unitNumber = UINT64_MAX;
    mutable uint64_t m_unitBase = 0;
    mutable uint64_t m_unitValid = 0;
    mutable std::vector<uint8_t> m_unit;
};

// Why a record read as an extension of record `own` through a list
// reference (with its sequence number) cannot stand for part of it (not a
// sound record, a base record or another record's extension, reused since);
// null when it can.
const char* extensionOf(ByteView extension, uint64_t reference, uint64_t own);

// One walk of an attribute list: the extents of an attribute (type, UTF-16LE
// name) it names, found in the base record or in extension records read
// through `fetch` (fixups applied; false when a record cannot be read whole).
struct ListedExtents {
    ByteView base;
    const AttrRef& list;
    uint64_t own = 0;
    uint32_t type = 0;
    std::string_view name;
    const Geometry& geometry;
    Partiton_Struct* partition = nullptr;
    uint64_t partitionBase = 0;  // where cluster 0 lies (a former volume's base in format recovery)
    std::function<bool(uint64_t number, std::vector<uint8_t>& out)> fetch;
    // The extents a listed record holds are taken by the VCNs their own
    // headers give, whatever VCN the list's entry names (the MFT's list: an
    // entry off by some VCNs must not cut the MFT short).
    bool byRecordVcn = false;
};
// Every extent the list names, joined in VCN order; null when it names none.
std::unique_ptr<AttrData> joinListedExtents(const ListedExtents& walk);
// $MFT's data given by record 0's own extent, joined with the extents record
// 0's attribute list places in extension records (each read through that
// first extent); the first extent alone when there is nothing to join.
std::unique_ptr<AttrData> joinMftExtents(ByteView record0, std::unique_ptr<AttrData> mft, const Geometry& g,
                                         Partiton_Struct* part, uint64_t partitionBase);

// Records the MFT's data size counts that its runs do not map (where an
// extension record could not be joined): how many, and the last record
// mapped before the first of them.
struct MftShortfall {
    uint64_t unread = 0;
    uint64_t lastRead = 0;
};
MftShortfall mftShortfall(const AttrData& mft, const Geometry& g);

class Volume {
public:
    static std::unique_ptr<Volume> open(Partiton_Struct* part);
    Partiton_Struct* partition() const { return m_part; }
    const Geometry& geometry() const { return m_geo; }
    const AttrData& mft() const { return *m_mft; }
    // Record count covered by the MFT's mapped clusters.
    uint64_t recordCount() const;
    // What of the MFT its runs do not map (said once when the volume opens).
    const MftShortfall& shortfall() const { return m_shortfall; }
    // Reads one record (fixup applied when consistent); false on a short read.
    bool Ntfs_Read_Mft_Record(uint64_t number, std::vector<uint8_t>& out) const;
    // The attribute of a type and UTF-16LE name in a record; with followList
    // an attribute list of this (base) record is searched first, and its
    // extension records are searched without following lists again.
    std::unique_ptr<AttrData> Ntfs_Find_Attribute(ByteView record, uint64_t own, uint32_t type, std::string_view name,
                                            bool followList) const;

    // The record's file name (as pickFileName), following this base record's
    // attribute list into its extension records when the base holds none.
    std::optional<FileName> fileName(ByteView record, uint64_t own) const;
    // The attribute list's bytes of a base record (bounded); empty when none.
    std::vector<uint8_t> attributeList(ByteView record) const;
    // The extension record this base record's attribute list places its file
    // name in; nothing when the list names none outside the record.
    std::optional<uint64_t> nameRecordListed(ByteView record, uint64_t own) const;

private:
    // Every extent of the attribute the list names (base of record own),
    // joined in VCN order; null when the list names none.
    std::unique_ptr<AttrData> Ntfs_Find_Attribute_Helper_List(ByteView base, const AttrRef& list, uint64_t own,
                                                       uint32_t type, std::string_view name) const;
    // Why the extension record a list reference names cannot stand for part
    // of record own (unreadable, torn, or as extensionOf); null when it can,
    // its bytes in out with fixups applied.
    const char* extensionProblem(uint64_t reference, uint64_t own, std::vector<uint8_t>& out) const;
    Partiton_Struct* m_part = nullptr;
    Geometry m_geo;
    std::unique_ptr<AttrData> m_mft;
    MftShortfall m_shortfall;
};

// The name of a find whose name did not survive: "LostFile(N)", N its record
// number, created when its record was (its standard information's time), in
// no folder.
FileName lostName(ByteView record, uint64_t number);

constexpr uint64_t kNoFile = UINT64_MAX;

struct ModuleState {
    std::unique_ptr<Volume> volume;
    Partiton_Struct* partition = nullptr;
    uint64_t partitionStart = 0;
    uint32_t partitionDevice = 0;
    // Sequential file read.
    uint64_t fileNumber = kNoFile;
    uint64_t filePosition = 0;
    std::unique_ptr<AttrData> fileData;
    // Folder listing being built.
    NTFS_DEL_FILEINFO_t* listHead = nullptr;
    NTFS_DEL_FILEINFO_t* listTail = nullptr;
    bool listHandedOut = false;
    // Clusters the live volume uses ($Bitmap, read at the first question) and
    // the runs the deleted finds of the list to save claim, with each find's
    // record change time.
    kx::LiveAllocation live;
    bool liveLoaded = false;
    const NTFS_DEL_FILEINFO_t* liveClaimsFor = nullptr;
    std::unordered_map<const NTFS_DEL_FILEINFO_t*, uint64_t> liveDeleted;
};

ModuleState& state();
void closeVolume(ModuleState& s);
int openVolume(ModuleState& s, Partiton_Struct* part);

NTFS_DEL_FILEINFO_t* newRecord();
void freeRecords(NTFS_DEL_FILEINFO_t* head);

// Sweep, path step, browse, file read, saved scan.
NTFS_DEL_FILEINFO_t* sweepDeleted(ModuleState& s);
int nameParentStep(ModuleState& s, uint64_t number, NTFS_MFT_ParentID_Name& out);
bool parentIsCurrent(ModuleState& s, uint64_t parentReference);
bool Ntfs_Lookup_File(ModuleState& s, uint32_t folder);
uint64_t Ntfs_Look_up_File(ModuleState& s, const char* path);
int getData(ModuleState& s, uint64_t number, uint8_t* buf, uint32_t length);
// Whether the data of a record claims more bytes than are allocated to it:
// true with the stated size and the bytes it gives. Leaves the record open
// for the sequential read at position 0.
bool dataClaim(ModuleState& s, uint64_t number, uint64_t& claimed, uint64_t& held);
int saveScan(int type, Partiton_Struct* part, const char* path);
int readScan(const char* path, int* kind, NTFS_DEL_FILEINFO_t** first, save_info* info);
bool clusterInUse(ModuleState& s, Partiton_Struct* part, uint32_t cluster);
// How much of a deleted find's clusters the live volume, or another deleted
// find of the list to save, holds now; false for a record of no such find.
bool recordTaken(ModuleState& s, const NTFS_DEL_FILEINFO_t* r, Live_Taken_Struct& out);
// The parts of an attribute's runs that reading its data takes bytes from:
// up to the initialized size (past it the data reads as zeros, whatever the
// clusters hold), whole compression units. Clusters a file never wrote
// neither make it taken nor take another's.
std::vector<Run> runsRead(const AttrData& data);
// Forgets the live view (the volume closed).
void forgetLive(ModuleState& s);
// The first `bytes` of a cluster bitmap's data, read a piece at a time: a
// piece the partition cannot give is marked unread (its clusters unknown,
// not free).
struct BitmapPieces {
    static constexpr uint64_t kPiece = 4096;
    std::vector<uint8_t> bits;
    std::vector<bool> read;  // one flag per piece
    bool whole = true;
};
BitmapPieces readBitmapPieces(const AttrData& data, Partiton_Struct* part, uint64_t bytes);

}  // namespace kx::orvelle

struct NTFS_ATTR_CONTEXT {
    std::unique_ptr<kx::orvelle::AttrData> data;
    Partiton_Struct* partition = nullptr;
};
