#include "kx/fat_lost_folders.h"

#include <functional>
#include <set>
#include <sstream>

#include "kx/fat_fixture.h"
#include "kx/images.h"
#include "kx/test_support.h"

namespace kx::test {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// FAT32 FSInfo sector (sector 1): the cluster the next allocation starts looking at.
constexpr uint64_t kFsInfoNextFree = 512 + 0x1EC;
constexpr uint8_t kFirstDataCluster = 2;
constexpr size_t kMaxChain = 4096;
// The lowest end mark of each FAT width (type code 1, 2, 3).
constexpr uint32_t kEndMarks[] = {0x0FF8, 0xFFF8, 0x0FFFFFF8};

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
    void allocateFromStart() { hint(kFirstDataCluster); }
    // The next allocation takes the first free cluster from this one on
    // (mtools looks on from the cluster after the hint).
    void allocateFrom(uint32_t cluster) { hint(cluster - 1); }
    void hint(uint32_t cluster)
    {
        const std::vector<uint8_t> le = {uint8_t(cluster), uint8_t(cluster >> 8), uint8_t(cluster >> 16),
                                         uint8_t(cluster >> 24)};
        if (!patchFile(m_v.image, kFsInfoNextFree, le) && m_v.error.empty())
            m_v.error = "FSInfo could not be patched";
    }
    void fail(const std::string& why)
    {
        if (m_v.error.empty())
            m_v.error = why;
    }
    // The clusters of a live folder of the root, by its 11-byte short name.
    std::vector<uint32_t> folderChain(const std::string& name11)
    {
        std::vector<uint32_t> chain;
        const auto at = findShortEntry(m_v.image, name11);
        if (!at) {
            fail("no entry " + name11);
            return chain;
        }
        const auto layout = readFatLayout(m_v.image);
        if (!layout || layout->type < 1 || layout->type > 3) {
            fail("no FAT layout");
            return chain;
        }
        const uint32_t end = kEndMarks[layout->type - 1];
        for (uint32_t c = entryCluster(m_v.image, *at); c >= kFirstDataCluster && chain.size() < kMaxChain;) {
            chain.push_back(c);
            const auto next = readFatEntry(m_v.image, c);
            if (!next || *next < kFirstDataCluster || *next >= end)
                break;
            c = *next;
        }
        return chain;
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

// Each file of a 60-file folder is written in turn with a file of another
// folder, so the folder's later clusters lie between the other folder's: the
// walk reads the first, each later one is a lost folder of its own.
void grownAmongFiles(Steps& s, LostFolderVolume& v)
{
    s.tool("mmd", {"::/Grown", "::/Other"});
    for (int i = 1; i <= 60; ++i) {
        s.put("Grown/file number " + std::to_string(i) + ".dat", size_t(i) * 37 + 100);
        s.put("Other/other " + std::to_string(i) + ".bin", 700);
    }
    const size_t clusters = s.folderChain("GROWN      ").size();
    if (clusters < 2)
        s.fail("the folder did not grow");
    s.tool("mdeltree", {"::/Grown"});
    v.peerFiles = 60;
    v.lostTops = int(clusters) - 1;
}

// Forty files of 8.3 names (one slot each): 14 in the folder's first cluster,
// 16 in its second, 10 in its third. Once the tree is deleted, a live file
// takes the second cluster (the allocation hint points there).
void secondClusterTaken(Steps& s, LostFolderVolume& v)
{
    s.tool("mmd", {"::/KEEP", "::/D"});
    for (int i = 1; i <= 40; ++i) {
        const std::string n = (i < 10 ? "F0" : "F") + std::to_string(i) + ".BIN";
        s.put("D/" + n, size_t(i) * 13 + 300);
    }
    const std::vector<uint32_t> chain = s.folderChain("D          ");
    if (chain.size() != 3) {
        s.fail("the folder has " + std::to_string(chain.size()) + " clusters, not 3");
        return;
    }
    s.tool("mdeltree", {"::/D"});
    s.allocateFrom(chain[1]);
    s.put("KEEP/LIVE.BIN", 400);
    const auto taken = readFatEntry(v.image, chain[1]);
    if (!taken || *taken == 0)
        s.fail("the live file did not take the folder's second cluster");
    v.peerFiles = 24;
    v.lostTops = 1;
}

// A folder of one cluster: two long-named files, then four of 8.3 names.
// Deleted; then a later file's first 200 bytes land on its first cluster
// (written as a writer that leaves the rest of a cluster as it was would
// write them; mtools clears the rest) and that file is deleted too. They
// cover "." and "..", the first file and the second's short entry.
void dotEntriesOverwritten(Steps& s, LostFolderVolume& v)
{
    s.tool("mmd", {"::/KEEP", "::/D"});
    s.put("D/a long first name.txt", 1500);
    s.put("D/b file.txt", 900);
    for (int i = 1; i <= 4; ++i)
        s.put("D/F" + std::to_string(i) + ".BIN", size_t(i) * 300 + 100);
    const std::vector<uint32_t> chain = s.folderChain("D          ");
    const auto layout = readFatLayout(v.image);
    if (chain.size() != 1 || !layout) {
        s.fail("the folder is not one cluster");
        return;
    }
    s.tool("mdeltree", {"::/D"});
    const uint64_t clusterBytes = uint64_t{layout->bytesPerSector} * layout->sectorsPerCluster;
    const uint64_t first = layout->dataStart + (chain[0] - kFirstDataCluster) * clusterBytes;
    if (!patchFile(v.image, first, patternBytes(200, 4242)))
        s.fail("the later file's bytes could not be written");
    v.peerFiles = 4;
    v.lostTops = 0;  // walked from its deleted entry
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

// The folder-part cases: FAT width 12 stands for a 1.44 MB floppy.
struct PartCase {
    const char* name;
    int bits;
    uint64_t bytes;
    int sectorsPerCluster;
    std::function<void(Steps&, LostFolderVolume&)> build;
};

constexpr uint64_t kFloppyBytes = 1474560;

const std::vector<PartCase>& partCases()
{
    static const std::vector<PartCase> table = {
        {"grown-among-files", 12, kFloppyBytes, 1, grownAmongFiles},
        {"second-cluster-taken", 32, 64 * kMiB, 1, secondClusterTaken},
        {"dot-entries-overwritten", 12, kFloppyBytes, 1, dotEntriesOverwritten},
    };
    return table;
}

template <typename Table>
std::vector<std::string> namesOf(const Table& table)
{
    std::vector<std::string> n;
    for (const auto& c : table)
        n.push_back(c.name);
    return n;
}

}  // namespace

const std::vector<std::string>& lostFolderCases()
{
    static const std::vector<std::string> names = namesOf(cases());
    return names;
}

const std::vector<std::string>& folderPartCases()
{
    static const std::vector<std::string> names = namesOf(partCases());
    return names;
}

LostFolderVolume makeLostFolderVolume(const std::string& dir, const std::string& name)
{
    LostFolderVolume v;
    if (!haveTool("mkfs.fat") || !haveTool("mcopy")) {
        v.skip = "mkfs.fat or mtools is not installed";
        return v;
    }
    for (const PartCase& c : partCases()) {
        if (name != c.name)
            continue;
        v.image = dir + "/" + name + ".img";
        if (!mkfsFat(v.image, c.bytes, c.bits, {}, c.sectorsPerCluster)) {
            v.error = "mkfs.fat failed";
            return v;
        }
        Steps s(dir, v);
        c.build(s, v);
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

LostFolderVolume makeStaleFolderCopyVolume(const std::string& dir, StaleCopy kind)
{
    LostFolderVolume v;
    if (!haveTool("mkfs.fat") || !haveTool("mcopy")) {
        v.skip = "mkfs.fat or mtools is not installed";
        return v;
    }
    v.image = dir + "/stale-copy.img";
    if (!mkfsFat(v.image, 64 * kMiB, 32, {}, 1)) {
        v.error = "mkfs.fat failed";
        return v;
    }
    Steps s(dir, v);
    s.tool("mmd", {"::/F"});
    if (kind == StaleCopy::FileDeletedSince) {
        s.put("F/A.TXT", 700);
        s.put("F/B.TXT", 900);
        // A deleted short entry keeps no first character: the sweep lists it as U+00E5.
        v.found.push_back({"F/\xC3\xA5.TXT", s.put("F/C.TXT", 1300)});
    } else {
        s.put("F/LIVE.BIN", 3000);
    }
    if (kind == StaleCopy::HoldsADeletedFile) {
        v.found.push_back({"Lost0/\xC3\xA5.TXT", s.put("F/C.TXT", 1300)});
        s.tool("mdel", {"::/F/C.TXT"});
    }
    const std::vector<uint32_t> chain = s.folderChain("F          ");
    const auto layout = readFatLayout(v.image);
    if (chain.size() != 1 || !layout) {
        s.fail("the folder is not one cluster");
        return v;
    }
    // The move: a free cluster well past the file's data takes the copy.
    constexpr uint32_t kMoveAhead = 64;
    const uint32_t from = chain[0], to = from + kMoveAhead;
    const uint64_t clusterBytes = uint64_t{layout->bytesPerSector} * layout->sectorsPerCluster;
    const auto offsetOf = [&](uint32_t c) { return layout->dataStart + (c - kFirstDataCluster) * clusterBytes; };
    std::vector<uint8_t> bytes = readFile(v.image);
    if (readFatEntry(v.image, to) != std::optional<uint32_t>(0) || bytes.size() < offsetOf(to) + clusterBytes) {
        s.fail("the cluster to move the folder to is not free");
        return v;
    }
    std::vector<uint8_t> copy(bytes.begin() + long(offsetOf(from)), bytes.begin() + long(offsetOf(from) + clusterBytes));
    const auto entry = findShortEntry(v.image, "F          ");
    constexpr uint32_t kEndOfChain = 0x0FFFFFFF;
    constexpr size_t kDotClusterHigh = 20, kDotClusterLow = 26;
    copy[kDotClusterHigh] = uint8_t(to >> 16);
    copy[kDotClusterHigh + 1] = uint8_t(to >> 24);
    copy[kDotClusterLow] = uint8_t(to);
    copy[kDotClusterLow + 1] = uint8_t(to >> 8);
    if (kind == StaleCopy::HoldsADeletedFile) {
        // The move keeps the live entries only: C.TXT's, the last, is not copied.
        constexpr size_t kCSlot = 3, kEntryBytes = 32;
        constexpr uint8_t kDeletedMark = 0xE5;
        if (copy[kCSlot * kEntryBytes] != kDeletedMark || copy[(kCSlot + 1) * kEntryBytes] != 0)
            s.fail("C.TXT's deleted entry is not the folder's last");
        std::fill_n(copy.begin() + long(kCSlot * kEntryBytes), kEntryBytes, uint8_t(0));
    }
    if (!entry || !patchFile(v.image, offsetOf(to), copy) || !patchEntryCluster(v.image, *entry, to)
        || !patchFatEntry(v.image, to, kEndOfChain) || !patchFatEntry(v.image, from, 0))
        s.fail("the folder could not be moved");
    if (kind == StaleCopy::FileDeletedSince)
        s.tool("mdel", {"::/F/C.TXT"});
    return v;
}

namespace {

// One 32-byte folder entry: an 11-byte name, attributes, a write time and
// date that exist, the start cluster's two halves and the size.
void putEntry(std::vector<uint8_t>& img, uint64_t at, const std::string& name11, uint8_t attr, uint32_t cluster,
              uint32_t size)
{
    constexpr uint16_t kNoon = 12 << 11, kFirstOfJune2020 = (40 << 9) | (6 << 5) | 1;
    std::copy(name11.begin(), name11.end(), img.begin() + long(at));
    img[at + 11] = attr;
    const auto le16 = [&](size_t off, uint16_t v) {
        img[at + off] = uint8_t(v);
        img[at + off + 1] = uint8_t(v >> 8);
    };
    le16(20, uint16_t(cluster >> 16));
    le16(22, kNoon);
    le16(24, kFirstOfJune2020);
    le16(26, uint16_t(cluster));
    le16(28, uint16_t(size));
    le16(30, uint16_t(size >> 16));
}

std::string numbered(char lead, size_t n)
{
    std::string digits = std::to_string(n);
    return std::string(1, lead) + std::string(7 - digits.size(), '0') + digits;
}

}  // namespace

LostFolderVolume makeLostFolderFlood(const std::string& dir, size_t count, bool chained, bool withData)
{
    LostFolderVolume v;
    if (!haveTool("mkfs.fat")) {
        v.skip = "mkfs.fat is not installed";
        return v;
    }
    v.image = dir + "/flood.img";
    if (!mkfsFat(v.image, 40 * kMiB, 32, {}, 1)) {
        v.error = "mkfs.fat failed";
        return v;
    }
    const auto layout = readFatLayout(v.image);
    std::vector<uint8_t> img = readFile(v.image);
    constexpr uint32_t kBase = 16;  // past the root and the volume's first clusters
    constexpr uint8_t kDeleted = 0xE5, kFolder = 0x10, kArchive = 0x20;
    constexpr size_t kEntry = 32, kFileBytes = 100;
    const uint32_t step = withData ? 2 : 1;
    const uint64_t clusterBytes = layout ? uint64_t{layout->bytesPerSector} * layout->sectorsPerCluster : 0;
    if (!layout || layout->dataStart + (kBase + count * step) * clusterBytes > img.size()) {
        v.error = "the folders do not fit the volume";
        return v;
    }
    const auto offsetOf = [&](uint64_t c) { return layout->dataStart + (c - kFirstDataCluster) * clusterBytes; };
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = uint32_t(kBase + i * step);
        const uint64_t at = offsetOf(c);
        putEntry(img, at, ".          ", kFolder, c, 0);
        putEntry(img, at + kEntry, "..         ", kFolder, chained && i > 0 ? c - step : 0, 0);
        const std::string file = numbered(char(kDeleted), i) + "BIN";
        putEntry(img, at + 2 * kEntry, file, kArchive, withData ? c + 1 : 0, withData ? uint32_t(kFileBytes) : 0);
        if (chained && i + 1 < count)
            putEntry(img, at + 3 * kEntry, numbered(char(kDeleted), i + 1) + "   ", kFolder, c + step, 0);
        if (withData)
            std::fill_n(img.begin() + long(offsetOf(c + 1)), kFileBytes, uint8_t(i));
    }
    if (!writeFile(v.image, img))
        v.error = "the volume could not be written";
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
