// Format recovery: a FAT volume filled by mtools, quick-formatted again by
// mkfs.fat, gives back the files of its old subfolders with their names and
// exact bytes; live folders are left out; the saved scan round-trips and
// damaged saved files are refused.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>

#include "brisquet_util.h"

using kx::test::mtools;

namespace {

struct Planted {
    std::string path;  // below the old root
    std::vector<uint8_t> bytes;
};

struct FormatFind {
    std::string path;  // "DirN/..." names as the lists give them
    // Points at the list's own record, not a copy, so the tests read through it before they call
    // fat_fmtRec_exit.
    tagStFatInfo* rec = nullptr;
};

std::vector<FormatFind> flattenFormat(tagStFmtDirList** roots)
{
    std::vector<FormatFind> out;
    // Paths are handed down from parent to child. A child follows its parent in the list, so its
    // path is already stored when the walk reaches it.
    std::map<const tagStFmtDirList*, std::string> paths;
    for (tagStFmtDirList** r = roots; r && *r; ++r) {
        paths[*r] = (*r)->name;
        for (tagStFmtDirList* node = *r; node; node = node->next) {
            // The reference stays valid while children are added below, because inserting into a
            // std::map does not move its elements.
            const std::string& base = paths[node];
            // A folder's list node is the next one whose parent is this node, in record order.
            std::vector<tagStFmtDirList*> children;
            for (tagStFmtDirList* n = node->next; n; n = n->next)
                if (n->parent == node)
                    children.push_back(n);
            // The first folder entry belongs to the first child, the second to the second, and so
            // on. For docs, report.txt is skipped and deep takes child 0.
            size_t child = 0;
            for (tagStFatInfo** e = node->entries; *e; ++e) {
                const std::string path = base + "/" + brisquet_test::nameOf(*e);
                if ((*e)->is_dir) {
                    // A folder entry may have no list node; it then gets no path, and indexing
                    // past the children is avoided.
                    if (child < children.size())
                        paths[children[child++]] = path;
                    continue;
                }
                out.push_back({path, *e});
            }
        }
    }
    return out;
}

std::vector<uint8_t> readFormatFile(tagStFatInfo* rec)
{
    std::vector<uint8_t> out;
    uint64_t pos = 0;
    std::vector<uint8_t> block(4096);
    // Reads full blocks and trims the last: 5000 bytes come as 4096 and then 904. The reader moves
    // pos on by itself. A failed read returns what was gathered, which the caller's comparison
    // then rejects.
    while (out.size() < rec->size) {
        if (!fat_fmtRec_readfile(rec, block.data(), static_cast<uint32_t>(block.size()), &pos))
            break;
        const size_t n = std::min<size_t>(block.size(), rec->size - out.size());
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(n));
    }
    return out;
}

