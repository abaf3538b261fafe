// Byte-patched volumes: every damage must give a partial result, never a hang,
// a crash or bytes from outside the data area.
#include <algorithm>

#include "brisquet_util.h"

using namespace brisquet_test;
using kx::test::mtools;

namespace {

// FAT16 volume with /a/b holding one deleted file and a live folder "loop".
std::string makeNested(const kx::test::TempDir& dir, int bits = 16, uint64_t bytes = 16u << 20)
{
    const std::string img = dir.file("fat.img");
    // FAT32 gets one sector per cluster: 40 MiB is 81920 sectors, which leaves more clusters than
    // the 65525 a FAT32 volume needs. EXPECT is used because ASSERT cannot appear in a function
    // that returns a value.
    EXPECT_TRUE(kx::test::mkfsFat(img, bytes, bits, "", bits == 32 ? 1 : 0));
    kx::test::writeFile(dir.file("x"), kx::test::patternBytes(3000, 5));
    // Order matters: each parent folder is made before its child, and GONE.TXT is copied and then
    // deleted, so /A/B keeps a deleted entry for the scan to find. LOOP stays live because its
    // entry is patched later.
    for (const auto& s : std::vector<std::vector<std::string>>{
             {"mmd", "::/A"}, {"mmd", "::/A/B"}, {"mmd", "::/A/B/LOOP"}, {"mcopy", dir.file("x"), "::/A/B/GONE.TXT"},
             {"mdel", "::/A/B/GONE.TXT"}})
        EXPECT_EQ(mtools(s[0], img, std::vector<std::string>(s.begin() + 1, s.end())).status, 0) << s[0];
    return img;
}

struct LoopCase {
    const char* name;
    int bits;
    int target;  // 0: cluster 0, 1: cluster of /A, 2: the root cluster
};

class BrisquetDamagedLoop : public ::testing::TestWithParam<LoopCase> {};

// LOOP's start cluster is redirected to a folder above it. A walk that followed it would come down
// through /A/B again and list GONE.TXT a second time, so one file in both the counter and the list
// proves that the walk stopped.
TEST_P(BrisquetDamagedLoop, SubfolderPointingBackIsNotWalkedAgain)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    const LoopCase c = GetParam();
    kx::test::TempDir dir;
    const std::string img = makeNested(dir, c.bits, c.bits == 32 ? 40u << 20 : 16u << 20);
    // Short names are matched as the 11 bytes on disk: eight for the name and three for the
    // extension, padded with spaces and without a dot.
    const auto loop = kx::test::findShortEntry(img, "LOOP       ");
    const auto a = kx::test::findShortEntry(img, "A          ");
    ASSERT_TRUE(loop && a);
    const auto layout = kx::test::readFatLayout(img);
    // Target 2 is used with FAT32 alone, since a FAT16 root lies in a fixed area and has no
    // cluster number. Cluster 0 is how a folder's ".." entry names the root, so that case can also
    // lead back to the top.
    const uint32_t target = c.target == 0 ? 0 : c.target == 1 ? kx::test::entryCluster(img, *a) : layout->rootCluster;
    ASSERT_TRUE(kx::test::patchEntryCluster(img, *loop, target));
    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    int files = 0, folders = 0;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(files, 1) << c.name;
    const auto finds = flatten(list);
    // The list is counted as well as the out parameter, so a duplicate record fails the test even
    // if the counter is right, and the other way round.
    EXPECT_EQ(std::count_if(finds.begin(), finds.end(), [](const Find& f) { return !f.isDir; }), 1) << c.name;
    fat_exit();
}

