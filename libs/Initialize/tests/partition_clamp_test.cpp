// A volume whose header claims more than its disk or its table slot holds is
// listed at what it can really have, and reads stop at the device's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/images.h"
#include "kx/part_tables.h"
#include "kx/test_support.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1 << 20;

// Little-endian bytes of v, lowest first: le(2^32, 8) gives 0 0 0 0 1 0 0 0. Width must not exceed
// 8, since the shift would reach 64 bits.
std::vector<uint8_t> le(uint64_t v, size_t width)
{
    std::vector<uint8_t> out(width);
    for (size_t i = 0; i < width; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}
// HFS+ keeps its header fields big-endian, unlike ext2 and NTFS.
std::vector<uint8_t> be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

class PartitionClamp : public ::testing::Test {
protected:
    void TearDown() override { kx::test::releaseDisks(); }
    kx::test::TempDir dir;
};

TEST_F(PartitionClamp, HeaderSizesAreCutToTheDisk)
{
    KX_REQUIRE_TOOL("mke2fs");
    KX_REQUIRE_TOOL("mkntfs");
    struct Case {
        const char* name;
        std::string image;
        // Byte offset of the header's size field within the image.
        uint64_t at;
        std::vector<uint8_t> bytes;
    };
    ASSERT_TRUE(kx::test::mke2fs(dir.file("ext.img"), "ext2", 4 * kMiB));
    ASSERT_TRUE(kx::test::mkntfs(dir.file("ntfs.img"), 4 * kMiB));
    ASSERT_TRUE(kx::test::makeSparseFile(dir.file("hfs.img"), 4 * kMiB));
    // 1024 blocks of 4096 bytes match the 4 MiB file, so the header is truthful until the loop
    // patches its block count.
    ASSERT_TRUE(kx::test::patchFile(dir.file("hfs.img"), 1024, kx::test::hfsPlusHeader(4096, 1024)));
    const Case cases[] = {
        {"ext2 block count 2^32-1 (4 TiB)", dir.file("ext.img"), 1024 + 4, le(0xFFFFFFFFu, 4)},
        {"NTFS total sectors 2^32 (2 TiB)", dir.file("ntfs.img"), 0x28, le(uint64_t{1} << 32, 8)},
        {"HFS+ total blocks 2^32-1 (16 TiB)", dir.file("hfs.img"), 1024 + 44, be32(0xFFFFFFFFu)},
    };
    // Without clamping, the ext2 case, for example, would report (2^32 - 1) x 1 KiB, close to 4
    // TiB, for a 4 MiB file.
    for (const Case& c : cases) {
        ASSERT_TRUE(kx::test::patchFile(c.image, c.at, c.bytes)) << c.name;
        kx::test::scanDisks({c.image});
        const auto parts = kx::test::listedPartitions();
        ASSERT_EQ(parts.size(), 1u) << c.name;
        EXPECT_EQ(parts[0]->size, 4 * kMiB) << c.name;
        // A read at the end of the disk delivers nothing and leaves zeros.
        std::vector<uint8_t> buf(kSector, 0xAA);
        // The volume fills an image without a table, so its offset 4 MiB is the disk's end as
        // well. The 0xAA fill shows that the zeros come from the read.
        EXPECT_LT(parts[0]->device->ops->read(parts[0]->device, buf.data(), kSector, 4 * kMiB), 0) << c.name;
        EXPECT_EQ(buf, std::vector<uint8_t>(kSector, 0)) << c.name;
        kx::test::releaseDisks();
    }
}

TEST_F(PartitionClamp, HeaderSizesAreCutToTheTableSlot)
{
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("sgdisk");
    ASSERT_TRUE(kx::test::mkntfs(dir.file("ntfs.img"), 4 * kMiB));
    const std::string mbr = dir.file("mbr.img"), gpt = dir.file("gpt.img");
    ASSERT_TRUE(kx::test::makeSparseFile(mbr, 32 * kMiB));
    // The slot is 8192 sectors, 4 MiB, from sector 2048, just like the GPT one below.
    ASSERT_TRUE(kx::test::patchFile(mbr, 0, kx::test::mbrSector({{0x07, 2048, 8192}})));
    ASSERT_TRUE(kx::test::makeSparseFile(gpt, 32 * kMiB));
    ASSERT_TRUE(kx::test::sgdisk(gpt, {"-n", "1:2048:+4M", "-t", "1:0700"}));
    for (const std::string& d : {mbr, gpt}) {
        ASSERT_TRUE(kx::test::embed(d, 2048 * kSector, dir.file("ntfs.img")));
        // The header claims 16 MiB, the slot holds 4 MiB, the disk 31 MiB after the start.
        ASSERT_TRUE(kx::test::patchFile(d, 2048 * kSector + 0x28, le(32767, 8)));
        kx::test::scanDisks({d});
        const auto parts = kx::test::listedPartitions();
        ASSERT_EQ(parts.size(), 1u) << d;
        // 32767 sectors are just under 16 MiB and would fit on the rest of the disk, so a result
        // of 4 MiB can come only from the table slot.
        EXPECT_EQ(parts[0]->size, 4 * kMiB) << d;
        kx::test::releaseDisks();
    }
}

}  // namespace
