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
    int lostTops = 0;  // how many lost folders the top must hold
};

// The cases by name: "reused-entry" (the smallest: /A with two files, /A/B
// with three, the tree deleted, a 0-byte Z.TXT in A's entry), "nested" (a
// subfolder at a lower cluster than its parent, three deep), "first-cluster-taken"
// (a live file took the folder's first cluster: only its subfolder is lost),
// "parent-live" (the lost folder's ".." names a live folder).
const std::vector<std::string>& lostFolderCases();
LostFolderVolume makeLostFolderVolume(const std::string& dir, const std::string& name);

// One deleted regular file the peer reads: its address, its path, its bytes.
struct PeerDeletedFile {
    std::string address;
    std::string path;
    std::vector<uint8_t> bytes;
};
// Non-empty deleted files of `fls -r -d -p` read by `icat -r`, one per address.
std::vector<PeerDeletedFile> peerDeletedFiles(const std::string& image);

}  // namespace kx::test
