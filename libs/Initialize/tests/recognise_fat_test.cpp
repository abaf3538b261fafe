// FAT recogniser: real volumes from mkfs.fat, synthetic boot sectors at the
// cluster-count boundaries, label rules and damaged boot sectors.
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

// FAT fields are little-endian, so the low byte goes first: 0xAA55 at offset 510 is stored as
// 0x55, then 0xAA. Neither this helper nor put32 checks the bounds, so the field must lie inside
// the vector.
void put16(std::vector<uint8_t>& b, size_t off, uint16_t v)
{
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// FAT12 and FAT16 share the Small layout, with a fixed root folder, and only the cluster count
// tells them apart. Fat32 keeps its root folder in a cluster chain.
enum class Layout { Small, Fat32 };

// A boot sector (padded to two sectors) describing exactly `clusters` clusters.
std::vector<uint8_t> fatBoot(uint32_t clusters, Layout layout, uint16_t bps = 512)
{
    // Two sectors in the volume's own sector size, so an image with 4096-byte sectors has 8192
    // bytes. Everything not set below stays zero, and some zeros matter, such as the unused one of
    // the two total-sector fields.
    std::vector<uint8_t> b(2 * size_t{bps}, 0);
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    put16(b, 11, bps);
    // One sector per cluster makes the number of data sectors equal to the number of clusters, so
    // the totals below can simply add `clusters`.
    b[13] = 1;
    b[16] = 2;
    b[21] = 0xF8;
    // The signature stays at 510 even when the sector is larger than 512 bytes.
    put16(b, 510, 0xAA55);
    uint64_t total = 0;
    if (layout == Layout::Small) {
        const uint16_t rootEntries = 512;
        // Two bytes per FAT entry plus at least a sector of slack, so the FAT always covers the
        // clusters. For 4084 clusters of 512 bytes it is (4340 * 2 + 2) / 512 + 1 = 17 sectors,
        // where 16 would do. The total is then 1 + 34 + 32 + 4084 = 4151.
        const uint32_t fatLen = ((clusters + bps / 2) * 2 + 2) / bps + 1;
        put16(b, 14, 1);
        put16(b, 17, rootEntries);
        put16(b, 22, static_cast<uint16_t>(fatLen));
        total = 1 + 2 * fatLen + (rootEntries * 32 + bps - 1) / bps + clusters;
        // The extended boot signature, which says that the serial number, label and type text
        // after it are present. The label itself is at 43.
        b[38] = 0x29;
        std::memcpy(&b[43], "SMALL      ", 11);
    } else {
        // Four bytes per entry, and two entries more than there are clusters because cluster
        // numbers start at 2. For 65525 clusters this gives 513 sectors, and the total becomes 32
        // + 1026 + 65525 = 66583.
        const uint32_t fatLen = ((clusters + 2 + bps / 4) * 4 - 4) / bps + 1;
        // The root entry count at 17 and the 16-bit FAT length at 22 stay zero in this layout. The
        // length goes into the 32-bit field at 36, and the root folder starts at cluster 2, the
        // first one.
        put16(b, 14, 32);
        put32(b, 36, fatLen);
        put32(b, 44, 2);
        total = 32 + 2 * uint64_t{fatLen} + clusters;
        std::memcpy(&b[71], "BIG        ", 11);
    }
    // The 16-bit total is used only when the value fits and the layout is Small. 65524 clusters
    // make 66071 sectors, so even that FAT16 volume needs the 32-bit field, while a Fat32 layout
    // uses it at any size.
    if (total < 0x10000 && layout == Layout::Small)
        put16(b, 19, static_cast<uint16_t>(total));
    else
        put32(b, 32, static_cast<uint32_t>(total));
    return b;
}

struct BoundaryCase {
    const char* name;
    uint32_t clusters;
    Layout layout;
    int expected;  // -1 refused
};

}  // namespace

