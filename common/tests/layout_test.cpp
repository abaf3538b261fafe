// Table tests of the shared on-disk parsers: one good sector each, then one
// damaged field per rejection reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kx/layout/ext.h"
#include "kx/layout/fat.h"
#include "kx/layout/hfsplus.h"
#include "kx/layout/ntfs.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Patch = std::function<void(Bytes&)>;

void le(Bytes& b, size_t off, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

void be(Bytes& b, size_t off, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        b[off + width - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

kx::ByteView view(const Bytes& b) { return kx::ByteView(b.data(), b.size()); }

// ---- FAT ----

Bytes floppyBoot()
{
    Bytes b(512, 0);
    b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
    le(b, 11, 512, 2);   // bytes per sector
    b[13] = 1;           // sectors per cluster
    le(b, 14, 1, 2);     // reserved
    b[16] = 2;           // FATs
    le(b, 17, 224, 2);   // root entries: 14 sectors
    le(b, 19, 2880, 2);  // total
    b[21] = 0xF0;
    le(b, 22, 9, 2);     // FAT length
    le(b, 510, 0xAA55, 2);
    return b;
}

TEST(ParseBpb, AFloppyGivesItsAreasAndFat12)
{
    const auto r = kx::fat::parseBpb(view(floppyBoot()));
    ASSERT_TRUE(r.ok()) << kx::fat::rejectName(r.reason);
    EXPECT_EQ(r.geometry.bytesPerSector, 512u);
    EXPECT_EQ(r.geometry.rootDirSectors, 14u);
    EXPECT_EQ(r.geometry.dataStart, 1u + 2 * 9 + 14);
    EXPECT_EQ(r.geometry.clusters, 2880u - 33);
    EXPECT_EQ(r.geometry.kind, kx::fat::FatKind::Fat12);
}

TEST(ParseBpb, AFat32BootSectorUsesTheWideFields)
{
    Bytes b = floppyBoot();
    b[13] = 8;
    le(b, 14, 32, 2);
    le(b, 17, 0, 2);
    le(b, 19, 0, 2);
    le(b, 22, 0, 2);
    le(b, 32, 1000000, 4);
    le(b, 36, 8000, 4);
    le(b, 44, 2, 4);
    const auto r = kx::fat::parseBpb(view(b));
    ASSERT_TRUE(r.ok()) << kx::fat::rejectName(r.reason);
    EXPECT_EQ(r.geometry.totalSectors, 1000000u);
    EXPECT_EQ(r.geometry.fatLength, 8000u);
    EXPECT_EQ(r.geometry.rootCluster, 2u);
    EXPECT_EQ(r.geometry.clusters, (1000000u - 32 - 16000) / 8);
    EXPECT_EQ(r.geometry.kind, kx::fat::FatKind::Fat32);
}

TEST(ParseBpb, EachBrokenFieldNamesItsReason)
{
    using R = kx::fat::BpbReject;
    const struct {
        const char* what;
        Patch patch;
        R want;
    } cases[] = {
        {"short", [](Bytes& b) { b.resize(40); }, R::Short},
        {"sector size not a power of two", [](Bytes& b) { le(b, 11, 300, 2); }, R::SectorSize},
        {"sector size too large", [](Bytes& b) { le(b, 11, 8192, 2); }, R::SectorSize},
        {"sector size too small", [](Bytes& b) { le(b, 11, 256, 2); }, R::SectorSize},
        {"no sectors per cluster", [](Bytes& b) { b[13] = 0; }, R::ClusterSize},
        {"three sectors per cluster", [](Bytes& b) { b[13] = 3; }, R::ClusterSize},
        {"no FAT", [](Bytes& b) { b[16] = 0; }, R::NoFats},
        {"no total", [](Bytes& b) { le(b, 19, 0, 2); }, R::NoTotal},
        {"FATs past the total", [](Bytes& b) { le(b, 22, 2000, 2); }, R::AreasPastTotal},
    };
    for (const auto& c : cases) {
        Bytes b = floppyBoot();
        c.patch(b);
        const auto r = kx::fat::parseBpb(view(b));
        EXPECT_EQ(r.reason, c.want) << c.what;
        EXPECT_STRNE(kx::fat::rejectName(r.reason), "unknown") << c.what;
    }
}

// ---- NTFS ----

Bytes ntfsBoot()
{
    Bytes b(512, 0);
    std::memcpy(&b[3], "NTFS    ", 8);
    le(b, 0x0B, 512, 2);
    b[0x0D] = 8;
    le(b, 0x28, 1000000, 8);
    le(b, 0x30, 4, 8);
    b[0x40] = 0xF6;  // 2^10: 1024-byte records
    b[0x44] = 1;     // one cluster: 4096-byte index blocks
    le(b, 510, 0xAA55, 2);
    return b;
}

TEST(ParseNtfsBoot, AGoodBootSectorGivesItsSizes)
{
    const auto r = kx::ntfs::parseNtfsBoot(view(ntfsBoot()));
    ASSERT_TRUE(r.ok()) << kx::ntfs::rejectName(r.reason);
    EXPECT_EQ(r.geometry.clusterSize, 4096u);
    EXPECT_EQ(r.geometry.recordSize, 1024u);
    EXPECT_EQ(r.geometry.indexSize, 4096u);
    EXPECT_EQ(r.geometry.totalClusters, 1000000u / 8);
    EXPECT_EQ(r.geometry.mftCluster, 4u);
}

TEST(ParseNtfsBoot, EachBrokenFieldNamesItsReason)
{
    using R = kx::ntfs::BootReject;
    const struct {
        const char* what;
        Patch patch;
        R want;
    } cases[] = {
        {"short", [](Bytes& b) { b.resize(100); }, R::Short},
        {"foreign name", [](Bytes& b) { std::memcpy(&b[3], "MSDOS5.0", 8); }, R::NotNtfs},
        {"sector size", [](Bytes& b) { le(b, 0x0B, 100, 2); }, R::SectorSize},
        {"no sectors per cluster", [](Bytes& b) { b[0x0D] = 0; }, R::ClusterSize},
        {"three sectors per cluster", [](Bytes& b) { b[0x0D] = 3; }, R::ClusterSize},
        {"record of three clusters", [](Bytes& b) { b[0x40] = 3; }, R::RecordSize},
        {"index block of three clusters", [](Bytes& b) { b[0x44] = 3; }, R::IndexSize},
        {"no clusters", [](Bytes& b) { le(b, 0x28, 0, 8); }, R::TotalClusters},
        {"MFT past the end", [](Bytes& b) { le(b, 0x30, 1u << 30, 8); }, R::MftOutside},
    };
    for (const auto& c : cases) {
        Bytes b = ntfsBoot();
        c.patch(b);
        const auto r = kx::ntfs::parseNtfsBoot(view(b));
        EXPECT_EQ(r.reason, c.want) << c.what;
        EXPECT_STRNE(kx::ntfs::rejectName(r.reason), "unknown") << c.what;
    }
}

TEST(ParseNtfsBoot, SectorsPerClusterByte)
{
    const struct {
        uint8_t raw;
        std::optional<uint32_t> want;
    } cases[] = {
        {0, std::nullopt}, {1, 1u}, {3, std::nullopt}, {128, 128u},
        {0xF4, 4096u},   // 2^12: the large-cluster form
        {0xF3, 8192u},   // 2^13 sectors
        {0x81, std::nullopt}, {0xFF, 2u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::ntfs::decodeSectorsPerCluster(c.raw), c.want) << int{c.raw};
}

// ---- ext ----

Bytes extSuper()
{
    Bytes b(1024, 0);
    le(b, 0, 4096, 4);    // inodes
    le(b, 4, 16384, 4);   // blocks
    le(b, 20, 1, 4);      // first data block
    le(b, 32, 8192, 4);   // blocks per group
    le(b, 40, 2048, 4);   // inodes per group
    le(b, 56, 0xEF53, 2);
    le(b, 76, 1, 4);      // dynamic revision
    le(b, 84, 11, 4);
    le(b, 88, 128, 2);
    le(b, 96, 0x2, 4);    // entry file types
    return b;
}

TEST(ParseExtSuper, AGoodSuperblockGivesItsGroups)
{
    kx::ext::Superblock s;
    const Bytes b = extSuper();
    ASSERT_EQ(kx::ext::parseExtSuper(view(b), s), kx::ext::SuperReject::None);
    EXPECT_EQ(s.blockSize, 1024u);
    EXPECT_EQ(s.groupCount, 2u);
    EXPECT_EQ(s.inodeSize, 128u);
    EXPECT_EQ(s.descSize, 32u);
}

TEST(ParseExtSuper, EachBrokenFieldNamesItsReason)
{
    using R = kx::ext::SuperReject;
    const struct {
        const char* what;
        Patch patch;
        R want;
    } cases[] = {
        {"short", [](Bytes& b) { b.resize(512); }, R::Short},
        {"magic", [](Bytes& b) { le(b, 56, 0x1234, 2); }, R::Magic},
        {"revision", [](Bytes& b) { le(b, 76, 2, 4); }, R::Revision},
        {"meta_bg", [](Bytes& b) { le(b, 96, 0x2 | 0x10, 4); }, R::Features},
        {"block size", [](Bytes& b) { le(b, 24, 7, 4); }, R::LogBlockSize},
        {"fragment size", [](Bytes& b) { le(b, 28, 1, 4); }, R::FragmentSize},
        {"inode size", [](Bytes& b) { le(b, 88, 100, 2); }, R::InodeSize},
        {"blocks per group", [](Bytes& b) { le(b, 32, 0, 4); }, R::BlocksPerGroup},
        {"inodes per group", [](Bytes& b) { le(b, 40, 9000, 4); }, R::InodesPerGroup},
        {"first data block", [](Bytes& b) { le(b, 20, 2, 4); }, R::FirstDataBlock},
        {"block count", [](Bytes& b) { le(b, 4, 2, 4); }, R::BlockCount},
        {"inode count", [](Bytes& b) { le(b, 0, 0, 4); }, R::InodeCount},
        {"descriptor size", [](Bytes& b) { le(b, 96, 0x2 | 0x80, 4); le(b, 254, 48, 2); }, R::DescSize},
        {"huge volume", [](Bytes& b) { le(b, 96, 0x2 | 0x80, 4); le(b, 254, 64, 2); le(b, 336, 1, 4); }, R::HugeVolume},
    };
    for (const auto& c : cases) {
        Bytes b = extSuper();
        c.patch(b);
        kx::ext::Superblock s;
        const auto r = kx::ext::parseExtSuper(view(b), s);
        EXPECT_EQ(r, c.want) << c.what;
        EXPECT_STRNE(kx::ext::rejectName(r), "unknown") << c.what;
    }
}

TEST(ParseExtSuper, BlockSizeFromItsLogField)
{
    const struct {
        uint32_t log;
        std::optional<uint32_t> want;
    } cases[] = {
        {0, 1024u}, {2, 4096u}, {3, 8192u}, {6, 65536u}, {7, std::nullopt}, {16, std::nullopt},
        {0xFFFFFFFF, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::ext::decodeBlockSize(c.log), c.want) << c.log;
}

TEST(ParseExtSuper, IncompatibleFeaturesByTheirNames)
{
    const struct {
        uint32_t bits;
        const char* want;
    } cases[] = {
        {0, ""},
        {0x8000, "inline_data"},
        {0x10 | 0x8000, "meta_bg, inline_data"},
        {0x10000 | 0x20000, "encrypt, casefold"},
        {0x80000000u, "0x80000000"},
        {0x20 | 0x1, "compression, 0x20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx::ext::incompatFeatureNames(c.bits), c.want) << c.bits;
}

// ---- HFS+ ----

Bytes hfsHeader()
{
    Bytes b(512, 0);
    be(b, 0, 0x482B, 2);
    be(b, 2, 4, 2);
    be(b, 40, 4096, 4);
    be(b, 44, 1000, 4);
    return b;
}

TEST(ParseHfsPlusHeader, AGoodHeaderGivesItsBlocks)
{
    const auto r = kx::hfsplus::parseHfsPlusHeader(view(hfsHeader()));
    ASSERT_TRUE(r.ok()) << kx::hfsplus::rejectName(r.reason);
    EXPECT_EQ(r.geometry.blockSize, 4096u);
    EXPECT_EQ(r.geometry.totalBlocks, 1000u);
    EXPECT_FALSE(r.geometry.hfsx());
}

TEST(ParseHfsPlusHeader, EachBrokenFieldNamesItsReason)
{
    using R = kx::hfsplus::HeaderReject;
    const struct {
        const char* what;
        Patch patch;
        R want;
    } cases[] = {
        {"short", [](Bytes& b) { b.resize(100); }, R::Short},
        {"signature", [](Bytes& b) { be(b, 0, 0x4244, 2); }, R::Signature},
        {"block size not a power of two", [](Bytes& b) { be(b, 40, 1000, 4); }, R::BlockSize},
        {"block size too small", [](Bytes& b) { be(b, 40, 256, 4); }, R::BlockSize},
        {"no blocks", [](Bytes& b) { be(b, 44, 0, 4); }, R::TotalBlocks},
    };
    for (const auto& c : cases) {
        Bytes b = hfsHeader();
        c.patch(b);
        const auto r = kx::hfsplus::parseHfsPlusHeader(view(b));
        EXPECT_EQ(r.reason, c.want) << c.what;
        EXPECT_STRNE(kx::hfsplus::rejectName(r.reason), "unknown") << c.what;
    }
}

}  // namespace