std::string lower(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The find whose path ends with the planted path below its first folder (the
// old root's name is gone, and 8.3 names lost their case flags).
const FormatFind* findPlanted(const std::vector<FormatFind>& finds, const std::string& planted)
{
    // Keeps the slash: docs/report.txt becomes /report.txt, so a file called myreport.txt cannot
    // match it.
    const std::string leaf = lower(planted.substr(planted.find('/')));
    for (const FormatFind& f : finds) {
        const std::string path = lower(f.path);
        if (path.size() >= leaf.size() && path.compare(path.size() - leaf.size(), leaf.size(), leaf) == 0)
            return &f;
    }
    return nullptr;
}

void collectFormat(void* record, int kind, void* context)
{
    // The kind is tested before the cast, because the record is treated as a tagStFatInfo for this
    // kind alone. The context is the vector given at registration.
    if (kind == SCAN_FAT_FORMAT)
        static_cast<std::vector<tagStFatInfo*>*>(context)->push_back(static_cast<tagStFatInfo*>(record));
}

// Holds the temporary directory together with the image made in it, so both last as long as the
// test uses them.
struct Formatted {
    kx::test::TempDir dir;
    std::string img;
    std::vector<Planted> planted;
};

// Fills a struct by reference and returns void because ASSERT macros need a void function. A
// failure here leaves this function only; the calling test carries on.
void makeFormatted(Formatted& f, int oldSectorsPerCluster, int newSectorsPerCluster)
{
    f.img = f.dir.file("fat32.img");
    ASSERT_TRUE(kx::test::mkfsFat(f.img, 300u << 20, 32, "", oldSectorsPerCluster));
    // Sizes run from a single byte to 100000 bytes, which is 25 clusters at 8 sectors each, and
    // each file has its own pattern so that mixed-up contents show.
    f.planted = {{"docs/report.txt", kx::test::patternBytes(5000, 1)},
                 {"docs/deep/inner file with a long name.bin", kx::test::patternBytes(100000, 2)},
                 {"docs/one.dat", kx::test::patternBytes(1, 3)},
                 {"pics/photo.jpg", kx::test::patternBytes(40000, 4)}};
    // A first file pushes the folders past where a new format's larger FATs reach.
    const std::string filler = f.dir.file("filler.bin");
    // The worst case is one sector per cluster: 300 MiB is 614400 clusters at 4 bytes each, about
    // 2.5 million bytes per FAT and 4.9 million for two. The 8 MiB filler is longer than that.
    ASSERT_TRUE(kx::test::writeFile(filler, kx::test::patternBytes(8u << 20, 9)));
    ASSERT_EQ(mtools("mcopy", f.img, {filler, "::/filler.bin"}).status, 0);
    for (const char* folder : {"::/docs", "::/docs/deep", "::/pics"})
        ASSERT_EQ(mtools("mmd", f.img, {folder}).status, 0) << folder;
    for (const Planted& p : f.planted) {
        const std::string src = f.dir.file("src.bin");
        ASSERT_TRUE(kx::test::writeFile(src, p.bytes));
        ASSERT_EQ(mtools("mcopy", f.img, {src, "::/" + p.path}).status, 0) << p.path;
    }
    // A quick format over it: new boot sector, FATs and root; old folders stay in the data area.
    ASSERT_TRUE(kx::test::run({"mkfs.fat", "-F", "32", "-s", std::to_string(newSectorsPerCluster), f.img}).status == 0);
}

tagStFmtDirList** search(kx::test::FatVolume& vol)
{
    // A failed start is recorded without stopping, since this function returns a value; callers
    // check the returned array themselves.
    EXPECT_EQ(fat_fmtRec_init(vol.part()), 1);
    return fat_fmtRec_search(0);
}

}  // namespace

TEST(BrisquetFormat, QuickFormattedVolumeGivesBackItsFilesWithExactBytes)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    KX_REQUIRE_TOOL("mcopy");
    // After the format the boot sector states newSpc, while the old folder entries still count in
    // oldSpc. Old cluster 10 at 8 sectors starts 64 sectors into the data area; read at 1 sector
    // it would be 8, so the search must work out the old size.
    const struct Case {
        const char* name;
        int oldSpc, newSpc;
    } cases[] = {{"same cluster size", 8, 8}, {"smaller new clusters", 8, 1}, {"larger new clusters", 4, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Formatted f;
        makeFormatted(f, c.oldSpc, c.newSpc);
        kx::test::FatVolume vol(f.img);
        ASSERT_TRUE(vol.ok());
        std::vector<tagStFatInfo*> reported;
        AddFoundFileCallBack(collectFormat, &reported);
        tagStFmtDirList** roots = search(vol);
        // Removed by the same context pointer it was added with, and before the vector goes out of
        // scope, or later finds would be written into a dead object.
        RemoveFoundFileCallback(&reported);
        ASSERT_NE(roots, nullptr);
        ASSERT_NE(roots[0], nullptr);
        EXPECT_EQ(get_ExportsData(), 100);
        const auto finds = flattenFormat(roots);
        // flattenFormat leaves folders out, so equal counts mean the callback is told about files
        // and not about folders.
        EXPECT_EQ(reported.size(), finds.size());
        for (const Planted& p : f.planted) {
            const FormatFind* found = findPlanted(finds, p.path);
            ASSERT_NE(found, nullptr) << p.path;
            EXPECT_EQ(found->rec->size, p.bytes.size()) << p.path;
            EXPECT_EQ(readFormatFile(found->rec), p.bytes) << p.path;
        }
        EXPECT_TRUE(check_fat_format_save_data());
        fat_fmtRec_exit();
    }
}

// The same search on a volume that was not formatted again: all three folders are still reachable,
// so nothing is left to recover. The result must be an empty array, not a null pointer.
TEST(BrisquetFormat, LiveFoldersAreLeftOut)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    const std::string img = dir.file("live.img");
    ASSERT_TRUE(kx::test::mkfsFat(img, 300u << 20, 32, "", 8));
    for (const char* folder : {"::/a", "::/a/b", "::/c"})
        ASSERT_EQ(mtools("mmd", img, {folder}).status, 0);
    kx::test::FatVolume vol(img);
    tagStFmtDirList** roots = search(vol);
    ASSERT_NE(roots, nullptr);
    EXPECT_EQ(roots[0], nullptr);
    fat_fmtRec_exit();
}

