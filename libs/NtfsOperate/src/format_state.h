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
    // Sequential read of one found file.
    const NTFS_FORMAT_INFO_t* Ntfs_Read_Mft_Record = nullptr;
    uint64_t readOffset = 0;
    uint64_t readPosition = 0;
    std::unique_ptr<AttrData> readData;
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
NTFS_FORMAT_INFO_t* search(Partiton_Struct* part);
NTFS_FORMAT_INFO_t* parentStep(NTFS_FORMAT_INFO_t* r, NTFS_MFT_ParentID_Name& out);
int readData(NTFS_FORMAT_INFO_t* r, uint8_t* buf, uint32_t length);
void freeFound(NTFS_FORMAT_INFO_t* head);

// ---- format_scan_file.cpp ----
int fillFormatSaveInfo(save_info* info);
int takeFormatSaveInfo(const save_info* info);
int saveFormatScan(Partiton_Struct* part, const char* path);
// Reads an "NTFS_FORMAT" file positioned anywhere; 0, or -2 when refused.
int readFormatScan(std::FILE* f, NTFS_FORMAT_INFO_t** first, save_info* info);

}  // namespace kx::orvelle