// The name field becomes part of the test's name, where GoogleTest allows no spaces or
// punctuation, so keep new case names to letters and digits.
INSTANTIATE_TEST_SUITE_P(Targets, BrisquetDamagedLoop,
                         ::testing::Values(LoopCase{"ClusterZero", 16, 0}, LoopCase{"Ancestor16", 16, 1},
                                           LoopCase{"Ancestor32", 32, 1}, LoopCase{"Root32", 32, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrisquetDamaged, CircularFolderChainEnds)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 16u << 20, 16));
    ASSERT_EQ(mtools("mmd", img, {"::/BIG"}).status, 0);
    kx::test::writeFile(dir.file("x"), kx::test::patternBytes(100, 1));
    // 80 entries with long names: the folder spans several clusters.
    std::vector<std::string> args;
    // Each name has 23 or 24 characters, so it takes two long-name slots of 13 characters plus the
    // short entry: 96 bytes. Eighty of them fill 7680 bytes of folder.
    for (int i = 0; i < 80; ++i) {
        const std::string host = dir.file("long file name number " + std::to_string(i));
        kx::test::writeFile(host, kx::test::patternBytes(100, i));
        args.push_back(host);
    }
    args.push_back("::/BIG");
    ASSERT_EQ(mtools("mcopy", img, args).status, 0);
    // This is the one deleted file in the folder, so a scan that goes round the loop would count
    // it more than once.
    ASSERT_EQ(mtools("mdel", img, {"::/BIG/long file name number 7"}).status, 0);
    const auto big = kx::test::findShortEntry(img, "BIG        ");
    ASSERT_TRUE(big);
    const uint32_t first = kx::test::entryCluster(img, *big);
    uint32_t last = first;
    // Follows the folder's chain to its last cluster. 0xFFF8 and above mark the end of a FAT16
    // chain; the guard keeps a bad image from hanging the test itself.
    for (int guard = 0; guard < 100; ++guard) {
        const auto next = kx::test::readFatEntry(img, last);
        ASSERT_TRUE(next);
        if (*next >= 0xFFF8)
            break;
        last = *next;
    }
    ASSERT_NE(last, first) << "the folder must span clusters";
    // The end mark is replaced by a link to the first cluster, so the chain now runs first, ...,
    // last, first and has no end of its own.
    ASSERT_TRUE(kx::test::patchFatEntry(img, last, first));
    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    int files = 0, folders = 0;
    ASSERT_NE(fat_searchfile(1, &files, &folders), nullptr);
    EXPECT_EQ(files, 1) << "the loop is not followed round";
    uint32_t* chain = FatGetClusterChainArray(first);
    ASSERT_NE(chain, nullptr);
    size_t n = 0;
    // Index 0 holds the first cluster itself, so a return to it counts as the end only from index
    // 1 on. Reaching 100 means that neither a zero nor the repeat turned up, and the check below
    // fails.
    while (chain[n] && chain[n] != first + 1000 && n < 100 && !(n > 0 && chain[n] == first))
        ++n;
    EXPECT_LT(n, 100u);
    // The chain array belongs to the caller and is released with free, not delete.
    std::free(chain);
    fat_exit();
}

// Two of three deleted files get start clusters outside the data area. FAR lies beyond the whole
// volume's size in clusters and must be dropped; NEAR lies one past the last real cluster, is
// still reported, and must read as zeros. OK is untouched and must give its own bytes.
TEST(BrisquetDamaged, StartClusterPastTheEnd)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 16u << 20, 16));
    kx::test::writeFile(dir.file("x"), kx::test::patternBytes(3000, 5));
    for (const char* n : {"::/FAR.TXT", "::/NEAR.TXT", "::/OK.TXT"})
        ASSERT_EQ(mtools("mcopy", img, {dir.file("x"), n}).status, 0);
    // All three files are written before any is deleted, so that no copy can reuse the clusters or
    // the folder entry of an earlier one.
    for (const char* n : {"::/FAR.TXT", "::/NEAR.TXT", "::/OK.TXT"})
        ASSERT_EQ(mtools("mdel", img, {n}).status, 0);
    const auto layout = kx::test::readFatLayout(img);
    const uint64_t total = (16u << 20) / layout->bytesPerSector;
    // A rough upper bound: it divides the whole volume into clusters and ignores the space taken
    // by the boot sector, FATs and root.
    const uint32_t allClusters = static_cast<uint32_t>(total / layout->sectorsPerCluster);
    // dataStart is in bytes, so it is turned into sectors first. Cluster numbers begin at 2, hence
    // the + 1: 100 data sectors at 4 per cluster are 25 clusters, numbered 2 to 26.
    const uint32_t lastCluster = static_cast<uint32_t>((total - layout->dataStart / layout->bytesPerSector) / layout->sectorsPerCluster + 1);
    // Makes sure that NEAR's cluster, lastCluster + 1, does not exceed the rough bound, while
    // FAR's does. Without this gap the two files would test the same thing.
    ASSERT_LT(lastCluster, allClusters);
    // Deleting overwrites the first byte of the short name, so the F of FAR is gone and the lookup
    // puts an x in its place.
    ASSERT_TRUE(kx::test::patchEntryCluster(img, *kx::test::findShortEntry(img, "xAR     TXT", true), allClusters + 5));
    ASSERT_TRUE(kx::test::patchEntryCluster(img, *kx::test::findShortEntry(img, "xEAR    TXT", true), lastCluster + 1));
    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    int files = 0, folders = 0;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(files, 2) << "a start cluster beyond the cluster count is not reported";
    // Starts as 0xAA so that a first read which leaves the buffer alone cannot pass for one that
    // filled it with zeros.
    std::vector<uint8_t> buf(4096, 0xAA);
    for (tagStFatInfo** e = list->entries; *e; ++e) {
        uint64_t pos = 0;
        // The request is larger than the 3000-byte files and must still succeed, so only the first
        // 3000 bytes are compared for the intact one.
        ASSERT_TRUE(fat_readfile(*e, buf.data(), 4096, &pos));
        if ((*e)->start_cluster > lastCluster)
            EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; })) << "past the data area";
        else
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 3000, kx::test::patternBytes(3000, 5).begin()));
    }
    // Start clusters 0 and 1 would address the FAT and the root area: zeros instead.
    for (uint32_t start : {0u, 1u}) {
        // A record made by hand, with its other fields zero, reaches the reader directly without
        // passing through the scan's own filter.
        tagStFatInfo rec{};
        rec.start_cluster = start;
        rec.size = 4096;
        uint64_t pos = 0;
        ASSERT_TRUE(fat_readfile(&rec, buf.data(), 4096, &pos));
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; })) << start;
        // The position counts 512-byte sectors, not bytes: 4096 / 512 = 8. It moves on even though
        // the data was replaced by zeros.
        EXPECT_EQ(pos, 8u);
    }
    fat_exit();
}