TEST(BrisquetFormat, SavedScanRoundTripsAndReadsTheSameBytes)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    Formatted f;
    makeFormatted(f, 8, 4);
    kx::test::FatVolume vol(f.img);
    tagStFmtDirList** roots = search(vol);
    ASSERT_NE(roots, nullptr);
    const auto before = flattenFormat(roots);
    // The contents are read now, because the records are given up by fat_fmtRec_exit before the
    // saved scan is loaded.
    std::map<std::string, std::vector<uint8_t>> bytes;
    for (const FormatFind& x : before)
        bytes[x.path] = readFormatFile(x.rec);
    const std::string saved = f.dir.file("velorum.res");
    ASSERT_EQ(save_scan_result_fat(4, vol.part(), saved.c_str()), 0);
    fat_fmtRec_exit();

    // Reload, then read through the volume opened again.
    ASSERT_EQ(fat_fmtRec_init(vol.part()), 1);
    int kind = 0;
    tagStLinkNode* list = nullptr;
    disk_sequence_info ident{};
    Partiton_Struct part{};
    save_info info{};
    // The caller owns both structures and info merely points to them; the reader fills in the
    // partition, as the size check below shows.
    info.identity = &ident;
    info.partition = &part;
    ASSERT_EQ(read_scan_result_fat(nullptr, saved.c_str(), &kind, &list, &info), 0);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(part.size, vol.part()->size);
    // The reader has one out parameter for lists of different types. For kind 4 it really holds an
    // array of format roots, so the cast is valid after the kind has been checked.
    auto* reloaded = reinterpret_cast<tagStFmtDirList**>(list);
    const auto after = flattenFormat(reloaded);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].path, before[i].path);
        EXPECT_EQ(readFormatFile(after[i].rec), bytes[before[i].path]) << after[i].path;
    }
    fat_fmtRec_exit();

    // Truncated at every tenth byte, and a foreign body: refused whole.
    const std::vector<uint8_t> whole = kx::test::readFile(saved);
    const std::string cut = f.dir.file("cut.res");
    // The step is a 97th of the file, giving about a hundred cuts: 9700 bytes would be cut at 10,
    // 110, 210 and so on. The max keeps the step from being 0 for a very short file.
    for (size_t n = 10; n < whole.size(); n += std::max<size_t>(1, whole.size() / 97)) {
        ASSERT_TRUE(kx::test::writeFile(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n))));
        tagStLinkNode* none = nullptr;
        EXPECT_EQ(read_scan_result_fat(nullptr, cut.c_str(), &kind, &none, nullptr), -2) << n;
        // A refused file must leave the caller's pointer alone, with no half-built list behind it.
        EXPECT_EQ(none, nullptr);
    }
    std::vector<uint8_t> foreign = whole;
    // Keeps the first 430 bytes as saved and overwrites the rest. The length is unchanged, so the
    // refusal has to come from the content and not from a short file.
    for (size_t i = 10 + 20 + 260 + 124 + 16; i < foreign.size(); ++i)
        foreign[i] = 0xFF;
    ASSERT_TRUE(kx::test::writeFile(cut, foreign));
    EXPECT_EQ(read_scan_result_fat(nullptr, cut.c_str(), &kind, &list, nullptr), -2);
    fat_fmtRec_exit();
}

TEST(BrisquetFormat, StopEndsTheSearchEarly)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    Formatted f;
    makeFormatted(f, 8, 8);
    kx::test::FatVolume vol(f.img);
    ASSERT_EQ(fat_fmtRec_init(vol.part()), 1);
    // The stop is asked for before the search starts and must still hold when it does. This same
    // layout, 8 sectors before and after, gives roots in the first test, so the empty result comes
    // from the stop.
    fat_fmtStop();
    tagStFmtDirList** roots = fat_fmtRec_search(0);
    ASSERT_NE(roots, nullptr);
    EXPECT_EQ(roots[0], nullptr);
    fat_fmtRec_exit();
}
