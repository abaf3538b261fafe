// Volumes nobody here made (Windows, cameras, damaged-volume cases): the sweep
// must end, find what the peer finds and read unfragmented files as it does.
#include <algorithm>
#include <cstring>

#include "brisquet_util.h"

using namespace brisquet_test;

namespace {

struct RealCase {
    const char* name;
    const char* rel;
    const char* inner;  // file inside a zip, or "" for a single compressed image
    bool exact;         // every deleted file of the peer is found (else: ours must be among the peer's)
};

std::string unpack(const kx::test::TempDir& dir, const std::string& src, const RealCase& c)
{
    const std::string out = dir.file("image.raw");
    const std::string rel = c.rel;
    auto ends = [&](const char* suffix) { return rel.size() > std::strlen(suffix) && rel.compare(rel.size() - std::strlen(suffix), std::string::npos, suffix) == 0; };
    if (ends(".zip")) {
        if (kx::test::run({"unzip", "-q", "-o", src, c.inner, "-d", dir.path()}).status != 0)
            return {};
        return dir.file(c.inner);
    }
    if (ends(".xxd"))
        return kx::test::run({"xxd", "-r", src, out}).status == 0 ? out : std::string();
    const auto r = kx::test::run({ends(".xz") ? "xz" : "gzip", "-dc", src});
    return r.status == 0 && kx::test::writeFile(out, r.out) ? out : std::string();
}

class BrisquetRealData : public ::testing::TestWithParam<RealCase> {};

TEST_P(BrisquetRealData, SweepAgreesWithPeer)
{
    const RealCase c = GetParam();
    KX_REQUIRE_REALDATA(src, c.rel);
    KX_REQUIRE_TOOL("fls");
    kx::test::TempDir dir;
    const std::string img = unpack(dir, src, c);
    ASSERT_FALSE(img.empty()) << "cannot unpack " << c.rel;
    kx::test::FatVolume vol(img);
    ASSERT_TRUE(vol.ok());
    ASSERT_EQ(fat_init(vol.part()), 1) << c.name;
    int files = 0, folders = 0;
    tagStLinkNode* list = fat_searchfile(1, &files, &folders);
    std::vector<Find> ours;
    for (const auto& f : flatten(list))
        if (!f.isDir)
            ours.push_back(f);
    EXPECT_EQ(ours.size(), static_cast<size_t>(files));
    std::vector<PeerEntry> peer;
    for (const auto& p : flsDeleted(img))
        if (!p.isDir)
            peer.push_back(p);
    auto match = [](const Find& f, const PeerEntry& p) {
        return sameName(lastComponent(f.path), lastComponent(p.path)) && f.size == p.size;
    };
    // The peer lists the later parts of a deleted folder as orphans; we find them in their folder.
    std::vector<PeerEntry> peerAll;
    for (const auto& p : flsDeleted(img, true))
        if (!p.isDir)
            peerAll.push_back(p);
    for (const auto& f : ours)
        EXPECT_TRUE(std::any_of(peerAll.begin(), peerAll.end(), [&](const PeerEntry& p) { return match(f, p); }))
            << c.name << ": " << f.path << " not listed by the peer";
    RecordProperty("found", static_cast<int>(ours.size()));
    RecordProperty("peerInFolders", static_cast<int>(peer.size()));
    if (c.exact) {
        EXPECT_GE(ours.size(), peer.size()) << c.name;
        EXPECT_LE(ours.size(), peerAll.size()) << c.name;
        for (const auto& p : peer)
            EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [&](const Find& f) { return match(f, p); }))
                << c.name << ": missing " << p.path;
    }
    // Bytes of unfragmented deleted files (every cluster still free) equal the peer's.
    const auto layout = kx::test::readFatLayout(img);
    ASSERT_TRUE(layout);
    const uint32_t clusterBytes = layout->bytesPerSector * layout->sectorsPerCluster;
    size_t compared = 0;
    for (const auto& p : peer) {
        if (compared >= 20 || !c.exact || p.size == 0)
            break;
        const auto f = std::find_if(ours.begin(), ours.end(), [&](const Find& x) { return match(x, p); });
        if (f == ours.end() || f->start < 2)
            continue;
        bool free = true;
        for (uint32_t i = 0; free && i < (f->size + clusterBytes - 1) / clusterBytes; ++i) {
            const auto e = kx::test::readFatEntry(img, f->start + i);
            free = e && *e == 0;
        }
        if (!free)
            continue;
        const auto icat = kx::test::run({"icat", img, std::to_string(p.inode)});
        const auto bytes = readAll(const_cast<tagStFatInfo*>(f->rec), clusterBytes);
        EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == icat.out) << c.name << ": " << p.path << " differs from icat";
        ++compared;
    }
    RecordProperty("compared", static_cast<int>(compared));
    // Live listing of the root works on every one of them.
    tagStLinkNode request{};
    request.start_cluster = 2;
    fat_show(&request);
    fat_exit();
}

INSTANTIATE_TEST_SUITE_P(
    Images, BrisquetRealData,
    ::testing::Values(
        RealCase{"Fat12Dirs", "dfir_ntfs/test_data/fat12.raw.gz", "", true},
        RealCase{"Fat16Dirs", "dfir_ntfs/test_data/fat16.raw.gz", "", true},
        RealCase{"DeletedDir32", "dfir_ntfs/test_data/fat_deleted_dir.raw.gz", "", true},
        RealCase{"DeletedDir16", "dfir_ntfs/test_data/fat_deleted_dir_2.raw.gz", "", true},
        RealCase{"LongNames32", "dfir_ntfs/test_data/fat_lfn_test.raw.gz", "", true},
        RealCase{"Dftt2", "sleuthkit_test_data/from_brian/2-kwsrch-fat.zip", "2-kwsrch-fat/fat-img-kw.dd", true},
        RealCase{"Dftt5", "sleuthkit_test_data/from_brian/5-fat-daylight.zip", "5-fat-daylight/daylight.dd", true},
        RealCase{"Dftt9", "sleuthkit_test_data/from_brian/9-fat-label.zip", "9-fat-label/9-fat-label.dd", false},
        RealCase{"XpFat32", "util-linux/tests/ts/blkid/images-fs/fat32_xp_label1.img.xz", "", true},
        RealCase{"CameraFat16", "util-linux/tests/ts/blkid/images-fs/fat16_noheads.img.xz", "", true},
        RealCase{"Floppy12", "util-linux/tests/ts/blkid/images-fs/fat.img.xz", "", true},
        RealCase{"BadNames", "dosfstools/tests/check-bad_names.xxd", "", false},
        RealCase{"ChainToFree", "dosfstools/tests/check-chain_to_free_cluster.xxd", "", false},
        RealCase{"CrossLinked", "dosfstools/tests/check-chain_to_other_file.xxd", "", false},
        RealCase{"ChainTooLong", "dosfstools/tests/check-chain_too_long.xxd", "", false},
        RealCase{"Circular", "dosfstools/tests/check-circular_chain.xxd", "", false},
        RealCase{"DotEntries", "dosfstools/tests/check-dot_entries.xxd", "", false},
        RealCase{"Fat12FirstCluster", "dosfstools/tests/check-fat12_first_cluster.xxd", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
