#pragma once
// Paths of NTFS finds, as the facade builds them: step by step up to the root
// through the live MFT of the open volume; a file whose parent record was
// reused stops there, under the root.
#include <cstdint>
#include <memory>
#include <string>

#include "Orvelle/Orvelle.h"

namespace kx::found {

// One object per sweep: the steps it has read are kept, so a path costs one
// record read per folder not met before.
class NtfsPaths {
public:
    NtfsPaths();
    ~NtfsPaths();
    NtfsPaths(const NtfsPaths&) = delete;
    NtfsPaths& operator=(const NtfsPaths&) = delete;
    std::string pathOf(const NTFS_DEL_FILEINFO_t& find);

private:
    class Steps;
    std::unique_ptr<Steps> m_steps;
};

}  // namespace kx::found
