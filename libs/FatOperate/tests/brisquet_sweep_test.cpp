// Sweep, listing and reads over volumes made by mkfs.fat and filled and
// partly deleted with mtools, compared with the peer tools.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "brisquet_util.h"
#include "kx/fat_lost_folders.h"

using namespace brisquet_test;
using kx::test::mtools;

namespace {

struct Volume {
    int bits;
    uint64_t bytes;
    int sectorsPerCluster;
};

// Fills an image with live, deleted and reused entries. Gives false on a tool failure.
bool populate(const kx::test::TempDir& dir, const std::string& img)
{
    const std::string a = dir.file("a.bin"), b = dir.file("b.bin"), c = dir.file("c.bin");
    kx::test::writeFile(a, kx::test::patternBytes(5000, 1));
    kx::test::writeFile(b, kx::test::patternBytes(3000, 2));
    kx::test::writeFile(c, kx::test::patternBytes(9000, 3));
    const std::vector<std::vector<std::string>> steps = {
        // A first folder takes cluster 2, which a listing request reads as the root.
        {"mmd", "::/first"}, {"mmd", "::/docs"}, {"mmd", "::/docs/deep"}, {"mmd", "::/gone"}, {"mmd", "::/gone/inner"},
        {"mcopy", a, "::/docs/A long name report.bin"}, {"mcopy", b, "::/docs/SHORT.TXT"},
        {"mcopy", c, "::/docs/deep/\xC3\x9Cn\xC3\xAF c\xC3\xB6" "d\xC3\xA9 na\xC3\xAFve.bin"},
        {"mcopy", a, "::/gone/KEEP.BIN"}, {"mcopy", b, "::/gone/inner/inner file.dat"},
        {"mcopy", b, "::/live.txt"}, {"mcopy", c, "::/reuse1.bin"}, {"mcopy", a, "::/docs/kept file.bin"},
        {"mdel", "::/docs/A long name report.bin"}, {"mdel", "::/docs/SHORT.TXT"},
        {"mdel", "::/docs/deep/\xC3\x9Cn\xC3\xAF c\xC3\xB6" "d\xC3\xA9 na\xC3\xAFve.bin"},
        {"mdeltree", "::/gone"}, {"mdel", "::/reuse1.bin"}, {"mcopy", a, "::/NEWFILE.BIN"},
    };
    for (const auto& s : steps) {
        const auto r = mtools(s[0], img, std::vector<std::string>(s.begin() + 1, s.end()));
        if (r.status != 0) {
            ADD_FAILURE() << s[0] << " " << s.back() << ": " << r.err;
            return false;
        }
    }
    return true;
}

std::vector<std::string> split(const std::string& p)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t slash = p.find('/', start);
        out.push_back(p.substr(start, slash - start));
        if (slash == std::string::npos)
            return out;
        start = slash + 1;
    }
}

bool samePath(const std::string& ours, const std::string& peer)
{
    const auto a = split(ours), b = split(peer);
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameName(a[i], b[i]))
            return false;
    return true;
}

// A file the peer lists under $OrphanFiles (its folder's own entry is gone) is
// ours below a lost folder at the top: the path below those two must agree.
bool samePlace(const std::string& ours, const std::string& peer)
{
    const std::string orphans = "$OrphanFiles/";
    if (peer.rfind(orphans, 0) != 0)
        return samePath(ours, peer);
    if (ours.rfind("Lost", 0) != 0)
        return false;
    const auto a = split(ours), b = split(peer.substr(orphans.size()));
    if (a.size() <= b.size())
        return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (!sameName(a[a.size() - b.size() + i], b[i]))
            return false;
    return true;
}

// True when every cluster a contiguous read of the file touches is free now.
bool clustersFree(const std::string& img, uint32_t start, uint32_t size, uint32_t clusterBytes)
{
    const uint32_t n = (size + clusterBytes - 1) / clusterBytes;
    for (uint32_t i = 0; i < n; ++i) {
        const auto e = kx::test::readFatEntry(img, start + i);
        if (!e || *e != 0)
            return false;
    }
    return start >= 2;
}

