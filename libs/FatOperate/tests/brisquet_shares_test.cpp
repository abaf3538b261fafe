// Live files whose chains hold the same clusters: a chain that runs into
// another file's or a folder's, two entries naming one first cluster. A
// listed file is told which of its clusters another live chain holds, and
// whose chain that is.
#include <map>
#include <string>

#include "brisquet_util.h"

using kx::test::mtools;

namespace {

constexpr uint32_t kClusters = 8;
constexpr uint32_t kClusterBytes = 512;

struct Want {
    uint64_t shared;
    uint64_t clusters;
    const char* other;  // "" when none
    bool otherIsDir;
};

struct Case {
    const char* name;
    int bits;
    // The edit: X.BIN's cluster at `at` links to Y.BIN's at `to` (-1: no link
    // edit); sameStart: Y.BIN's entry names X.BIN's first cluster;
    // intoFolder: X.BIN's last cluster links to folder D's first.
    int at;
    int to;
    bool sameStart;
    bool intoFolder;
    Want x;
    Want y;
};

std::map<std::string, tagStFatInfo*> byName(tagStLinkNode* node)
{
    std::map<std::string, tagStFatInfo*> out;
    for (tagStFatInfo** e = node->entries; e && *e; ++e)
        out[brisquet_test::nameOf(*e)] = *e;
    return out;
}

void expectShares(const char* name, const char* file, tagStFatInfo* rec, const Want& want)
{
    ASSERT_NE(rec, nullptr) << name << ": " << file;
    Fat_Shares_Struct got{};
    ASSERT_TRUE(fat_record_shares(rec, &got)) << name << ": " << file;
    EXPECT_EQ(got.shared, want.shared) << name << ": " << file;
    EXPECT_EQ(got.clusters, want.clusters) << name << ": " << file;
    EXPECT_STREQ(got.other, want.other) << name << ": " << file;
    EXPECT_EQ(got.other_is_dir != 0, want.otherIsDir) << name << ": " << file;
    EXPECT_EQ(got.more_others, 0u) << name << ": " << file;
}

}  // namespace

TEST(BrisquetShares, LiveChainsHoldingTheSameClustersNameEachOther)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    const Case cases[] = {
        {"fat16 whole files", 16, -1, 0, false, false, {0, 8, "", false}, {0, 8, "", false}},
        {"fat16 chain runs into another's second cluster", 16, 2, 1, false, false, {5, 8, "/Y.BIN", false},
         {5, 8, "/X.BIN", false}},
        {"fat32 chain runs into another's second cluster", 32, 2, 1, false, false, {5, 8, "/Y.BIN", false},
         {5, 8, "/X.BIN", false}},
        {"fat16 two entries name one first cluster", 16, -1, 0, true, false, {8, 8, "/Y.BIN", false},
         {8, 8, "/X.BIN", false}},
        {"fat32 two entries name one first cluster", 32, -1, 0, true, false, {8, 8, "/Y.BIN", false},
         {8, 8, "/X.BIN", false}},
        {"fat32 chain runs into a folder", 32, -1, 0, false, true, {1, 8, "/D", true}, {0, 8, "", false}},
    };
    for (const Case& c : cases) {
        kx::test::TempDir dir;
        const std::string img = dir.file("fat.img");
        ASSERT_TRUE(kx::test::mkfsFat(img, c.bits == 32 ? 40u << 20 : 16u << 20, c.bits, "", 1)) << c.name;
        ASSERT_TRUE(kx::test::writeFile(dir.file("x"), kx::test::patternBytes(kClusters * kClusterBytes, 1)));
        ASSERT_TRUE(kx::test::writeFile(dir.file("y"), kx::test::patternBytes(kClusters * kClusterBytes, 2)));
        ASSERT_EQ(mtools("mmd", img, {"::/D"}).status, 0) << c.name;
        ASSERT_EQ(mtools("mcopy", img, {dir.file("x"), "::/X.BIN"}).status, 0) << c.name;
        ASSERT_EQ(mtools("mcopy", img, {dir.file("y"), "::/Y.BIN"}).status, 0) << c.name;
        const uint32_t x = kx::test::entryCluster(img, *kx::test::findShortEntry(img, "X       BIN"));
        const auto yEntry = kx::test::findShortEntry(img, "Y       BIN");
        const uint32_t y = kx::test::entryCluster(img, *yEntry);
        const uint32_t d = kx::test::entryCluster(img, *kx::test::findShortEntry(img, "D          "));
        if (c.at >= 0) {
            ASSERT_TRUE(kx::test::patchFatEntry(img, x + uint32_t(c.at), y + uint32_t(c.to))) << c.name;
        }
        if (c.sameStart) {
            ASSERT_TRUE(kx::test::patchEntryCluster(img, *yEntry, x)) << c.name;
        }
        if (c.intoFolder) {
            ASSERT_TRUE(kx::test::patchFatEntry(img, x + kClusters - 2, d)) << c.name;
        }
        kx::test::FatVolume vol(img);
        ASSERT_EQ(fat_init(vol.part()), 1) << c.name;
        tagStLinkNode request{};
        request.start_cluster = 2;
        tagStLinkNode* root = fat_show(&request);
        ASSERT_NE(root, nullptr) << c.name;
        const auto files = byName(root);
        expectShares(c.name, "X.BIN", files.count("X.BIN") ? files.at("X.BIN") : nullptr, c.x);
        expectShares(c.name, "Y.BIN", files.count("Y.BIN") ? files.at("Y.BIN") : nullptr, c.y);
        // A folder, and a record no listing made, are not asked about.
        Fat_Shares_Struct none{};
        EXPECT_FALSE(fat_record_shares(files.count("D") ? files.at("D") : nullptr, &none)) << c.name;
        fat_exit();
    }
}
