#pragma once
// Implementation notes: the open volume and the module state of the library.
// One volume at a time, used from one thread at a time (the caller's): the
// scan worker, or the GUI thread while browsing or reopening a saved scan.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core.h"

namespace kx::orvelle {

// Reads len bytes at a partition-relative offset; gives the bytes delivered
// (a short count stops at the first failing chunk).
uint64_t readPartition(Partiton_Struct* part, uint64_t offset, uint8_t* buf, uint64_t len);

// A prepared attribute: a copy of a resident value, or the decoded run list of
// a non-resident one. Remembers the run of the last read, so sequential reads
// do not search the list from its start.
class AttrData {
public:
    static std::unique_ptr<AttrData> Ntfs_Prepare_Attribute_Context(const AttrRef& a, const Geometry& g);
    bool resident() const { return m_resident; }
    uint64_t size() const { return m_resident ? m_value.size() : m_dataSize; }
    const std::vector<uint8_t>& value() const { return m_value; }
    const std::vector<Run>& runs() const { return m_runs; }
    uint64_t lowestVcn() const { return m_lowestVcn; }
    uint64_t highestVcn() const { return m_highestVcn; }
    // Clusters the decoded runs cover from the lowest VCN.
    uint64_t mappedClusters() const;
    // Copies up to len bytes of the attribute from off (not capped at the data
    // size for non-resident data); sparse runs read as zeros. Gives the count.
    // Clusters lie at base + LCN x cluster size (a former volume's base in format recovery).
    uint64_t Ntfs_Read_Attribute(Partiton_Struct* part, uint64_t off, uint8_t* buf, uint64_t len, uint64_t base = 0) const;

private:
    size_t findRun(uint64_t vcn) const;
    bool m_resident = true;
    std::vector<uint8_t> m_value;
    std::vector<Run> m_runs;
    uint64_t m_dataSize = 0, m_lowestVcn = 0, m_highestVcn = 0;
    uint32_t m_clusterSize = 0;
    mutable size_t m_lastRun = 0;
};

class Volume {
public:
    static std::unique_ptr<Volume> open(Partiton_Struct* part);
    Partiton_Struct* partition() const { return m_part; }
    const Geometry& geometry() const { return m_geo; }
    const AttrData& mft() const { return *m_mft; }
    // Record count covered by the MFT's mapped clusters.
    uint64_t recordCount() const;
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

private:
    std::unique_ptr<AttrData> Ntfs_Find_Attribute_Helper_List(const AttrRef& list, uint64_t own, uint32_t type,
                                         std::string_view name) const;
    Partiton_Struct* m_part = nullptr;
    Geometry m_geo;
    std::unique_ptr<AttrData> m_mft;
};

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
int saveScan(int type, Partiton_Struct* part, const char* path);
int readScan(const char* path, int* kind, NTFS_DEL_FILEINFO_t** first, save_info* info);
bool clusterInUse(ModuleState& s, Partiton_Struct* part, uint32_t cluster);

}  // namespace kx::orvelle

struct NTFS_ATTR_CONTEXT {
    std::unique_ptr<kx::orvelle::AttrData> data;
    Partiton_Struct* partition = nullptr;
};