class BrisquetSweep : public ::testing::TestWithParam<Volume> {};

TEST_P(BrisquetSweep, MatchesPeerToolsOnMadeVolume)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    KX_REQUIRE_TOOL("fls");
    const Volume v = GetParam();
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, v.bytes, v.bits, "", v.sectorsPerCluster));
    ASSERT_TRUE(populate(dir, img));
    kx::test::FatVolume vol(img);
    ASSERT_TRUE(vol.ok());
    ASSERT_EQ(vol.part()->type, v.bits == 12 ? 1 : v.bits == 16 ? 2 : 3);
    ASSERT_EQ(fat_init(vol.part()), 1);
    Collected seen;
    AddFoundFileCallBack(collectCallback, &seen);
    int files = -1, folders = -1;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    RemoveFoundFileCallback(&seen);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(get_ExportsData(), 100);
    EXPECT_EQ(files, static_cast<int>(seen.records.size()));

    const auto ours = flatten(list);
    std::vector<Find> ourFiles;
    for (const auto& f : ours)
        if (!f.isDir)
            ourFiles.push_back(f);
    EXPECT_EQ(ourFiles.size(), seen.records.size());
    const auto peer = flsDeleted(img, true);
    std::vector<PeerEntry> peerFiles;
    for (const auto& p : peer)
        if (!p.isDir)
            peerFiles.push_back(p);
    ASSERT_EQ(ourFiles.size(), peerFiles.size());
    const uint32_t block = vol.part()->probe[13] * (vol.part()->probe[11] | vol.part()->probe[12] << 8);
    size_t compared = 0;
    for (const auto& p : peerFiles) {
        const auto it = std::find_if(ourFiles.begin(), ourFiles.end(), [&](const Find& f) { return samePlace(f.path, p.path); });
        ASSERT_NE(it, ourFiles.end()) << "missing " << p.path;
        EXPECT_EQ(it->size, p.size) << p.path;
        EXPECT_EQ(it->start, istatCluster(img, p.inode)) << p.path;
        if (!clustersFree(img, it->start, it->size, block))
            continue;  // reused since: the peer skips taken clusters, we read on as the file was laid down
        const auto icat = kx::test::run({"icat", img, std::to_string(p.inode)});
        const auto bytes = readAll(const_cast<tagStFatInfo*>(it->rec), block);
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == icat.out) << p.path << " differs from icat";
        ++compared;
    }
    EXPECT_GE(compared, 3u);
    // A live folder that held only live files is pruned; one with a deleted file is kept and marked.
    EXPECT_TRUE(std::none_of(ours.begin(), ours.end(), [](const Find& f) { return sameName(f.path, "NEWFILE.BIN"); }));
    EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [](const Find& f) { return sameName(f.path, "docs") && f.isDir; }));
    EXPECT_EQ(list->found, 1);
    fat_exit();
}

