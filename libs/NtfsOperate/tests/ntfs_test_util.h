#pragma once
// Helpers of the NTFS scanner tests: opening an image as a partition record
// the way the recogniser leaves it (probe block = boot sector), walking
// result lists, peer-tool output parsing and path building.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Orvelle/Orvelle.h"
#include "kx/found_ntfs.h"
#include "kx/images.h"
#include "kx/layout/ntfs.h"
#include "kx/mem_device.h"
#include "kx/test_support.h"
#include "kx/text.h"

namespace orvelle_test {

constexpr uint64_t kRefMask = kx::ntfs::kRecordNumberMask;

// An image as an NTFS partition record over an in-memory disk.
class ImagePartition {
public:
    ImagePartition(const std::vector<uint8_t>& bytes, uint64_t start = 0, uint64_t size = 0)
        : m_disk(std::make_unique<kx::test::MemDevice>(bytes))
    {
        const uint64_t len = size ? size : bytes.size() - start;
        m_part = kx::test::makePartition(m_disk->record(), start, len, FS_NTFS);
        m_part->probe = MALLOC(512);
        if (bytes.size() >= start + 512)
            std::memcpy(m_part->probe, bytes.data() + start, 512);
    }
    ~ImagePartition() { kx::test::freePartition(m_part); }
    Partiton_Struct* part() const { return m_part; }

private:
    std::unique_ptr<kx::test::MemDevice> m_disk;
    Partiton_Struct* m_part = nullptr;
};

inline std::vector<NTFS_DEL_FILEINFO_t*> toVector(NTFS_DEL_FILEINFO_t* head)
{
    std::vector<NTFS_DEL_FILEINFO_t*> v;
    for (auto* r = head; r && v.size() < 10000000; r = r->next)
        v.push_back(r);
    return v;
}

inline std::string recordName(const NTFS_DEL_FILEINFO_t& r)
{
    const size_t units = std::min<size_t>(r.name_length, 128);
    return kx::utf16leToUtf8(kx::ByteView(r.name, units * 2), false);
}

// Path from the root as the found-file facade builds it (steps up through the
// live MFT; a parent record that no longer is that folder ends the path there).
inline std::string pathOf(const NTFS_DEL_FILEINFO_t& r)
{
    kx::found::NtfsPaths paths;
    return paths.pathOf(r);
}

struct PeerFile {
    uint64_t inode = 0;
    uint64_t size = 0;
    std::string name;
};

// ntfsundelete -s: named file records (directories and nameless records are left out).
inline std::vector<PeerFile> ntfsundeleteList(const std::string& image)
{
    std::vector<PeerFile> out;
    const auto r = kx::test::run({"ntfsundelete", "-s", "-f", image});
    std::istringstream in(r.out);
    std::string line;
    // "Inode Flags %age Date Time Size Filename": six fields, then the name.
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string inode, flags, pct, date, time, size;
        if (!(ls >> inode >> flags >> pct >> date >> time >> size) || pct.empty() || pct.back() != '%')
            continue;
        if (inode.find_first_not_of("0123456789") != std::string::npos || flags[0] != 'F')
            continue;
        std::string name;
        std::getline(ls >> std::ws, name);
        if (name != "<none>")
            out.push_back({std::stoull(inode), std::stoull(size), name});
    }
    return out;
}

// fls -r -d -p: deleted file entries with a name (orphan placeholders left out).
inline std::vector<PeerFile> flsDeleted(const std::string& image, uint64_t sectorOffset = 0)
{
    std::vector<PeerFile> out;
    const auto r = kx::test::run({"fls", "-r", "-d", "-p", "-o", std::to_string(sectorOffset), image});
    std::istringstream in(r.out);
    std::string line;
    // "-/r * 65-128-2:\tkeep/s.txt": unnamed data streams of deleted files.
    while (std::getline(in, line)) {
        const size_t tab = line.find(":\t");
        if (tab == std::string::npos || line.size() < 7 || line[1] != '/' || line[2] != 'r' || line.compare(3, 3, " * ") != 0)
            continue;
        const std::string addr = line.substr(6, tab - 6);
        const size_t dash = addr.find("-128-");
        const std::string path = line.substr(tab + 2);
        if (dash == std::string::npos || path.rfind("$OrphanFiles", 0) == 0 || path.find(':') != std::string::npos)
            continue;
        out.push_back({std::stoull(addr.substr(0, dash)), 0, path});
    }
    return out;
}

inline std::vector<uint8_t> icat(const std::string& image, uint64_t inode, uint64_t sectorOffset = 0)
{
    const auto r = kx::test::run({"icat", "-r", "-o", std::to_string(sectorOffset), image, std::to_string(inode)});
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// Reads a found file through the library as the copy-out does.
inline std::vector<uint8_t> readThrough(uint64_t number, uint64_t size, uint32_t block)
{
    Ntfs_RWfile_Set(1);
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(block);
    for (uint64_t off = 0; off < size; off += block) {
        const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(block, size - off));
        Ntfs_Get_Data(number, buf.data(), len);
        out.insert(out.end(), buf.begin(), buf.begin() + len);
    }
    return out;
}

}  // namespace orvelle_test
