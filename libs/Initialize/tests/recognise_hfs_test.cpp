// HFS and HFS+/HFSX recognisers over synthesised headers (no Debian tool makes
// them) and the probe images of Mac-made volumes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/images.h"
#include "kx/rec_probe.h"
#include "kx/test_support.h"

using namespace kx::test;

namespace {

// HFS stores its numbers big-endian, so the high byte goes first: 0x482B becomes the characters
// "H+".
void be16(std::vector<uint8_t>& b, size_t off, uint16_t v)
{
    b[off] = static_cast<uint8_t>(v >> 8);
    b[off + 1] = static_cast<uint8_t>(v);
}

void be32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    // The shift runs 24, 16, 8, 0, so byte 0 receives the top eight bits.
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A disk of 4096 bytes with an HFS+ style volume header at 1024.
std::vector<uint8_t> hfspDisk(uint16_t sig, uint16_t version, uint32_t blockSize, uint32_t total = 1000,
                              uint32_t freeBlocks = 100)
{
    // The header stays at byte 1024 whatever block size it states. The disk holds nothing else:
    // the 1000 blocks it claims by default are far more than its 4096 bytes, so a test that
    // accepts it relies on the header alone.
    std::vector<uint8_t> d(4096, 0);
    be16(d, 1024, sig);
    be16(d, 1026, version);
    be32(d, 1024 + 40, blockSize);
    be32(d, 1024 + 44, total);
    be32(d, 1024 + 48, freeBlocks);
    return d;
}

// A disk with an HFS master directory block at 1024.
std::vector<uint8_t> hfsDisk(uint32_t blockSize, uint16_t blocks, uint16_t freeBlocks, const std::string& name,
                             uint8_t nameLength)
{
    // The name follows its length byte, and the two are set independently, so a case can state any
    // length. The whole name is copied, not just nameLength bytes, and must fit into the disk
    // behind offset 1061.
    std::vector<uint8_t> d(4096, 0);
    d[1024] = 'B';
    d[1025] = 'D';
    be16(d, 1024 + 18, blocks);
    be32(d, 1024 + 20, blockSize);
    be16(d, 1024 + 28, 16);
    be16(d, 1024 + 34, freeBlocks);
    d[1024 + 36] = nameLength;
    std::memcpy(&d[1024 + 37], name.data(), name.size());
    return d;
}

}  // namespace

TEST(RecogniseHfsPlus, SignatureVersionAndBlockSize)
{
    struct Case {
        const char* name;
        uint16_t sig;
        uint16_t version;
        uint32_t blockSize;
        int code;  // 0 refused
    };
    // Each signature goes with one version: "H+" with 4, "HX" with 5. Block sizes are powers of
    // two from 512 bytes to 1 MiB, and the rows sit on both sides of each limit. 0x80000000 is a
    // power of two as well, but would turn negative as an int. The signature 0x4244 is that of
    // plain HFS.
    const Case cases[] = {
        {"HFS+ version 4", 0x482B, 4, 4096, FS_HFSPLUS},
        {"HFSX version 5", 0x4858, 5, 4096, FS_HFSX},
        {"HFS+ signature with version 5", 0x482B, 5, 4096, 0},
        {"HFSX signature with version 4", 0x4858, 4, 4096, 0},
        {"other signature", 0x4244, 4, 4096, 0},
        {"block size 512", 0x482B, 4, 512, FS_HFSPLUS},
        {"block size 1 MiB", 0x482B, 4, 1u << 20, FS_HFSPLUS},
        {"block size 2 MiB", 0x482B, 4, 2u << 20, 0},
        {"block size 1536, not a power of two", 0x482B, 4, 1536, 0},
        {"block size 0", 0x482B, 4, 0, 0},
        {"block size 256", 0x482B, 4, 256, 0},
        {"block size 0x80000000", 0x482B, 4, 0x80000000u, 0},
    };
    for (const auto& c : cases) {
        RecProbe p(hfspDisk(c.sig, c.version, c.blockSize));
        const int r = check_HFSP(p.node(), p.part());
        if (c.code == 0) {
            EXPECT_EQ(r, 1) << c.name;
            EXPECT_EQ(p.part()->probe, nullptr) << c.name;
            // After a refusal the record must not keep a block size taken from the rejected
            // header.
            EXPECT_EQ(get_blocksize(p.part()), 0) << c.name;
            continue;
        }
        ASSERT_EQ(r, 0) << c.name;
        EXPECT_EQ(p.part()->type, c.code) << c.name;
        EXPECT_STREQ(p.part()->fs_name, c.code == FS_HFSX ? "HFSX" : "HFS+");
        EXPECT_EQ(get_blocksize(p.part()), static_cast<int>(c.blockSize)) << c.name;
        // Every disk here has the default 100 free blocks, so 4096-byte blocks give 409600 bytes.
        EXPECT_EQ(get_partition_free_size(p.part()), 100ull * c.blockSize) << c.name;
    }
    // Eleven free blocks out of ten contradict each other, although signature, version and block
    // size are all valid.
    RecProbe moreFree(hfspDisk(0x482B, 4, 4096, 10, 11));
    EXPECT_EQ(check_HFSP(moreFree.node(), moreFree.part()), 1);
}