TEST_P(BrisquetSweep, ListingMatchesMdirAndLiveBytesMatchMcopy)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    const Volume v = GetParam();
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, v.bytes, v.bits, "", v.sectorsPerCluster));
    ASSERT_TRUE(populate(dir, img));
    // A fragmented live file: it fills the hole left by a deleted one, then continues past it.
    kx::test::writeFile(dir.file("big.bin"), kx::test::patternBytes(40000, 9));
    ASSERT_EQ(mtools("mdel", img, {"::/live.txt"}).status, 0);
    ASSERT_EQ(mtools("mcopy", img, {dir.file("big.bin"), "::/Fragmented big file.bin"}).status, 0);
    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    tagStLinkNode request{};
    request.start_cluster = 2;
    tagStLinkNode* root = fat_show(&request);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->first, 1);
    std::set<std::string> ours;
    for (tagStFatInfo** e = root->entries; *e; ++e)
        ours.insert(nameOf(*e));
    const auto mdir = mtools("mdir", img, {"-b", "::/"});
    std::set<std::string> peer;
    std::istringstream in(mdir.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("::/", 0) != 0)
            continue;
        line = line.substr(3);
        if (!line.empty() && line.back() == '/')
            line.pop_back();
        peer.insert(line);
    }
    ASSERT_EQ(ours.size(), peer.size());
    for (const auto& p : peer)
        EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [&](const std::string& o) { return sameName(o, p); })) << p;
    const uint32_t block = vol.part()->probe[13] * (vol.part()->probe[11] | vol.part()->probe[12] << 8);
    for (tagStFatInfo** e = root->entries; *e; ++e) {
        if ((*e)->is_dir)
            continue;
        const std::string out = dir.file("copy-" + std::to_string((*e)->start_cluster));
        ASSERT_EQ(mtools("mcopy", img, {"-n", "::/" + nameOf(*e), out}).status, 0) << nameOf(*e);
        const auto want = kx::test::readFile(out);
        EXPECT_TRUE(readAll(*e, block) == want) << nameOf(*e) << " differs from mcopy";
    }
    // A folder listing skips "." and ".." and shows no deleted entries.
    tagStFatInfo* docs = nullptr;
    for (tagStFatInfo** e = root->entries; *e; ++e)
        if (sameName(nameOf(*e), "docs"))
            docs = *e;
    ASSERT_NE(docs, nullptr);
    request.start_cluster = docs->start_cluster;
    tagStLinkNode* sub = fat_show(&request);
    ASSERT_NE(sub, nullptr);
    std::vector<std::string> names;
    for (tagStFatInfo** e = sub->entries; *e; ++e)
        names.push_back(nameOf(*e));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(sameName(names[0], "deep"));
    EXPECT_TRUE(sameName(names[1], "kept file.bin"));
    EXPECT_EQ(sub->prev, root) << "a folder listing follows the previous listing";
    fat_exit();
}

INSTANTIATE_TEST_SUITE_P(Widths, BrisquetSweep,
                         ::testing::Values(Volume{12, 1474560, 0}, Volume{16, 16u << 20, 0}, Volume{32, 40u << 20, 1}),
                         [](const auto& info) { return "Fat" + std::to_string(info.param.bits); });

TEST(BrisquetSweepEdges, StopRequestReturnsListBuiltSoFar)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 16u << 20, 16));
    ASSERT_TRUE(populate(dir, img));
    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    struct Stopper {
        int seen = 0;
    } stopper;
    auto cb = [](void*, int, void* ctx) {
        if (++static_cast<Stopper*>(ctx)->seen == 1)
            set_ExportsData(false);
    };
    AddFoundFileCallBack(cb, &stopper);
    int files = 0, folders = 0;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    RemoveFoundFileCallback(&stopper);
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(get_ExportsData(), EXPORTS_STOP_REQUEST) << "a pending stop is never overwritten";
    fat_exit();
    ExportsData_Reset();
    set_ExportsData(true);
}

// Forty deleted files in the root: each found file sees the word no lower than
// the last, never past the share of root entries walked, and never 100 before the end.
TEST(BrisquetSweepEdges, ProgressFollowsTheRootEntriesOnePointAtATime)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 16u << 20, 16));
    constexpr int kFiles = 40;
    std::vector<std::string> copy, gone;
    for (int i = 0; i < kFiles; ++i) {
        const std::string f = dir.file("F" + std::to_string(i) + ".BIN");
        kx::test::writeFile(f, kx::test::patternBytes(600, i));
        copy.push_back(f);
        gone.push_back("::/F" + std::to_string(i) + ".BIN");
    }
    copy.push_back("::/");
    ASSERT_EQ(mtools("mcopy", img, copy).status, 0);
    ASSERT_EQ(mtools("mdel", img, gone).status, 0);
    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    std::vector<int> words;
    auto cb = [](void*, int, void* ctx) { static_cast<std::vector<int>*>(ctx)->push_back(get_ExportsData()); };
    AddFoundFileCallBack(cb, &words);
    int files = 0, folders = 0;
    fat_searchfile(1, &files, &folders);
    RemoveFoundFileCallback(&words);
    ASSERT_EQ(files, kFiles);
    ASSERT_EQ(words.size(), size_t{kFiles});
    for (size_t i = 0; i < words.size(); ++i) {
        // The i-th file is root entry i; the word moves after an entry, at most one point each.
        EXPECT_LE(words[i], static_cast<int>(i)) << i;
        EXPECT_LE(words[i], 99) << i;
        if (i > 0) {
            EXPECT_GE(words[i], words[i - 1]) << i;
        }
    }
    EXPECT_GT(words.back(), 0);
    EXPECT_EQ(get_ExportsData(), 100);
    fat_exit();
}