TEST(RecogniseFat, ClusterCountBoundariesDecideTheKind)
{
    // The limits lie at 4085 and 65525 clusters: one below is still the smaller kind. The last two
    // rows combine a count with the other kind's layout, and such a contradiction must be refused,
    // not settled in favour of either side.
    const BoundaryCase cases[] = {
        {"4084 FAT12", 4084, Layout::Small, FS_FAT12},
        {"4085 FAT16", 4085, Layout::Small, FS_FAT16},
        {"65524 FAT16", 65524, Layout::Small, FS_FAT16},
        {"65525 FAT32", 65525, Layout::Fat32, FS_FAT32},
        {"65525 with a root folder is no FAT32", 65525, Layout::Small, -1},
        {"4085 without root entries is no FAT16", 4085, Layout::Fat32, -1},
    };
    for (const auto& c : cases) {
        RecProbe p(fatBoot(c.clusters, c.layout));
        // The sector is passed in directly, so no read takes part in the decision. The temporary
        // vector lives until the end of this statement, which is long enough for the call.
        const int r = test_FAT(p.dev(), fatBoot(c.clusters, c.layout).data(), p.part());
        if (c.expected < 0) {
            EXPECT_NE(r, 0) << c.name;
            // A refusal must leave the record's type as it was, since a caller could otherwise
            // take a half-recognised volume for a real one.
            EXPECT_EQ(p.part()->type, FS_UNKNOWN) << c.name;
        } else {
            EXPECT_EQ(r, 0) << c.name;
            EXPECT_EQ(p.part()->type, c.expected) << c.name;
        }
    }
}

TEST(RecogniseFat, BytesPerSectorMustMatchTheDevice)
{
    RecProbe on4k(fatBoot(5000, Layout::Small, 512), 4096);
    EXPECT_NE(check_FAT(on4k.node(), on4k.part()), 0);
    EXPECT_EQ(on4k.part()->probe, nullptr);

    // The same number of clusters in 4096-byte sectors fills an image of exactly two device
    // sectors. With one sector per cluster the block size reported below is the sector size
    // itself.
    RecProbe native(fatBoot(5000, Layout::Small, 4096), 4096);
    ASSERT_EQ(check_FAT(native.node(), native.part()), 0);
    EXPECT_EQ(native.part()->type, FS_FAT16);
    EXPECT_EQ(get_blocksize(native.part()), 4096);
}

