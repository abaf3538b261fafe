#pragma once
// Fixture disks of the partition-recovery tests: file systems made by the
// real tools (mkfs.fat with mtools, mkntfs with the NTFS helper, mke2fs with
// debugfs, our HFS+ writer), filled with the same small tree, embedded in a
// sparse disk under an MBR or a GPT, and then the table is wiped (MBR) or an
// entry deleted (GPT). The intact file-system images stay for fls and icat.
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

enum class FixFs { Fat32, Ntfs, Ext2, Ext4, HfsPlus, Fat16 };

struct FixPart {
    FixFs fs;
    uint64_t startSector;
    uint64_t sectors;
    std::string image;   // the intact file system on its own
    QString systemText;  // what the search page shows in "Partition System"
};

struct FixDisks {
    std::string dir;
    std::string mbr;      // FAT32, NTFS, ext2, ext4; table zeroed
    std::string gpt;      // HFS+ (entry deleted), ext2
    std::string damaged;  // FAT16 listed, its boot sector zeroed
    std::vector<FixPart> mbrParts;
    std::vector<FixPart> gptParts;
    std::string error;
};

// Builds everything below dir; error is empty on success.
FixDisks buildPartitionFixtures(const std::string& dir);

// An MBR disk with one listed FAT12 or FAT16 partition (bits 12 or 16) at
// sector 2048 holding the fixture tree. Empty when a tool failed.
std::string buildSmallFatDisk(const std::string& dir, int bits);

// An MBR disk (identifier 0x4B584944) with a FAT12 primary, an exFAT primary
// (which the browser does not open) and, inside an extended partition, a FAT16 logical one;
// both FAT volumes hold the fixture tree and the FAT16 also /h.txt.
struct LogicalFatDisk {
    std::string disk;
    std::string fat12;  // the intact file systems on their own
    std::string fat16;
};
LogicalFatDisk buildLogicalFatDisk(const std::string& dir);

// A FAT16 or FAT32 volume (mkfs.fat, mtools) whose FAT and one folder entry
// were then edited: /SHORT.BIN's chain ends after two clusters (an end mark
// too early), /LOOP.BIN's third cluster links back to its second, and in
// /A/B the entry of folder C leads to /A's first cluster (A holds IN.TXT);
// /OK.TXT is whole. It lies in an MBR disk at sector 2048.
struct DamagedChainsDisk {
    std::string disk;
    std::string image;  // the edited file system on its own, for the peer
    std::vector<uint8_t> shortBin, loopBin, okTxt, inTxt;  // as they were written
    uint32_t clusterBytes = 0;
    std::string error;
};
DamagedChainsDisk buildDamagedChainsDisk(const std::string& dir, int bits);

// A FAT16 volume whose live files share clusters, placed in an MBR disk:
// RUNS.BIN's chain runs from its third cluster into INTO.BIN's second (10
// clusters each: 7 shared), and SAME.TXT's entry names the first cluster of
// A/TWIN.TXT (one cluster each). OK.TXT is whole.
struct SharedClustersDisk {
    std::string disk;
    std::string image;  // the edited file system on its own, for the checker
    std::vector<uint8_t> runsBin, intoBin, twinTxt, okTxt;  // as they were written
    uint32_t clusterBytes = 0;
    std::string error;
};
SharedClustersDisk buildSharedClustersDisk(const std::string& dir);

// fls entries of one folder (inode "" for the root): names of live entries,
// folders with a trailing "/", system entries ("$...", labels) left out.
std::vector<std::string> flsNames(const std::string& image, const std::string& inode = {});
// Inode (TSK address) of a name in a folder, or empty.
std::string flsInode(const std::string& image, const std::string& name, const std::string& folderInode = {});
std::vector<uint8_t> icatBytes(const std::string& image, const std::string& inode);

// The tree every file system holds (paths below its root).
struct FixFile {
    std::string path;
    std::vector<uint8_t> data;
};
const std::vector<FixFile>& fixtureFiles();
// The same JPEG picture every file system holds as /photo.jpg.
std::vector<uint8_t> fixtureJpeg();

}  // namespace kx::test
