#include "kx/fat_lost_folders.h"

#include <functional>
#include <set>
#include <sstream>

#include "kx/images.h"
#include "kx/test_support.h"

namespace kx::test {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// FAT32 FSInfo sector (sector 1): the cluster the next allocation starts looking at.
constexpr uint64_t kFsInfoNextFree = 512 + 0x1EC;
constexpr uint8_t kFirstDataCluster = 2;

// Runs the steps of one volume, keeping the first failure.
class Steps {
public:
    Steps(const std::string& dir, LostFolderVolume& v) : m_dir(dir), m_v(v) {}

    void tool(const char* t, const std::vector<std::string>& args)
    {
        const RunResult r = mtools(t, m_v.image, args);
        if (r.status != 0 && m_v.error.empty())
            m_v.error = std::string(t) + ": " + r.err;
    }
    // Copies a new file of `size` pattern bytes to `path`; gives its bytes.
    std::vector<uint8_t> put(const std::string& path, size_t size)
    {
        const std::vector<uint8_t> bytes = patternBytes(size, ++m_seed * 7919u);
        const std::string host = m_dir + "/host-" + std::to_string(m_seed);
        writeFile(host, bytes);
        tool("mcopy", {host, "::/" + path});
        return bytes;
    }
    // The next allocation looks from the first data cluster on, so it takes
    // the lowest free cluster (mtools honours the FSInfo hint).
    void allocateFromStart()
    {
        if (!patchFile(m_v.image, kFsInfoNextFree, {kFirstDataCluster, 0, 0, 0}) && m_v.error.empty())
            m_v.error = "FSInfo could not be patched";
    }

private:
    std::string m_dir;
    LostFolderVolume& m_v;
    uint32_t m_seed = 0;
};

void reusedEntry(Steps& s, LostFolderVolume& v)
{
    s.tool("mmd", {"::/A", "::/A/B"});
    s.put("A/F1.BIN", 5000);
    s.put("A/F2.BIN", 9000);
    for (int i = 1; i <= 3; ++i)
        s.put("A/B/G" + std::to_string(i) + ".BIN", size_t(i) * 3000);
    s.tool("mdeltree", {"::/A"});
    s.put("Z.TXT", 0);
    v.lostTops = 1;
}

void nested(Steps& s, LostFolderVolume& v)
{
    // The data of the files below stays whole in the space PAD.BIN left.
    s.put("PAD.BIN", 20000);
    s.tool("mmd", {"::/Trip Photos"});
    s.tool("mdel", {"::/PAD.BIN"});
    s.allocateFromStart();
    s.tool("mmd", {"::/Trip Photos/Day One", "::/Trip Photos/Day One/Evening Walk"});
    v.below.push_back({"top photo.jpg", s.put("Trip Photos/top photo.jpg", 7000)});
    v.below.push_back({"Day One/morning walk.jpg", s.put("Trip Photos/Day One/morning walk.jpg", 6100)});
    v.below.push_back({"Day One/Evening Walk/the sunset.jpg", s.put("Trip Photos/Day One/Evening Walk/the sunset.jpg", 2345)});
    s.tool("mdeltree", {"::/Trip Photos"});
    // The folder's long-name slot and short entry go to new entries too.
    for (const char* n : {"N1.TXT", "N2.TXT", "N3.TXT"})
        s.put(n, 0);
    v.lostTops = 1;
}

void firstClusterTaken(Steps& s, LostFolderVolume& v)
{
    s.tool("mmd", {"::/A"});
    s.put("A/ONE.TXT", 3000);
    s.tool("mmd", {"::/A/Keep Me"});
    v.below.push_back({"keep file.txt", s.put("A/Keep Me/keep file.txt", 4500)});
    s.tool("mdeltree", {"::/A"});
    s.put("Z.TXT", 0);
    s.allocateFromStart();
    s.put("LIVE.BIN", 2000);  // one cluster: A's first
    v.lostTops = 1;
}

void parentLive(Steps& s, LostFolderVolume& v)
{
    s.tool("mmd", {"::/Live Folder"});
    s.put("Live Folder/STAYS.TXT", 1000);
    s.tool("mmd", {"::/Live Folder/Old Stuff"});
    v.below.push_back({"old letter.txt", s.put("Live Folder/Old Stuff/old letter.txt", 8000)});
    v.below.push_back({"old notes.txt", s.put("Live Folder/Old Stuff/old notes.txt", 300)});
    s.tool("mdeltree", {"::/Live Folder/Old Stuff"});
    for (const char* n : {"Z1.TXT", "Z2.TXT"})
        s.put(std::string("Live Folder/") + n, 0);
    v.lostTops = 1;
}

struct Case {
    const char* name;
    uint64_t bytes;
    int sectorsPerCluster;
    std::function<void(Steps&, LostFolderVolume&)> build;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"reused-entry", 64 * kMiB, 1, reusedEntry},
        {"nested", 64 * kMiB, 1, nested},
        // 4 KiB clusters: FAT32 needs 65,525 clusters or more.
        {"first-cluster-taken", 260 * kMiB, 8, firstClusterTaken},
        {"parent-live", 260 * kMiB, 8, parentLive},
    };
    return table;
}

}  // namespace

const std::vector<std::string>& lostFolderCases()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const Case& c : cases())
            n.push_back(c.name);
        return n;
    }();
    return names;
}

LostFolderVolume makeLostFolderVolume(const std::string& dir, const std::string& name)
{
    LostFolderVolume v;
    if (!haveTool("mkfs.fat") || !haveTool("mcopy")) {
        v.skip = "mkfs.fat or mtools is not installed";
        return v;
    }
    for (const Case& c : cases()) {
        if (name != c.name)
            continue;
        v.image = dir + "/" + name + ".img";
        if (!mkfsFat(v.image, c.bytes, 32, {}, c.sectorsPerCluster)) {
            v.error = "mkfs.fat failed";
            return v;
        }
        Steps s(dir, v);
        c.build(s, v);
        return v;
    }
    v.error = "no case " + name;
    return v;
}

std::vector<PeerDeletedFile> peerDeletedFiles(const std::string& image)
{
    std::vector<PeerDeletedFile> files;
    std::set<std::string> seen;
    std::istringstream in(run({"fls", "-r", "-d", "-p", image}).out);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos || line.find("(realloc)") != std::string::npos)
            continue;
        const std::string type = line.substr(0, 3);
        if (type != "r/r" && type != "-/r")
            continue;
        std::string address = line.substr(0, colon);
        address = address.substr(address.rfind(' ') + 1);
        if (!seen.insert(address).second)
            continue;  // listed again (another name, or under two folders)
        const RunResult icat = run({"icat", "-r", image, address});
        if (icat.out.empty())
            continue;
        files.push_back({address, line.substr(colon + 2), std::vector<uint8_t>(icat.out.begin(), icat.out.end())});
    }
    return files;
}

}  // namespace kx::test