TEST(BrisquetSweepEdges, RefusesWhatIsNotAFatVolume)
{
    EXPECT_EQ(fat_init(nullptr), 0);
    EXPECT_EQ(fat_searchfile(1, nullptr, nullptr), nullptr);
    std::vector<uint8_t> zeros(1 << 20, 0);
    kx::test::MemDevice disk(zeros);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, zeros.size(), FS_FAT16);
    EXPECT_EQ(fat_init(part), 0) << "no probe block";
    part->probe = MALLOC(1024);
    EXPECT_EQ(fat_init(part), 0) << "zero geometry";
    part->type = FS_NTFS;
    EXPECT_EQ(fat_init(part), 0);
    EXPECT_EQ(fat_searchfile(1, nullptr, nullptr), nullptr);
    kx::test::freePartition(part);
    fat_exit();
}

TEST(BrisquetSweepEdges, FlagWithoutBitZeroSweepsNothing)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 1474560, 12));
    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    EXPECT_EQ(fat_searchfile(2, nullptr, nullptr), nullptr);
    fat_exit();
}

}  // namespace

namespace {

struct DeletedFolderCase {
    int bits;
    uint64_t bytes;
    int files;
    int fileBytes;  // 0: empty files, so the folder's clusters lie back to back
};

class BrisquetDeletedFolder : public ::testing::TestWithParam<DeletedFolderCase> {};

// A deleted folder larger than one cluster (4 KiB clusters): its later parts
// are found among the free clusters after its first, so every file the peer
// lists (under the folder or as an orphan) is found here under its folder,
// with its long name.
TEST_P(BrisquetDeletedFolder, EveryFileOfAMultiClusterFolderIsFound)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    KX_REQUIRE_TOOL("fls");
    const DeletedFolderCase c = GetParam();
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, c.bytes, c.bits, "", 8));
    const std::string tree = dir.file("big");
    ASSERT_EQ(kx::test::run({"mkdir", tree}).status, 0);
    std::set<std::string> names;
    for (int i = 0; i < c.files; ++i) {
        const std::string name = "file number " + std::to_string(i) + ".dat";
        kx::test::writeFile(tree + "/" + name, kx::test::patternBytes(c.fileBytes ? c.fileBytes + i % 900 : 0, i));
        names.insert(name);
    }
    ASSERT_EQ(mtools("mcopy", img, {"-s", tree, "::/"}).status, 0);
    ASSERT_EQ(mtools("mcopy", img, {dir.file("big/file number 0.dat"), "::/after.bin"}).status, 0);
    ASSERT_EQ(mtools("mdeltree", img, {"::/big"}).status, 0);
    // The peer's count of deleted files, orphans included.
    const auto fls = kx::test::run({"fls", "-r", "-d", img});
    const auto peerFiles = static_cast<size_t>(std::count(fls.out.begin(), fls.out.end(), '\n')) - 1;
    ASSERT_EQ(peerFiles, static_cast<size_t>(c.files));

    kx::test::FatVolume vol(img);
    ASSERT_TRUE(vol.ok());
    ASSERT_EQ(fat_init(vol.part()), 1);
    int files = -1, folders = -1;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    ASSERT_NE(list, nullptr);
    std::set<std::string> found;
    for (const auto& f : flatten(list))
        if (!f.isDir && f.path.find('/') != std::string::npos)
            found.insert(lastComponent(f.path));
    EXPECT_EQ(found.size(), names.size());
    for (const auto& n : names)
        EXPECT_TRUE(found.count(n)) << "missing " << n;
    EXPECT_EQ(files, c.files);
    fat_exit();
}

