// ext2/3/4, exFAT and ISO 9660 recognisers over volumes made by mke2fs,
// mkfs.exfat and genisoimage, with single-field corruptions of the superblock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/byte_view.h"
#include "kx/images.h"
#include "kx/rec_probe.h"
#include "kx/test_support.h"

using namespace kx::test;

namespace {
// Equals 8192 blocks of 1024 bytes, the count that the damaged free-block case below relies on.
constexpr uint64_t kVolumeBytes = 8ull << 20;
}

// Makes a volume of each kind and compares the record with values read straight from the image.
// The label given to mke2fs is expected to stay out of the record.
TEST(RecogniseExt, KindsFromMke2fs)
{
    KX_REQUIRE_TOOL("mke2fs");
    struct Case {
        const char* type;
        int blockSize;
        int code;
        const char* name;
    };
    const Case cases[] = {
        {"ext2", 1024, FS_EXT2, "EXT2"},
        {"ext3", 1024, FS_EXT3, "EXT3"},
        {"ext4", 4096, FS_EXT4, "EXT4"},
        {"ext2", 4096, FS_EXT2, "EXT2"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string img = dir.file(std::string(c.type) + ".img");
        ASSERT_TRUE(mke2fs(img, c.type, kVolumeBytes, c.blockSize, 256, {}, "ignored")) << c.type;
        RecProbe p(img, 0, kVolumeBytes);
        ASSERT_EQ(check_EXT(p.node(), p.part()), 0) << c.type;
        EXPECT_EQ(p.part()->type, c.code) << c.type;
        EXPECT_STREQ(p.part()->fs_name, c.name);
        EXPECT_STREQ(p.part()->label, "");
        EXPECT_EQ(get_blocksize(p.part()), c.blockSize) << c.type;
        const auto bytes = readFile(img);
        // The superblock starts at byte 1024 and keeps its free block count at offset 12,
        // little-endian. Multiplied by the block size, it gives the free bytes expected below.
        const uint32_t freeBlocks = *kx::ByteView(bytes.data(), bytes.size()).le32(1024 + 12);
        EXPECT_EQ(get_partition_free_size(p.part()), uint64_t{freeBlocks} * c.blockSize) << c.type;
        // A record smaller than the file system refuses it.
        p.reset(0, kVolumeBytes / 2);
        EXPECT_EQ(check_EXT(p.node(), p.part()), 1) << c.type;
    }
}

// Starts from one plain ext2 image and switches on single feature bits, so a change of kind can
// come only from that bit.
TEST(RecogniseExt, FeatureWordsDecideTheKind)
{
    KX_REQUIRE_TOOL("mke2fs");
    TempDir dir;
    const std::string img = dir.file("ext2.img");
    ASSERT_TRUE(mke2fs(img, "ext2", kVolumeBytes));
    const auto base = readFile(img);
    struct Case {
        const char* name;
        size_t offset;
        // Added with OR, so features that mke2fs already set in the same byte stay on.
        uint8_t orBits;
        int code;
    };
    const Case cases[] = {
        {"journal only: ext3", 1024 + 92, 0x04, FS_EXT3},
        {"extents: ext4", 1024 + 96, 0x40 << 1, FS_EXT4},
        {"64bit: ext4", 1024 + 97, 0x01, FS_EXT4},
        {"huge_file: ext4", 1024 + 100, 0x08, FS_EXT4},
        {"dir_nlink: ext4", 1024 + 100, 0x20, FS_EXT4},
        {"sparse_super only: ext2", 1024 + 100, 0x01, FS_EXT2},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps the bits of earlier cases from adding up.
        auto bytes = base;
        bytes[c.offset] |= c.orBits;
        RecProbe p(bytes);
        ASSERT_EQ(check_EXT(p.node(), p.part()), 0) << c.name;
        EXPECT_EQ(p.part()->type, c.code) << c.name;
    }
}

// Overwrites one superblock field at a time in a valid image, so each refusal is due to that field
// alone.
TEST(RecogniseExt, DamagedSuperblocksAreRefused)
{
    KX_REQUIRE_TOOL("mke2fs");
    TempDir dir;
    const std::string img = dir.file("ext2.img");
    ASSERT_TRUE(mke2fs(img, "ext2", kVolumeBytes));
    const auto base = readFile(img);
    struct Case {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    // Offsets count from the superblock and values are little-endian. The valid magic is 0xEF53,
    // so 54 EF is off by one. A log block size of 3 means 1024 << 3 = 8192-byte blocks. The free
    // count 00 20 is 0x2000 = 8192, as many as the volume has blocks, which leaves none for the
    // superblock itself.
    const Case cases[] = {
        {"magic", 56, {0x54, 0xEF}},
        {"log block size 3", 24, {3, 0, 0, 0}},
        {"log block size huge", 24, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"free blocks = blocks", 12, {0x00, 0x20, 0, 0}},
        {"free inodes past inodes", 16, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"errors 4", 60, {4, 0}},
        {"state 4", 58, {4, 0}},
        {"no blocks", 4, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto bytes = base;
        std::memcpy(&bytes[1024 + c.offset], c.bytes.data(), c.bytes.size());
        RecProbe p(bytes);
        EXPECT_EQ(check_EXT(p.node(), p.part()), 1) << c.name;
        // A refused record must not keep a probe buffer.
        EXPECT_EQ(p.part()->probe, nullptr) << c.name;
    }
    // Null arguments must give a refusal, not a crash.
    EXPECT_NE(test_EXT(nullptr, nullptr), 0);
}

TEST(RecogniseExt, RealProbeImages)
{
    struct Case {
        const char* rel;
        int code;
    };
    const Case cases[] = {
        {"util-linux/tests/ts/blkid/images-fs/ext2.img.xz", FS_EXT2},
        {"util-linux/tests/ts/blkid/images-fs/ext3.img.xz", FS_EXT3},
    };
    TempDir dir;
    // Both images unpack to the same name, so the probe is built only after unxz has replaced the
    // file.
    for (const auto& c : cases) {
        KX_REQUIRE_REALDATA(xz, c.rel);
        ASSERT_TRUE(unxz(xz, dir.file("e.img")));
        RecProbe p(dir.file("e.img"));
        ASSERT_EQ(check_EXT(p.node(), p.part()), 0) << c.rel;
        EXPECT_EQ(p.part()->type, c.code) << c.rel;
    }
}

// Runs the FAT and NTFS recognisers first on the same record, so their refusals must leave it fit
// for check_EXFAT.
TEST(RecogniseExfat, MkfsExfatVolumeHasNoCopyBlockSize)
{
    KX_REQUIRE_TOOL("mkfs.exfat");
    TempDir dir;
    const std::string img = dir.file("exfat.img");
    ASSERT_TRUE(makeSparseFile(img, kVolumeBytes));
    ASSERT_EQ(run({"mkfs.exfat", "-L", "STICK", img}).status, 0);
    RecProbe p(img, 0, kVolumeBytes);
    EXPECT_NE(check_FAT(p.node(), p.part()), 0);
    EXPECT_NE(check_NTFS(p.node(), p.part()), 0);
    ASSERT_EQ(check_EXFAT(p.node(), p.part()), 0);
    EXPECT_EQ(p.part()->type, FS_EXFAT);
    EXPECT_STREQ(p.part()->fs_name, "exFAT");
    // The volume was labelled STICK, yet the recogniser leaves the label empty.
    EXPECT_STREQ(p.part()->label, "");
    EXPECT_EQ(get_blocksize(p.part()), 0);
    // The volume is freshly made, but the expected free size is simply half of the record, 4 MiB
    // of 8, not a count of free clusters.
    EXPECT_EQ(get_partition_free_size(p.part()), kVolumeBytes / 2);
}

TEST(RecogniseExfat, RealProbeImage)
{
    KX_REQUIRE_REALDATA(xz, "util-linux/tests/ts/blkid/images-fs/exfat.img.xz");
    TempDir dir;
    ASSERT_TRUE(unxz(xz, dir.file("x.img")));
    RecProbe p(dir.file("x.img"));
    ASSERT_EQ(check_EXFAT(p.node(), p.part()), 0);
    EXPECT_EQ(get_blocksize(p.part()), 0);
}

TEST(RecogniseIso, GenisoimageVolume)
{
    KX_REQUIRE_TOOL("genisoimage");
    TempDir dir;
    const std::string tree = dir.file("tree");
    ASSERT_EQ(run({"mkdir", tree}).status, 0);
    ASSERT_TRUE(writeFile(tree + "/a.txt", std::string(5000, 'a')));
    const std::string iso = dir.file("v.iso");
    ASSERT_EQ(run({"genisoimage", "-quiet", "-V", "DISC", "-o", iso, tree}).status, 0);
    const uint64_t isoSize = readFile(iso).size();

    // The record starts at the descriptor, sector 16 of 2048 bytes, which is byte 32768, and not
    // at the start of the disc.
    RecProbe p(iso, 16 * 2048);  // the primary volume descriptor
    ASSERT_EQ(check_ISO(p.node(), p.part()), 0);
    EXPECT_EQ(p.part()->type, FS_ISO9660);
    EXPECT_STREQ(p.part()->fs_name, "ISO9660");
    EXPECT_EQ(p.part()->size, isoSize);
    // Fatal on failure, because the next check reads through this pointer.
    ASSERT_NE(p.part()->probe, nullptr);
    // The kept descriptor holds 2048 at byte 1395, while get_blocksize still answers 0 for this
    // kind.
    EXPECT_EQ(*kx::ByteView(p.part()->probe, 2048).le32(1395), 2048u);
    EXPECT_EQ(get_blocksize(p.part()), 0);

    // The volume size is stored twice, little-endian at offset 80 and big-endian at 84. Changing
    // only the second copy to 1 makes them disagree: the volume is still recognised, but its size
    // becomes 0.
    ASSERT_TRUE(patchFile(iso, 16 * 2048 + 84, {0, 0, 0, 1}));
    RecProbe mismatch(iso, 16 * 2048);
    // Text already in fs_name must survive, with the recogniser adding to it.
    std::strcpy(mismatch.part()->fs_name, "CD-");
    ASSERT_EQ(check_ISO(mismatch.node(), mismatch.part()), 0);
    EXPECT_STREQ(mismatch.part()->fs_name, "CD-ISO");
    EXPECT_EQ(mismatch.part()->size, 0u);

    // A record at byte 0 sees the area before the descriptors, so it is refused.
    RecProbe boot(iso, 0);
    EXPECT_EQ(check_ISO(boot.node(), boot.part()), 1);
    EXPECT_EQ(boot.part()->probe, nullptr);
    // Only 100 bytes are left here, too few for a 2048-byte descriptor.
    boot.reset(isoSize - 100);
    EXPECT_EQ(check_ISO(boot.node(), boot.part()), 1);
}
