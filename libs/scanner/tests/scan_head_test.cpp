/*
 * Pins the saved partition image byte by byte, then takes a whole head through a real file and
 * back. The refusal cases reuse that file with another magic, a lower limit and a shortened
 * length, so each one fails at a different check in readScanHead.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kx/scan_head.h"
#include "kx/test_support.h"

namespace {

// The size needs 33 bits and the start has its low 32 bits all zero, so a field cut to 32 bits
// would show up. The two pointers are made-up values that are only compared or dropped, never
// followed.
Partiton_Struct samplePartition()
{
    Partiton_Struct p{};
    p.device_number = 3;
    std::strcpy(p.label, "DATA");
    std::strcpy(p.fs_name, "FAT32");
    p.size = 0x123456789ull;
    p.type = FS_FAT32;
    p.start = 0x10000000000ull;  // past 1 TiB: needs all 64 bits
    p.boot = 1;
    p.link = PARTITION_LINK_PRIVATE;
    p.device = reinterpret_cast<Physics_Device_Struct*>(0x1234);  // must never reach the file
    p.probe = reinterpret_cast<uint8_t*>(0x5678);
    return p;
}

TEST(ScanHead, PartitionImageIsLittleEndianAtFixedOffsetsWithPointersZero)
{
    uint8_t image[kx::scanhead::kPartitionImageSize];
    kx::scanhead::serializePartition(samplePartition(), image);
    const kx::ByteView v(image, sizeof image);
    namespace p = kx::scanhead::part;
    EXPECT_EQ(*v.le32(p::kDeviceNumber), 3u);
    EXPECT_TRUE(v.equals(p::kLabel, "DATA"));
    EXPECT_TRUE(v.equals(p::kFsName, "FAT32"));
    EXPECT_EQ(*v.le64(p::kSize), 0x123456789ull);
    EXPECT_EQ(*v.le32(p::kType), uint32_t{FS_FAT32});
    EXPECT_EQ(*v.le64(p::kStart), 0x10000000000ull);
    EXPECT_EQ(*v.u8(p::kBoot), 1);
    // PARTITION_LINK_PRIVATE is the character '?', stored as one byte.
    EXPECT_EQ(*v.u8(p::kLink), '?');
    for (size_t off : {p::kNameBlock, p::kDevice, p::kProbe})
        EXPECT_EQ(*v.le32(off), 0u) << "pointer slot at " << off;

    // The parse must bring back the values but not the sample's pointers, which come back null.
    Partiton_Struct back{};
    ASSERT_TRUE(kx::scanhead::parsePartition(v, back));
    EXPECT_EQ(back.start, 0x10000000000ull);
    EXPECT_STREQ(back.label, "DATA");
    EXPECT_EQ(back.device, nullptr);
    EXPECT_EQ(back.probe, nullptr);
}

TEST(ScanHead, RoundTripAndRefusals)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("velorum.res");
    uint8_t identity[kx::scanhead::kIdentitySize] = {};
    std::strcpy(reinterpret_cast<char*>(identity), "ACME Disk");
    const uint8_t extra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        std::FILE* f = std::fopen(path.c_str(), "wb+");
        ASSERT_TRUE(f);
        ASSERT_TRUE(kx::scanhead::writeScanHead(f, kx::scanhead::kMagicHfspDelete, identity, samplePartition(),
                                                kx::ByteView(extra, sizeof extra)));
        // Closing flushes the buffered bytes, so the size read next is the full 430.
        std::fclose(f);
    }
    // magic + descriptor + identity + partition + 8-byte extra block
    EXPECT_EQ(kx::test::readFile(path).size(), 18u + 20 + 260 + 124 + 8);

    std::FILE* f = std::fopen(path.c_str(), "rb");
    kx::scanhead::ScanHead head;
    // The limit equals the block's 8 bytes, which is still accepted.
    EXPECT_EQ(kx::scanhead::readScanHead(f, kx::scanhead::kMagicHfspDelete, 8, head), kx::Status::Ok);
    EXPECT_EQ(head.extraLength, 8u);
    EXPECT_EQ(head.extraOffset, 18u + 20 + 260 + 124);
    EXPECT_STREQ(reinterpret_cast<char*>(head.identity), "ACME Disk");
    EXPECT_EQ(head.partition.start, 0x10000000000ull);
    // The shorter magic needs only 415 bytes, so the size check passes and the text comparison
    // refuses it. Each call seeks back to the start, so one open file serves all three.
    EXPECT_EQ(kx::scanhead::readScanHead(f, kx::scanhead::kMagicNtfsDelete, 8, head), kx::Status::NotThisFs);
    // The block fits in the file, but 8 is over the caller's limit of 4.
    EXPECT_EQ(kx::scanhead::readScanHead(f, kx::scanhead::kMagicHfspDelete, 4, head), kx::Status::Corrupt);
    std::fclose(f);

    // Truncated inside the extra block: the declared length no longer fits.
    auto bytes = kx::test::readFile(path);
    // 429 bytes less the 422-byte head leaves 7, one short of the declared 8.
    bytes.resize(bytes.size() - 1);
    ASSERT_TRUE(kx::test::writeFile(path, bytes));
    f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(kx::scanhead::readScanHead(f, kx::scanhead::kMagicHfspDelete, 8, head), kx::Status::Corrupt);
    std::fclose(f);
}

}  // namespace
