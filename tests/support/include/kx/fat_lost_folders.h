#pragma once
// FAT32 volumes made with mtools whose deleted folders lost their own entry
// to a later one (nothing leads to them from the root any more), and the
// peer's view of a volume's deleted files: what `fls -r -d -p` lists and
// `icat -r` gives back.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

struct LostFolderVolume {
    std::string image;
    std::string skip;   // a tool is missing
    std::string error;  // a tool failed
    // Files that must be found below the lost folder "Lost0", by path below
    // the top (names as the deleted entries keep them), with their bytes.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> below;
    int lostTops = -1;  // how many lost folders the top must hold (-1: not asked)
    size_t peerFiles = 0;  // deleted files the peer reads (the folder-part cases)
    // Every file the sweep must list, by path from the top, with its bytes,
    // and no other (the stale-copy cases).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> found;
};

// The cases by name: "reused-entry" (the smallest: /A with two files, /A/B
// with three, the tree deleted, a 0-byte Z.TXT in A's entry), "nested" (a
// subfolder at a lower cluster than its parent, three deep), "first-cluster-taken"
// (a live file took the folder's first cluster: only its subfolder is lost),
// "parent-live" (the lost folder's ".." names a live folder).
const std::vector<std::string>& lostFolderCases();
// Volumes whose deleted entries lie in free clusters that neither the walk from
// the root nor reading on from a folder's first cluster reaches, by name:
// "grown-among-files" (a FAT12 floppy: a folder of 60 files written in turn
// with another folder's files, so its later clusters lie apart; the tree
// deleted), "second-cluster-taken" (FAT32: a deleted folder's second cluster
// went to a live file, its third holds 10 files), "dot-entries-overwritten"
// (a FAT12 floppy: a deleted folder's entry reused and the first 200 bytes of
// its first cluster, its "." and "..", written over by a later file's bytes).
// Made by makeLostFolderVolume; `peerFiles` says how many deleted files the
// peer reads on each.
const std::vector<std::string>& folderPartCases();
LostFolderVolume makeLostFolderVolume(const std::string& dir, const std::string& name);
// A FAT32 volume whose folder F was moved as a defragmenter moves one (its
// first cluster copied to a free cluster, "." and the parent's entry set to
// the copy, the old cluster freed), so the old first cluster still names
// itself in ".". NothingDeleted: F holds LIVE.BIN (6 clusters), nothing was
// deleted. HoldsADeletedFile: F held LIVE.BIN and C.TXT, C.TXT was deleted,
// and the move left its deleted entry behind: only the old copy holds it.
// FileDeletedSince: F held A.TXT, B.TXT and C.TXT; C.TXT was deleted after
// the move, so the old copy still holds it as live.
enum class StaleCopy { NothingDeleted, HoldsADeletedFile, FileDeletedSince };
LostFolderVolume makeStaleFolderCopyVolume(const std::string& dir, StaleCopy kind = StaleCopy::NothingDeleted);

// One deleted regular file the peer reads: its address, its path, its bytes.
struct PeerDeletedFile {
    std::string address;
    std::string path;
    std::vector<uint8_t> bytes;
};
// Non-empty deleted files of `fls -r -d -p` read by `icat -r`, one per address.
std::vector<PeerDeletedFile> peerDeletedFiles(const std::string& image);

// A FAT32 volume of 40 MiB (512-byte clusters) holding `count` lost folders
// written straight into its free clusters, in cluster order: each opens with
// "." naming its cluster and ".." naming the folder before it (chained) or the
// root, holds the deleted entry of the folder after it (chained), and one
// deleted file: 100 bytes in the cluster after the folder (with data), or
// empty. Fails (error set) when they do not fit.
LostFolderVolume makeLostFolderFlood(const std::string& dir, size_t count, bool chained, bool withData);

}  // namespace kx::test