// In a FAT, 0 marks a free cluster and 1 is reserved, so neither can be the next cluster of a
// file. The raw chain, the chain summary and the reader must all agree that the file stops after
// its first cluster.
TEST(BrisquetDamaged, Fat12FreeOrReservedLinkEndsChain)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    for (uint32_t link : {0u, 1u}) {
        kx::test::TempDir dir;
        const std::string img = dir.file("fat.img");
        // 1474560 bytes is a 1.44 MB floppy, small enough for 12-bit FAT entries.
        ASSERT_TRUE(kx::test::mkfsFat(img, 1474560, 12));
        const auto want = kx::test::patternBytes(2000, 3);
        kx::test::writeFile(dir.file("x"), want);
        ASSERT_EQ(mtools("mcopy", img, {dir.file("x"), "::/LIVE.BIN"}).status, 0);
        const auto e = kx::test::findShortEntry(img, "LIVE    BIN");
        const uint32_t start = kx::test::entryCluster(img, *e);
        ASSERT_TRUE(kx::test::patchFatEntry(img, start, link));
        kx::test::FatVolume vol(img);
        ASSERT_EQ(fat_init(vol.part()), 1);
        uint32_t* chain = FatGetClusterChainArray(start);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain[0], start);
        // The array keeps the value that ended the chain, so with link 1 its last element is 1.
        // Code that walks such an array must not wait for a zero.
        EXPECT_EQ(chain[1], link) << "the chain ends at its first link";
        std::free(chain);
        tagStLinkNode request{};
        // Asking fat_show for start cluster 2 gives the root listing here, although a FAT12 root
        // has no cluster number.
        request.start_cluster = 2;
        tagStLinkNode* root = fat_show(&request);
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->entries[0], nullptr);
        // The file is its one cluster: what lies past it is not delivered as the file's.
        Fat_Chain_Struct held{};
        ASSERT_TRUE(fat_record_chain(root->entries[0], &held));
        EXPECT_EQ(held.end, uint32_t{FAT_CHAIN_ENDS}) << link;
        // The folder entry still says 2000 bytes, but the chain now holds one 512-byte cluster,
        // and the chain decides.
        EXPECT_EQ(held.bytes, 512u) << link;
        std::vector<uint8_t> buf(512);
        // Blocks 0 to 3 cover the 2000 bytes. Block 0 must succeed and the other three must fail.
        for (uint64_t block = 0; block * 512 < want.size(); ++block) {
            uint64_t position = block;
            const bool read = fat_readfile(root->entries[0], buf.data(), 512, &position);
            EXPECT_EQ(read, block == 0) << link << ": block " << block;
            if (block == 0) {
                EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin()));
            } else {
                // The buffer still holds block 0's bytes when block 1 is asked for, so zeros here
                // show that a failed read clears it and leaves no stale data.
                EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
            }
        }
        fat_exit();
    }
}