TEST(RecogniseHfsPlus, AHeaderWithoutBlocksIsRefusedAsTheParserRefusesIt)
{
    // Zero free of zero blocks does not break the rule that free blocks may not exceed the total,
    // so an empty volume needs a check of its own.
    RecProbe empty(hfspDisk(0x482B, 4, 4096, 0, 0));
    EXPECT_EQ(check_HFSP(empty.node(), empty.part()), 1);
    EXPECT_EQ(empty.part()->probe, nullptr);
}

TEST(RecogniseHfs, MasterDirectoryBlock)
{
    struct Case {
        const char* name;
        uint32_t blockSize;
        uint16_t blocks;
        uint16_t freeBlocks;
        std::string volName;
        uint8_t nameLength;
        int result;
        const char* label;
    };
    // HFS asks only for a multiple of 512 up to 32 MiB, so 1536 passes here while HFS+ refuses it.
    // A name with refused characters costs the label but not the volume, whereas bad numbers
    // refuse the volume. The largest case comes to nearly 2 TiB, which needs 64-bit sizes.
    const Case cases[] = {
        {"plain", 1536, 100, 10, "Macintosh HD", 12, 0, "Macintosh HD"},
        {"name length capped at 27", 512, 100, 10, std::string(40, 'n'), 40, 0, "nnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {"name with a colon is cleared", 512, 100, 10, "a:b", 3, 0, ""},
        {"Mac Roman bytes are cleared", 512, 100, 10, "Caf\x8E", 4, 0, ""},
        {"block size 0", 0, 100, 10, "x", 1, 1, ""},
        {"block size not a multiple of 512", 1000, 100, 10, "x", 1, 1, ""},
        {"block size above 32 MiB", 64u << 20, 100, 10, "x", 1, 1, ""},
        {"no blocks", 512, 0, 0, "x", 1, 1, ""},
        {"more free than blocks", 512, 10, 11, "x", 1, 1, ""},
        {"largest volume: 65535 blocks of 32 MiB", 32u << 20, 65535, 0, "x", 1, 0, "x"},
    };
    for (const auto& c : cases) {
        RecProbe p(hfsDisk(c.blockSize, c.blocks, c.freeBlocks, c.volName, c.nameLength));
        EXPECT_EQ(check_HFS(p.node(), p.part()), c.result) << c.name;
        EXPECT_STREQ(p.part()->label, c.label) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(p.part()->type, FS_HFS) << c.name;
            EXPECT_STREQ(p.part()->fs_name, "HFS");
            EXPECT_EQ(get_blocksize(p.part()), static_cast<int>(c.blockSize)) << c.name;
            // Widening first keeps the product out of 32-bit arithmetic, as a block count times 32
            // MiB can exceed it.
            EXPECT_EQ(get_partition_free_size(p.part()), uint64_t{c.freeBlocks} * c.blockSize) << c.name;
        }
    }
}

TEST(RecogniseHfs, RealProbeImages)
{
    // Each image gets a block of its own because the macro declares the variable it is given, and
    // both use the same name.
    TempDir dir;
    {
        KX_REQUIRE_REALDATA(xz, "util-linux/tests/ts/blkid/images-fs/hfs.img.xz");
        ASSERT_TRUE(unxz(xz, dir.file("hfs.img")));
        RecProbe p(dir.file("hfs.img"));
        ASSERT_EQ(check_HFS(p.node(), p.part()), 0);
        EXPECT_STREQ(p.part()->label, "BBB");
        EXPECT_EQ(get_blocksize(p.part()), 512);
        // The two formats place their headers at the same offset, so the signature has to keep the
        // HFS+ recogniser away from an HFS volume.
        EXPECT_NE(check_HFSP(p.node(), p.part()), 0);
    }
    {
        KX_REQUIRE_REALDATA(xz, "util-linux/tests/ts/blkid/images-fs/hfsplus.img.xz");
        ASSERT_TRUE(unxz(xz, dir.file("hfsplus.img")));
        RecProbe p(dir.file("hfsplus.img"));
        ASSERT_EQ(check_HFSP(p.node(), p.part()), 0);
        EXPECT_EQ(p.part()->type, FS_HFSPLUS);
        // The HFS+ volume header has no name field, so the header alone gives no label.
        EXPECT_STREQ(p.part()->label, "");
        EXPECT_EQ(get_blocksize(p.part()), 4096);
    }
}

TEST(RecogniseHfs, SearchTwinsAndNullRecords)
{
    auto disk = hfspDisk(0x4858, 5, 8192);
    RecProbe p(disk);
    uint8_t* block = MALLOC(512);
    // The search functions take the header itself, not the start of the disk, so the copy begins
    // at byte 1024.
    std::memcpy(block, &disk[1024], 512);
    ASSERT_EQ(search_HFSP(p.dev(), block, p.part()), 0);
    EXPECT_EQ(p.part()->probe, block);
    EXPECT_EQ(get_blocksize(p.part()), 8192);
    std::vector<uint8_t> junk(512, 0);
    // The HFS search refuses zeros and also drops the block that the HFS+ search had put into the
    // record.
    EXPECT_EQ(__search_HFS(p.dev(), junk.data(), p.part()), 1);
    EXPECT_EQ(p.part()->probe, nullptr);
    // The getters answer zero for a null record, so callers may ask without checking first.
    EXPECT_EQ(get_blocksize(nullptr), 0);
    EXPECT_EQ(get_partition_free_size(nullptr), 0u);
    EXPECT_EQ(check_HFS(nullptr, nullptr), 1);
    EXPECT_NE(test_HFSP(nullptr, nullptr, p.part()), 0);
}
