#include "kx/lost_disks.h"

#include <algorithm>
#include <sstream>

#include "kx/images.h"
#include "kx/test_support.h"

namespace kx::test {
namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiBSectors = 2048;

std::string fsFile(const std::string& workDir, size_t index)
{
    return workDir + "/fs" + std::to_string(index) + ".img";
}

bool embedAll(const std::string& workDir, const std::string& disk, const std::vector<LostPart>& parts)
{
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string f = fsFile(workDir, i);
        if (!makeLostFs(parts[i].fs, f, parts[i].sectors * kSector) || !embed(disk, parts[i].startSector * kSector, f))
            return false;
    }
    return true;
}

std::string gptCode(LostFs fs)
{
    switch (fs) {
    case LostFs::Ext2:
    case LostFs::Ext3:
        return "8300";
    default:
        return "0700";
    }
}

}  // namespace

bool makeLostFs(LostFs fs, const std::string& path, uint64_t bytes)
{
    switch (fs) {
    case LostFs::Fat16:
        return mkfsFat(path, bytes, 16, "LOSTF16");
    case LostFs::Fat32:
        // One sector per cluster keeps a small volume above the FAT32 cluster minimum.
        return mkfsFat(path, bytes, 32, "LOSTF32", 1);
    case LostFs::Ntfs:
        return mkntfs(path, bytes, 4096, "LOSTNTFS");
    case LostFs::Ext2:
        return mke2fs(path, "ext2", bytes);
    case LostFs::Ext3:
        return mke2fs(path, "ext3", bytes);
    case LostFs::Exfat:
        return makeSparseFile(path, bytes) && run({"mkfs.exfat", path}).status == 0;
    }
    return false;
}

std::string lostMbrKind(LostFs fs)
{
    switch (fs) {
    case LostFs::Fat16:
        return "6";
    case LostFs::Fat32:
        return "c";
    case LostFs::Ntfs:
    case LostFs::Exfat:
        return "7";
    default:
        return "83";
    }
}

bool buildMbrDisk(const std::string& workDir, const std::string& disk, uint64_t diskBytes,
                  const std::vector<LostPart>& parts)
{
    if (!makeSparseFile(disk, diskBytes))
        return false;
    std::ostringstream script;
    script << "label: dos\n";
    uint64_t extStart = 0, extEnd = 0;
    for (const LostPart& p : parts) {
        if (!p.logical) {
            script << "start=" << p.startSector << ", size=" << p.sectors << ", type=" << lostMbrKind(p.fs) << "\n";
        } else {
            extStart = extStart ? std::min(extStart, p.startSector - kMiBSectors) : p.startSector - kMiBSectors;
            extEnd = std::max(extEnd, p.startSector + p.sectors);
        }
    }
    if (extStart) {
        script << "start=" << extStart << ", size=" << (extEnd - extStart) << ", type=5\n";
        for (const LostPart& p : parts)
            if (p.logical)
                script << "start=" << p.startSector << ", size=" << p.sectors << ", type=" << lostMbrKind(p.fs)
                       << "\n";
    }
    return sfdisk(disk, script.str()) && embedAll(workDir, disk, parts);
}

bool buildGptDisk(const std::string& workDir, const std::string& disk, uint64_t diskBytes,
                  const std::vector<LostPart>& parts)
{
    if (!makeSparseFile(disk, diskBytes))
        return false;
    std::vector<std::string> args = {"-o"};
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        args.push_back("-n");
        args.push_back(n + ":" + std::to_string(parts[i].startSector) + ":" +
                       std::to_string(parts[i].startSector + parts[i].sectors - 1));
        args.push_back("-t");
        args.push_back(n + ":" + gptCode(parts[i].fs));
    }
    return sgdisk(disk, args) && embedAll(workDir, disk, parts);
}

bool copySparse(const std::string& from, const std::string& to)
{
    return run({"cp", "--sparse=always", from, to}).status == 0;
}

}  // namespace kx::test