// Two folders are deleted with a file in each. /OLD goes first so that TAKER.BIN can take its
// freed clusters; /FREE goes last, with nothing written after it, so its contents stay readable.
// The scan must report one file, the one from /FREE.
TEST(BrisquetDamaged, DeletedFolderOverReusedClusterIsDropped)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 16u << 20, 16));
    kx::test::writeFile(dir.file("x"), kx::test::patternBytes(6000, 5));
    for (const auto& s : std::vector<std::vector<std::string>>{
             {"mmd", "::/OLD"}, {"mcopy", dir.file("x"), "::/OLD/IN.TXT"}, {"mdeltree", "::/OLD"},
             {"mcopy", dir.file("x"), "::/TAKER.BIN"}, {"mmd", "::/FREE"}, {"mcopy", dir.file("x"), "::/FREE/IN2.TXT"},
             {"mdeltree", "::/FREE"}})
        ASSERT_EQ(mtools(s[0], img, std::vector<std::string>(s.begin() + 1, s.end())).status, 0) << s[0];
    kx::test::FatVolume vol(img);
    ASSERT_EQ(fat_init(vol.part()), 1);
    int files = 0, folders = 0;
    const auto finds = flatten(fat_searchfile(1, &files, &folders));
    std::vector<std::string> names;
    for (const auto& f : finds)
        names.push_back(f.path);
    EXPECT_EQ(files, 1) << ::testing::PrintToString(names);
    // Searched without the leading I, because deletion destroys the first character of a short
    // name. IN.TXT from /OLD cannot match, having no 2.
    EXPECT_TRUE(std::any_of(finds.begin(), finds.end(), [](const Find& f) { return f.path.find("N2.TXT") != std::string::npos; }));
    fat_exit();
}

}  // namespace

// Each refusal of the boot sector, the shared parser's and the width's own,
// on a real volume with one field patched; the untouched volume opens.
struct BootCase {
    const char* name;
    int bits;
    // Counted in bytes from the start of the image; the bytes are written over what mkfs.fat put
    // there.
    uint64_t offset;
    std::vector<uint8_t> bytes;
    // The value fat_init must return: 1 when it accepts the volume, 0 when it refuses.
    int opens;
};

class BrisquetBootSector : public ::testing::TestWithParam<BootCase> {};

TEST_P(BrisquetBootSector, RefusesWhatTheSharedParserOrTheWidthRefuses)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    const BootCase c = GetParam();
    kx::test::TempDir dir;
    const std::string img = dir.file("fat.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, c.bits == 32 ? 40u << 20 : 16u << 20, c.bits, "", c.bits == 32 ? 1 : 0));
    // The untouched cases carry no bytes and act as controls: they show that a refusal comes from
    // the patched field and not from the way the volume was made.
    if (!c.bytes.empty()) {
        ASSERT_TRUE(kx::test::patchFile(img, c.offset, c.bytes));
    }
    kx::test::FatVolume vol(img, 0, 0, c.bits == 32 ? FS_FAT32 : FS_FAT16);
    // Checked first, so that an image which failed to open is not mistaken for a boot sector that
    // was refused.
    ASSERT_TRUE(vol.ok());
    EXPECT_EQ(fat_init(vol.part()), c.opens) << c.name;
    fat_exit();
}