INSTANTIATE_TEST_SUITE_P(Layouts, BrisquetDeletedFolder,
                         ::testing::Values(DeletedFolderCase{16, 64u << 20, 100, 200},
                                           DeletedFolderCase{32, 300u << 20, 600, 200},
                                           DeletedFolderCase{16, 64u << 20, 300, 0}),
                         [](const auto& info) {
                             return "Fat" + std::to_string(info.param.bits) + "_" + std::to_string(info.param.files) +
                                    (info.param.fileBytes ? "Files" : "EmptyFiles");
                         });

}  // namespace

namespace {

const Apple_System_Table* g_plainOps = nullptr;
uint64_t g_deviceReads = 0;
uint64_t g_deviceBytes = 0;

int32_t countedRead(Physics_Device_Struct* dev, void* dst, uint32_t len, uint64_t off)
{
    ++g_deviceReads;
    g_deviceBytes += len;
    return g_plainOps->read(dev, dst, len, off);
}

}  // namespace

// Thousands of folders, each holding one deleted file: the sweep's device
// reads stay about one per folder, so the walk never goes back over
// the folders already seen.
TEST(BrisquetSweepEdges, ReadsGrowLinearlyWithTheFolders)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    constexpr int kFolders = 2500;
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 64u << 20, 32, {}, 1));
    const std::string top = dir.file("top");
    std::vector<std::string> doomed;
    for (int i = 1; i <= kFolders; ++i) {
        const std::string d = top + "/d" + std::to_string(i);
        ASSERT_TRUE(std::filesystem::create_directories(d));
        kx::test::writeFile(d + "/f.dat", kx::test::patternBytes(100, static_cast<uint32_t>(i)));
        doomed.push_back("::/top/d" + std::to_string(i) + "/f.dat");
    }
    ASSERT_EQ(mtools("mcopy", img, {"-s", top, "::/"}).status, 0);
    ASSERT_EQ(mtools("mdel", img, doomed).status, 0);
    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    Physics_Device_Struct* dev = vol.part()->device;
    g_plainOps = dev->ops;
    const Apple_System_Table counting = {g_plainOps->write, countedRead, g_plainOps->clean, nullptr};
    dev->ops = &counting;
    g_deviceReads = 0;
    int files = 0, folders = 0;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    dev->ops = g_plainOps;
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(files, kFolders);
    size_t deep = 0;
    for (const Find& f : flatten(list))
        deep += !f.isDir && f.path.rfind("TOP/D", 0) == 0 ? 1 : 0;
    EXPECT_EQ(deep, static_cast<size_t>(kFolders)) << "each find keeps its folder's path";
    EXPECT_LE(g_deviceReads, 2u * kFolders + 64) << "device reads of the sweep";
    fat_exit();
    ExportsData_Reset();
    set_ExportsData(true);
}

