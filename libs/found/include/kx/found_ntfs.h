#pragma once
// Paths of NTFS finds: step by step up to the root through the live MFT of
// the open volume. This one walk places a find for every road (the lost-file
// window's folder tree, the driver's sweep and saved-scan reload), so a file
// hangs in the same folder whichever road shows it.
// A step is taken only when the parent record is still the folder the
// reference names (a folder, with the reference's sequence number); a file
// whose parent was reused, or that cannot be read, stops there and hangs
// under the root with the folders met so far; a parent cycle hangs the file
// itself under the root.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Orvelle/Orvelle.h"

namespace kx::found {

// One folder of a find's chain: the parent reference that named it (with its
// sequence number) and the folder's name, UTF-8.
struct NtfsFolder {
    uint64_t reference = 0;
    std::string name;
};

// The folders above a find, nearest first. `atRoot`: the walk reached the
// volume's root folder, which is then the last folder (named "."). `known`:
// it ended on a folder the caller already placed (its reference is
// `knownAt`). Otherwise the chain was cut (an unreadable or reused parent) and
// hangs under the root of the found tree. A cycle gives no folders.
struct NtfsChain {
    std::vector<NtfsFolder> folders;
    bool atRoot = false;
    bool known = false;
    uint64_t knownAt = 0;
    bool cycle = false;
};

// One object per sweep: the steps it has read are kept, so a path costs one
// record read per folder not met before.
class NtfsPaths {
public:
    NtfsPaths();
    ~NtfsPaths();
    NtfsPaths(const NtfsPaths&) = delete;
    NtfsPaths& operator=(const NtfsPaths&) = delete;

    // The walk from `record` (a record number or reference) upward; before each
    // step `placed` may end it on a folder reference the caller holds.
    NtfsChain chainOf(uint64_t record, const std::function<bool(uint64_t)>& placed = {});
    std::string pathOf(const NTFS_DEL_FILEINFO_t& find);

private:
    class Steps;
    std::unique_ptr<Steps> m_steps;
};

}  // namespace kx::found