// Fields are little-endian, so F4 01 is 500. A 16 MiB volume has at most 32768 sectors: its total
// fits the 16-bit field at offset 19, and 65535 reserved sectors exceed it. The 40 MiB volume has
// too many for 16 bits and keeps its total at offset 32.
INSTANTIATE_TEST_SUITE_P(
    Fields, BrisquetBootSector,
    ::testing::Values(BootCase{"Untouched16", 16, 0, {}, 1}, BootCase{"Untouched32", 32, 0, {}, 1},
                      BootCase{"SectorSize500", 16, 11, {0xF4, 0x01}, 0},
                      BootCase{"ClusterOfThreeSectors", 32, 13, {3}, 0}, BootCase{"NoFat", 16, 16, {0}, 0},
                      BootCase{"NoTotal16", 16, 19, {0, 0}, 0}, BootCase{"NoTotal32", 32, 32, {0, 0, 0, 0}, 0},
                      BootCase{"ReservedPastTotal", 16, 14, {0xFF, 0xFF}, 0},
                      BootCase{"Fat16WithoutItsFatLength", 16, 22, {0, 0}, 0},
                      BootCase{"Fat16WithoutRootEntries", 16, 17, {0, 0}, 0},
                      BootCase{"Fat32RootClusterOne", 32, 44, {1, 0, 0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A live file's chain edited after it was written: an end mark too early, a
// link back to its second cluster, a free link, a link back that its size
// never reaches, or nothing at all. The file
// is what its chain holds, cut at the first repeated cluster: reads inside
// it give the file's bytes, reads past it fail, and the chain says how it
// ends. FAT16 and FAT32.
TEST(BrisquetLiveChain, AChainThatEndsOrLoopsGivesOnlyItsOwnClusters)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    struct Case {
        const char* name;
        int bits;
        uint32_t at;      // the link edited: the file's first cluster + at
        int link;         // -1 an end mark, -2 nothing edited, else the file's first cluster + link
        uint32_t end;     // FAT_CHAIN_*
        // Clusters held before the chain ends or repeats; 0 in the whole cases, where the file
        // size is used instead.
        uint64_t clusters;
    };
    // At 512 bytes per cluster this is 40 clusters, at offsets 0 to 39, and the last one holds
    // just 32 bytes. The case that edits link 39 relies on this count.
    constexpr size_t kSize = 20000;
    // Example: when the third cluster links to the second, the chain runs 0, 1, 2, 1 and is cut at
    // the repeat, leaving three clusters or 1536 bytes. A bad link after cluster 39 does no harm,
    // since the size is already covered.
    const Case cases[] = {
        {"fat16 end mark after two clusters", 16, 1, -1, FAT_CHAIN_ENDS, 2},
        {"fat16 third cluster links to the second", 16, 2, 1, FAT_CHAIN_LOOPS, 3},
        {"fat16 free link after one cluster", 16, 0, 0x10000, FAT_CHAIN_ENDS, 1},
        {"fat16 whole", 16, 0, -2, FAT_CHAIN_WHOLE, 0},
        {"fat32 end mark after two clusters", 32, 1, -1, FAT_CHAIN_ENDS, 2},
        {"fat32 third cluster links to the second", 32, 2, 1, FAT_CHAIN_LOOPS, 3},
        {"fat32 last cluster links to the first, a link the size never needs", 32, 39, 0, FAT_CHAIN_WHOLE, 0},
        {"fat32 whole", 32, 0, -2, FAT_CHAIN_WHOLE, 0},
    };
    const std::vector<uint8_t> want = kx::test::patternBytes(kSize, 61);
    for (const Case& c : cases) {
        kx::test::TempDir dir;
        const std::string img = dir.file("fat.img");
        ASSERT_TRUE(kx::test::mkfsFat(img, c.bits == 32 ? 40u << 20 : 16u << 20, c.bits, "", 1)) << c.name;
        ASSERT_TRUE(kx::test::writeFile(dir.file("x"), want));
        ASSERT_EQ(mtools("mcopy", img, {dir.file("x"), "::/FILE.BIN"}).status, 0) << c.name;
        const uint32_t start = kx::test::entryCluster(img, *kx::test::findShortEntry(img, "FILE    BIN"));
        // FAT32 links use 28 of their 32 bits, so the top four stay clear in its end mark.
        const uint32_t endMark = c.bits == 32 ? 0x0FFFFFFF : 0xFFFF;
        if (c.link != -2) {
            // 0x10000 stands for a free link and becomes 0. Adding to start names the file's later
            // clusters because the first file on a fresh volume is laid out in consecutive
            // clusters.
            const uint32_t value = c.link == -1 ? endMark : c.link == 0x10000 ? 0 : start + uint32_t(c.link);
            ASSERT_TRUE(kx::test::patchFatEntry(img, start + c.at, value)) << c.name;
        }
        // Matches the one sector per cluster given to mkfsFat for both widths; change them
        // together.
        const uint32_t bpc = 512;
        const uint64_t held = c.end == FAT_CHAIN_WHOLE ? kSize : std::min<uint64_t>(c.clusters * bpc, kSize);
        kx::test::FatVolume vol(img);
        ASSERT_EQ(fat_init(vol.part()), 1) << c.name;
        tagStLinkNode request{};
        request.start_cluster = 2;
        tagStLinkNode* root = fat_show(&request);
        ASSERT_TRUE(root && root->entries && root->entries[0]) << c.name;
        tagStFatInfo* rec = root->entries[0];
        Fat_Chain_Struct chain{};
        ASSERT_TRUE(fat_record_chain(rec, &chain)) << c.name;
        EXPECT_EQ(chain.end, c.end) << c.name;
        EXPECT_EQ(chain.bytes, held) << c.name;
        std::vector<uint8_t> buf(bpc);
        for (uint64_t off = 0; off < kSize; off += bpc) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bpc, kSize - off));
            uint64_t position = off / 512;
            const bool read = fat_readfile(rec, buf.data(), n, &position);
            // held is either a multiple of 512 or the full size, so no block lies half inside.
            // With 1536 bytes held, offsets 0, 512 and 1024 succeed and 1536 onwards fail.
            EXPECT_EQ(read, off < held) << c.name << ": at " << off;
            if (off < held) {
                EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, want.begin() + long(off)))
                    << c.name << ": at " << off;
            }
        }
        fat_exit();
    }
}