// The look for folder entries no walk reached reads each free cluster once,
// whole (the entries may lie anywhere in it), in a few large reads: on a
// volume that is mostly free space the sweep reads about the volume once,
// never more than its size and an eighth, in fewer reads than one per
// hundred clusters.
TEST(BrisquetSweepEdges, LostFolderLookReadsEachFreeClusterOnce)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    kx::test::TempDir dir;
    const kx::test::LostFolderVolume v = kx::test::makeLostFolderVolume(dir.path(), "parent-live");
    ASSERT_TRUE(v.error.empty()) << v.error;
    kx::test::FatVolume vol(v.image);
    ASSERT_EQ(fat_init(vol.part()), 1);
    const uint64_t volumeBytes = vol.part()->size;
    const uint64_t clusterBytes = uint64_t{vol.part()->probe[13]} * (vol.part()->probe[11] | vol.part()->probe[12] << 8);
    Physics_Device_Struct* dev = vol.part()->device;
    g_plainOps = dev->ops;
    const Apple_System_Table counting = {g_plainOps->write, countedRead, g_plainOps->clean, nullptr};
    dev->ops = &counting;
    g_deviceBytes = 0;
    g_deviceReads = 0;
    int files = 0, folders = 0;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    dev->ops = g_plainOps;
    ASSERT_NE(list, nullptr);
    size_t lost = 0;
    for (const Find& f : flatten(list))
        lost += !f.isDir && f.path.rfind("Lost0/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(lost, v.below.size()) << "the lost folder's files";
    EXPECT_LE(g_deviceBytes, volumeBytes + volumeBytes / 8) << "bytes read by the sweep";
    EXPECT_LE(g_deviceReads, volumeBytes / clusterBytes / 100) << "device reads of the sweep";
    fat_exit();
    ExportsData_Reset();
    set_ExportsData(true);
}

namespace {

struct Placing {
    unsigned long long placed = 0;
    unsigned long long steps = 0;
};

void placingDiagnostic(int, const char* source, const char* message, void* context)
{
    unsigned long long placed = 0, steps = 0;
    const char* at = std::strstr(message, "hold folder entries");
    if (std::string(source) == "Brisquet" && at
        && std::sscanf(std::strstr(message, "passed over, "), "passed over, %llu placed as lost folders in %llu steps",
                       &placed, &steps) == 2)
        *static_cast<Placing*>(context) = Placing{placed, steps};
}

struct FloodCase {
    const char* name;
    bool chained;  // each folder's ".." names the one before, which holds its deleted entry
};

}  // namespace

// Thousands of lost folders, side by side or each below the one before: every
// file is found, the walk below a folder goes no deeper than the walk's bound
// (the folders past it are placed at the top, each folder record followed by
// its own node as the window's tree takes them), and the reads and the
// placing's steps grow with the folders, not with their square.
TEST(BrisquetSweepEdges, ThousandsOfLostFoldersArePlacedInStepsThatGrowWithThem)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    constexpr size_t kFolders = 3000;
    constexpr size_t kMaxDepth = 512;
    const FloodCase cases[] = {{"side by side", false}, {"each below the one before", true}};
    for (const FloodCase& c : cases) {
        kx::test::TempDir dir;
        const kx::test::LostFolderVolume v = kx::test::makeLostFolderFlood(dir.path(), kFolders, c.chained, true);
        ASSERT_TRUE(v.error.empty()) << c.name << ": " << v.error;
        kx::test::FatVolume vol(v.image);
        ASSERT_EQ(fat_init(vol.part()), 1) << c.name;
        Physics_Device_Struct* dev = vol.part()->device;
        g_plainOps = dev->ops;
        const Apple_System_Table counting = {g_plainOps->write, countedRead, g_plainOps->clean, nullptr};
        dev->ops = &counting;
        g_deviceReads = 0;
        Placing placing;
        SetDiagnosticCallBack(placingDiagnostic, DIAGNOSTIC_DEBUG, &placing);
        int files = 0, folders = 0;
        tagStLinkNode* list = fat_searchfile(1, &files, &folders);
        SetDiagnosticCallBack(nullptr, DIAGNOSTIC_ERROR, nullptr);
        dev->ops = g_plainOps;
        ASSERT_NE(list, nullptr) << c.name;
        EXPECT_EQ(files, static_cast<int>(kFolders)) << c.name;
        // The window's order: each folder record, walked depth first, is followed by its node.
        std::vector<std::pair<tagStLinkNode*, size_t>> stack{{list, 0}};
        tagStLinkNode* cursor = list;
        size_t deepest = 0, records = 0;
        while (!stack.empty()) {
            auto& [node, index] = stack.back();
            tagStFatInfo* e = node->entries[index];
            if (!e) {
                stack.pop_back();
                continue;
            }
            ++index;
            if (!e->is_dir)
                continue;
            ++records;
            cursor = cursor ? cursor->next : nullptr;
            ASSERT_NE(cursor, nullptr) << c.name << ": folder record " << records << " has no node";
            ASSERT_EQ(cursor->start_cluster, e->start_cluster) << c.name << ": folder record " << records;
            stack.push_back({cursor, 0});
            deepest = std::max(deepest, stack.size() - 1);
        }
        EXPECT_EQ(cursor ? cursor->next : nullptr, nullptr) << c.name << ": nodes no record leads to";
        EXPECT_LE(deepest, kMaxDepth + 1) << c.name;
        EXPECT_LE(g_deviceReads, 4 * kFolders + 64) << c.name << ": device reads";
        EXPECT_EQ(placing.placed, c.chained ? (kFolders + kMaxDepth - 1) / kMaxDepth : kFolders) << c.name;
        EXPECT_GT(placing.steps, 0u) << c.name << ": the placing tells its steps";
        EXPECT_LE(placing.steps, 3 * kFolders) << c.name << ": steps of the placing";
        fat_exit();
    }
    ExportsData_Reset();
    set_ExportsData(true);
}