// A volume whose sectors are larger than its disk's (a 4096-byte-sector disk
// imaged) is taken in its own sectors: its probe holds its first two sectors.
TEST(RecogniseFat, LargerSectorsThanTheDeviceAreTheVolumesOwn)
{
    struct Case {
        const char* name;
        uint16_t bps;
        int32_t deviceSector;
        bool accepted;
    };
    const Case cases[] = {
        {"512 on 512", 512, 512, true},     {"1024 on 512", 1024, 512, true},
        {"4096 on 512", 4096, 512, true},   {"4096 on 4096", 4096, 4096, true},
        {"512 on 4096", 512, 4096, false},  {"2048 on 4096", 2048, 4096, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> disk = fatBoot(5000, Layout::Small, c.bps);
        // 64 KiB leaves room for two sectors of any size in the table, the largest being 8192
        // bytes, so no accepted case fails for want of data.
        disk.resize(64 * 1024, 0);
        // The second sector's last bytes show that the probe reached it.
        disk[2 * size_t{c.bps} - 1] = 0x5A;
        RecProbe p(disk, c.deviceSector);
        const int r = check_FAT(p.node(), p.part());
        // A volume sector smaller than the device's is refused, a larger or equal one is taken.
        // The loop moves on here because the checks below dereference the probe, which is null
        // after a refusal.
        if (!c.accepted) {
            EXPECT_NE(r, 0) << c.name;
            EXPECT_EQ(p.part()->probe, nullptr) << c.name;
            continue;
        }
        ASSERT_EQ(r, 0) << c.name;
        ASSERT_NE(p.part()->probe, nullptr) << c.name;
        EXPECT_EQ(p.part()->type, FS_FAT16) << c.name;
        EXPECT_EQ(p.part()->probe[2 * size_t{c.bps} - 1], 0x5A) << c.name;
        EXPECT_EQ(get_blocksize(p.part()), c.bps) << c.name;
    }
}

TEST(RecogniseFat, RecordSizeSmallerThanTheVolumeRefuses)
{
    const auto boot = fatBoot(5000, Layout::Small);
    // 5000 clusters make a volume of 5075 sectors, while a record of 1 MiB holds 2048. The same
    // boot sector passes once the record grows to 64 MiB, or 131072 sectors, so the size alone
    // decides.
    RecProbe p(boot, 512, 0, 1024 * 1024);
    EXPECT_NE(test_FAT(p.dev(), boot.data(), p.part()), 0);
    p.reset(0, 64ull << 20);
    EXPECT_EQ(test_FAT(p.dev(), boot.data(), p.part()), 0);
}

TEST(RecogniseFat, DamagedBootSectorsAreRefusedNotFatal)
{
    struct Patch {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    // The unpatched volume has 71128 sectors: 32 reserved, two FATs of 548 and 70000 clusters.
    // With 65535 reserved sectors only 4497 clusters remain, too few for FAT32. The huge FAT
    // length needs 64-bit sums: 32 + 2 * 0xFFFFFFFF wraps to 30 in 32 bits and would look
    // plausible. Zero total sectors leave no size at all, as the 16-bit field is zero too.
    const Patch patches[] = {
        {"sectors per cluster 0", 13, {0}},
        {"sectors per cluster 3", 13, {3}},
        {"bytes per sector 0", 11, {0, 0}},
        {"bytes per sector 65535", 11, {0xFF, 0xFF}},
        {"no FATs", 16, {0}},
        {"three FATs", 16, {3}},
        {"media 0x12", 21, {0x12}},
        {"no signature", 510, {0, 0}},
        {"no jump", 0, {0}},
        {"reserved sectors past the end", 14, {0xFF, 0xFF}},
        {"huge FAT length", 36, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"root cluster past the end", 44, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"root cluster 1", 44, {1, 0, 0, 0}},
        {"total sectors 0", 32, {0, 0, 0, 0}},
    };
    for (const auto& patch : patches) {
        // A fresh sector for each patch keeps the damage from adding up, so a refusal comes from
        // the named field alone.
        auto boot = fatBoot(70000, Layout::Fat32);
        std::memcpy(&boot[patch.offset], patch.bytes.data(), patch.bytes.size());
        RecProbe p(boot);
        EXPECT_NE(check_FAT(p.node(), p.part()), 0) << patch.name;
        EXPECT_EQ(p.part()->probe, nullptr) << patch.name;
    }
}

TEST(RecogniseFat, ShortReadAndEmptyDiskRefuse)
{
    RecProbe zero(std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(check_FAT(zero.node(), zero.part()), 1);
    EXPECT_EQ(zero.part()->probe, nullptr);
    // A start of 1 TiB lies far beyond the 4096-byte image, so the read finds no data there.
    zero.reset(1ull << 40);
    EXPECT_EQ(check_FAT(zero.node(), zero.part()), 1);
    EXPECT_EQ(check_FAT(nullptr, zero.part()), 1);
}

TEST(RecogniseFat, RealVolumesFromMkfs)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    struct Case {
        int bits;
        uint64_t bytes;
        const char* label;
        int type;
        const char* name;
        int spc;
    };
    // Size and sectors per cluster are chosen together to land in the right range: 2 MiB in
    // 2048-byte clusters gives at most 1024, 24 MiB in 1024-byte clusters 24576, and 40 MiB in
    // 512-byte clusters 81920, still above 65525 after the FATs are taken off.
    const Case cases[] = {
        {12, 2ull << 20, "FLOPPY", FS_FAT12, "FAT12", 4},
        {16, 24ull << 20, "SIXTEEN", FS_FAT16, "FAT16", 2},
        {32, 40ull << 20, "THIRTYTWO", FS_FAT32, "FAT32", 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string img = dir.file(std::string("fat") + c.name + ".img");
        ASSERT_TRUE(mkfsFat(img, c.bytes, c.bits, c.label, c.spc)) << c.name;
        RecProbe p(img, 0, c.bytes);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(check_FAT(p.node(), p.part()), 0) << c.name;
        EXPECT_EQ(p.part()->type, c.type) << c.name;
        EXPECT_STREQ(p.part()->fs_name, c.name);
        EXPECT_STREQ(p.part()->label, c.label);
        EXPECT_NE(p.part()->probe, nullptr);
        EXPECT_EQ(get_blocksize(p.part()), 512 * c.spc) << c.name;
    }
}

namespace {

// Byte offset of the first root-folder entry with the volume-label bit.
size_t rootLabelEntry(const std::vector<uint8_t>& img)
{
    const kx::ByteView b(img.data(), img.size());
    const uint64_t bps = *b.le16(11);
    // Reserved sectors, then the FATs, then the data area, where cluster 2 comes first; hence the
    // root cluster minus 2. The fields at 36 and 44 exist only in FAT32, so the image must be one.
    const uint64_t root = (*b.le16(14) + uint64_t{*b.u8(16)} * *b.le32(36) + (*b.le32(44) - 2) * *b.u8(13)) * bps;
    // Only the first sector of the root folder is searched, 16 entries of 32 bytes. Long-name
    // entries carry attribute 0x0F, which includes the label bit 0x08, and have to be excluded.
    for (size_t off = root; off < root + bps; off += 32)
        if ((img[off + 11] & 0x08) && img[off + 11] != 0x0F)
            return off;
    // Zero can stand for "not found" because offset 0 is the boot sector, where no folder entry
    // can be.
    return 0;
}

}  // namespace

TEST(RecogniseFat, Fat32RootLabelWinsAndDeletedEntryFallsBack)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    TempDir dir;
    const std::string img = dir.file("f32.img");
    ASSERT_TRUE(mkfsFat(img, 40ull << 20, 32, "PHOTOS", 1));
    // The boot sector's label is made to differ from the root folder's, so the result shows which
    // of the two was read.
    ASSERT_TRUE(patchFile(img, 71, std::vector<uint8_t>({'B', 'O', 'O', 'T', 'L', 'A', 'B', ' ', ' ', ' ', ' '})));
    {
        RecProbe p(img);
        ASSERT_EQ(check_FAT(p.node(), p.part()), 0);
        EXPECT_STREQ(p.part()->label, "PHOTOS");
    }
    const size_t entry = rootLabelEntry(readFile(img));
    ASSERT_NE(entry, 0u);
    // 0xE5 in the first name byte marks an entry as deleted. Its attribute byte still has the
    // label bit, so the recogniser has to look at both.
    ASSERT_TRUE(patchFile(img, entry, {0xE5}));
    RecProbe p(img);
    ASSERT_EQ(check_FAT(p.node(), p.part()), 0);
    EXPECT_STREQ(p.part()->label, "BOOTLAB");
}

TEST(RecogniseFat, RefusedLabelCharactersClearTheLabel)
{
    struct Case {
        const char* label11;
        const char* expected;
    };
    // One refused character empties the whole label, though the volume is still accepted. Control
    // bytes and bytes from 0x80 up are refused, 0x7F is not. The split literals stop the hex
    // escape from taking the B that follows as another digit.
    const Case cases[] = {
        {"GOOD NAME  ", "GOOD NAME"}, {"AB?CD      ", ""},  {"\xE9TE        ", ""}, {"A*B        ", ""},
        {"A\"B        ", ""},         {"A/B        ", ""}, {"A:B        ", ""},     {"A<B        ", ""},
        {"A>B        ", ""},          {"A\\B        ", ""}, {"A|B        ", ""},    {"A\x1F" "B        ", ""},
        {"A\x7F" "B        ", "A\x7F" "B"},
    };
    for (const auto& c : cases) {
        auto boot = fatBoot(5000, Layout::Small);
        std::memcpy(&boot[43], c.label11, 11);
        RecProbe p(boot);
        ASSERT_EQ(check_FAT(p.node(), p.part()), 0) << c.label11;
        EXPECT_STREQ(p.part()->label, c.expected) << c.label11;
    }
}

TEST(RecogniseFat, LabelHelpers)
{
    // A result of 1 means a refused character was found. The search ends at the given length or at
    // a zero byte, whichever comes first, so a bad character behind either does not count.
    EXPECT_EQ(check_VFAT_volume_name("PLAIN", 5), 0);
    EXPECT_EQ(check_VFAT_volume_name("PL?IN", 5), 1);
    EXPECT_EQ(check_VFAT_volume_name("PL?IN", 2), 0);
    EXPECT_EQ(check_VFAT_volume_name("PL\0?N", 5), 0);
    EXPECT_EQ(check_VFAT_volume_name("\x80", 1), 1);
    EXPECT_EQ(check_VFAT_volume_name(nullptr, 4), 0);

    Partiton_Struct part{};
    // Twelve bytes: NAME, three spaces, a zero, TAIL. The text ends at the zero and the spaces
    // before it are then trimmed.
    const uint8_t bytes[] = "NAME   \0TAIL";
    set_part_name_chomp(&part, bytes, 12);
    EXPECT_STREQ(part.label, "NAME");
    std::vector<uint8_t> longName(100, 'x');
    set_part_name_chomp(&part, longName.data(), 100);
    EXPECT_EQ(std::strlen(part.label), sizeof part.label - 1);
}

TEST(RecogniseFat, Fat32LabelFromDamagedRootClusterFallsBackToBoot)
{
    auto boot = fatBoot(70000, Layout::Fat32);
    RecProbe p(boot);
    put32(boot, 44, 0xFFFFFFF0u);  // root cluster far beyond the disk: the read is short
    // Called directly because check_FAT refuses both of these boot sectors before a label is
    // looked for.
    fat32_set_part_name(p.dev(), boot.data(), p.part());
    EXPECT_STREQ(p.part()->label, "BIG");
    boot[13] = 0;  // no cluster size: the root folder is not read
    fat32_set_part_name(p.dev(), boot.data(), p.part());
    EXPECT_STREQ(p.part()->label, "BIG");
}

TEST(RecogniseFat, RealProbeImages)
{
    struct Case {
        const char* rel;
        const char* label;
        int type;  // 0: refused
    };
    // A "FAT32" header on a floppy-sized volume has too few clusters for FAT32
    // and no root folder for FAT12: the cluster count decides, so it is refused.
    const Case cases[] = {
        {"util-linux/tests/ts/blkid/images-fs/fat32_xp_label1.img.xz", "LABEL1", FS_FAT32},
        {"util-linux/tests/ts/blkid/images-fs/fat.img.xz", "TEST-FAT", FS_FAT12},
        {"util-linux/tests/ts/blkid/images-fs/fat16_noheads.img.xz", "NO NAME", FS_FAT16},
        {"util-linux/tests/ts/blkid/images-fs/small-fat32.img.xz", "", 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        KX_REQUIRE_REALDATA(xz, c.rel);
        // Each image overwrites the one before under the same name.
        const std::string img = dir.file("probe.img");
        ASSERT_TRUE(unxz(xz, img)) << c.rel;
        RecProbe p(img);
        if (c.type == 0) {
            EXPECT_EQ(check_FAT(p.node(), p.part()), 1) << c.rel;
            continue;
        }
        ASSERT_EQ(check_FAT(p.node(), p.part()), 0) << c.rel;
        EXPECT_EQ(p.part()->type, c.type) << c.rel;
        EXPECT_STREQ(p.part()->label, c.label) << c.rel;
        // From the FS information sector; the others give half the record's size (0 here).
        if (c.type == FS_FAT32) {
            EXPECT_GT(get_partition_free_size(p.part()), 0u) << c.rel;
        }
    }
}

TEST(RecogniseFat, SearchAdoptsTheCallersBlock)
{
    const auto boot = fatBoot(5000, Layout::Small);
    RecProbe p(boot);
    uint8_t* block = MALLOC(boot.size());
    std::memcpy(block, boot.data(), boot.size());
    ASSERT_EQ(search_FAT(p.dev(), block, p.part()), 0);
    EXPECT_EQ(p.part()->probe, block);
    EXPECT_STREQ(p.part()->label, "SMALL");
    // The vector keeps its own memory, so the record must not hold on to it. The refusal also
    // clears the probe left by the success above.
    std::vector<uint8_t> junk(boot.size(), 0);
    EXPECT_NE(__search_FAT(p.dev(), junk.data(), p.part()), 0);
    EXPECT_EQ(p.part()->probe, nullptr);
}