namespace {

// The first folder of a FAT12 or FAT16 volume takes cluster 2, which fat_show
// reads as the root: fat_show_folder lists the folder there, as mdir does.
TEST(BrisquetListing, FolderAtClusterTwoIsListedByItsCluster)
{
    struct Case {
        const char* name;
        int bits;
        uint64_t bytes;
    };
    const Case cases[] = {{"fat12", 12, 2u << 20}, {"fat16", 16, 16u << 20}};
    for (const Case& c : cases) {
        kx::test::TempDir dir;
        const std::string img = dir.file("fat.img");
        ASSERT_TRUE(kx::test::mkfsFat(img, c.bytes, c.bits, "", 1)) << c.name;
        kx::test::writeFile(dir.file("x.bin"), kx::test::patternBytes(3000, 5));
        ASSERT_EQ(mtools("mmd", img, {"::/first"}).status, 0) << c.name;
        ASSERT_EQ(mtools("mcopy", img, {dir.file("x.bin"), "::/first/inside.bin"}).status, 0) << c.name;
        ASSERT_EQ(mtools("mcopy", img, {dir.file("x.bin"), "::/top.bin"}).status, 0) << c.name;
        kx::test::FatVolume vol(img);
        ASSERT_EQ(fat_init(vol.part()), 1) << c.name;
        tagStLinkNode request{};
        request.start_cluster = 2;
        tagStLinkNode* root = fat_show(&request);
        ASSERT_NE(root, nullptr) << c.name;
        std::set<std::string> rootNames;
        uint32_t firstCluster = 0;
        for (tagStFatInfo** e = root->entries; *e; ++e) {
            rootNames.insert(nameOf(*e));
            if (sameName(nameOf(*e), "first"))
                firstCluster = (*e)->start_cluster;
        }
        EXPECT_EQ(rootNames.size(), 2u) << c.name;
        ASSERT_EQ(firstCluster, 2u) << c.name << ": the folder does not lie at cluster 2";
        tagStLinkNode* folder = fat_show_folder(firstCluster);
        ASSERT_NE(folder, nullptr) << c.name;
        ASSERT_NE(folder->entries[0], nullptr) << c.name;
        EXPECT_TRUE(sameName(nameOf(folder->entries[0]), "inside.bin")) << c.name;
        EXPECT_EQ(folder->entries[1], nullptr) << c.name;
        EXPECT_EQ(fat_show_folder(0), nullptr) << c.name << ": no data cluster";
        EXPECT_EQ(fat_show_folder(0x0FFFFFF0), nullptr) << c.name << ": past the volume";
        fat_exit();
    }
}

}  // namespace
