// NTFS recogniser and the label read from the MFT: mkntfs volumes, the MFT
// record-size bounds, damaged boot sectors and a Windows-made probe image.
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

// Also given to the probes as the size of the partition record, from which the free size is
// derived.
constexpr uint64_t kVolumeBytes = 8ull << 20;

// An NTFS image made in a UTF-8 locale, so non-ASCII labels reach the volume.
std::vector<uint8_t> makeNtfs(const TempDir& dir, const std::string& label)
{
    const std::string img = dir.file("ntfs.img");
    // An empty vector stands for any failure, whether of the file or of mkntfs, and callers must
    // check for it before they index the image. The cluster size is fixed at 4096 because
    // volumeRecordAt relies on it.
    if (!makeSparseFile(img, kVolumeBytes))
        return {};
    const RunResult r = run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", "-L", label, img}, {"LC_ALL=C.UTF-8"});
    return r.status == 0 ? readFile(img) : std::vector<uint8_t>{};
}

// Byte offset of the volume record (MFT record 3) of such an image: 4096-byte
// clusters, 1024-byte records.
size_t volumeRecordAt(const std::vector<uint8_t>& img)
{
    // The MFT's cluster number has eight bytes, but the low three are enough: an 8 MiB image has
    // only 2048 clusters. An MFT at cluster 4 would put the volume record at 16384 + 3072 = 19456.
    const uint64_t mft = (img[48] | img[49] << 8 | img[50] << 16) * 4096ull;
    return mft + 3 * 1024;
}

}  // namespace

TEST(RecogniseNtfs, LabelsFromMkntfs)
{
    KX_REQUIRE_TOOL("mkntfs");
    struct Case {
        const char* label;
        const char* expected;
    };
    // A label ends at its first character beyond Latin-1, so the x behind the euro sign is lost
    // too. The long name has 33 characters and is cut to 31.
    const Case cases[] = {
        {"Daten", "Daten"},
        {"Data\xE2\x82\xAC" "x", "Data"},  // the euro sign is not Latin-1
        {"Caf\xC3\xA9", "Caf\xE9"},        // Latin-1 characters pass as one byte each
        {"A long volume name of thirty-five", "A long volume name of thirty-fi"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto img = makeNtfs(dir, c.label);
        ASSERT_FALSE(img.empty()) << c.label;
        RecProbe p(img, 512, 0, kVolumeBytes);
        ASSERT_EQ(check_NTFS(p.node(), p.part()), 0) << c.label;
        EXPECT_EQ(p.part()->type, FS_NTFS);
        EXPECT_STREQ(p.part()->fs_name, "");
        EXPECT_STREQ(p.part()->label, std::string(c.expected).substr(0, 31).c_str()) << c.label;
        EXPECT_EQ(get_blocksize(p.part()), 4096);
        // NTFS free space is not read from the volume: half the record's 8 MiB is reported, so 4
        // MiB.
        EXPECT_EQ(get_partition_free_size(p.part()), kVolumeBytes / 2);
    }
}

TEST(RecogniseNtfs, MftRecordSizeIsBoundedForTheLabelRead)
{
    KX_REQUIRE_TOOL("mkntfs");
    TempDir dir;
    const auto img = makeNtfs(dir, "Daten");
    ASSERT_FALSE(img.empty());
    struct Case {
        const char* name;
        uint8_t clustersPerRecord;
        const char* label;
    };
    // The byte is signed. Positive values count clusters, negative ones give a power of two in
    // bytes: 0xF6 is -10, so 1024, and 0xEF is -17, so 131072. Shifts of 32 or 128 would be
    // undefined for a 32-bit value and must be caught first. The records stay 1024 bytes apart, so
    // the cases with 4096 and 65536 show that the step between them does not come from this byte.
    const Case cases[] = {
        {"1024 as written", 0xF6, "Daten"},
        {"one 4096-byte cluster", 0x01, "Daten"},
        {"65536, the largest", 0xF0, "Daten"},
        {"131072, too large", 0xEF, ""},
        {"three clusters, not a power of two", 0x03, ""},
        {"256, the smallest: too few records to reach the volume record", 0xF8, ""},
        {"128, too small", 0xF9, ""},
        {"shift of 128", 0x80, ""},
        {"shift of 32", 0xE0, ""},
        {"127 clusters", 0x7F, ""},
    };
    for (const auto& c : cases) {
        auto bytes = img;
        bytes[64] = c.clustersPerRecord;
        RecProbe p(bytes, 512, 0, kVolumeBytes);
        // A bad record size costs only the label; the volume is accepted in each case.
        ASSERT_EQ(check_NTFS(p.node(), p.part()), 0) << c.name;
        EXPECT_STREQ(p.part()->label, c.label) << c.name;
    }
}

TEST(RecogniseNtfs, DamagedBootSectorsAndRecords)
{
    KX_REQUIRE_TOOL("mkntfs");
    TempDir dir;
    const auto img = makeNtfs(dir, "Daten");
    ASSERT_FALSE(img.empty());
    struct Case {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
        int result;
    };
    // Result 1 refuses the volume, 0 accepts it without a label. Reserved sectors and the FAT
    // count must be zero in NTFS, which also keeps FAT volumes out. The far MFT cluster times 4096
    // overflows 64 bits, while the nearer one, 2^24, points to 64 GiB in a volume of 8 MiB.
    const Case cases[] = {
        {"sectors per cluster 3", 13, {3}, 1},
        {"sectors per cluster 0", 13, {0}, 1},
        {"reserved sectors set", 14, {1, 0}, 1},
        {"FAT count set", 16, {2}, 1},
        {"no total sectors", 40, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"not NTFS", 3, {'N', 'T', 'F', 'X'}, 1},
        {"no signature", 510, {0, 0}, 1},
        {"MFT cluster far away", 48, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0},
        {"MFT cluster past the volume", 48, {0, 0, 0, 1, 0, 0, 0, 0}, 0},
        {"bytes per sector 0", 11, {0, 0}, 0},
    };
    for (const auto& c : cases) {
        auto bytes = img;
        std::memcpy(&bytes[c.offset], c.bytes.data(), c.bytes.size());
        RecProbe p(bytes, 512, 0, kVolumeBytes);
        EXPECT_EQ(check_NTFS(p.node(), p.part()), c.result) << c.name;
        EXPECT_STREQ(p.part()->label, "") << c.name;
        // The probe is kept exactly when the volume is accepted.
        EXPECT_EQ(p.part()->probe != nullptr, c.result == 0) << c.name;
    }
}

TEST(RecogniseNtfs, DamagedVolumeRecordGivesNoLabel)
{
    KX_REQUIRE_TOOL("mkntfs");
    TempDir dir;
    const auto img = makeNtfs(dir, "Daten");
    ASSERT_FALSE(img.empty());
    const size_t volume = volumeRecordAt(img);
    const uint64_t mft = volume - 3 * 1024;
    // The two bytes at 20 in a record give the offset of its first attribute, and four bytes into
    // that attribute comes its length.
    const size_t first = volume + (img[volume + 20] | img[volume + 21] << 8);
    struct Case {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    // Each row breaks one step on the way to the name: finding record 3, checking it, then walking
    // its attributes. A zero attribute length would keep the walk in place for ever, and 0xFFF8
    // leads far outside a 1024-byte record.
    const Case cases[] = {
        {"record signature", volume, {'B', 'A', 'A', 'D'}},
        {"first attribute offset 40", volume + 20, {40, 0}},
        {"first attribute offset odd", volume + 20, {0x39, 0}},
        {"attribute length 0", first + 4, {0, 0, 0, 0}},
        {"attribute length past the record", first + 4, {0xF8, 0xFF, 0, 0}},
        {"allocated size 0 in the first record", mft + 28, {0, 0, 0, 0}},
        // The first sector ends without the sequence number: torn mid-write.
        {"update sequence broken", volume + 510, {0xFE, 0xCA}},
    };
    for (const auto& c : cases) {
        auto bytes = img;
        std::memcpy(&bytes[c.offset], c.bytes.data(), c.bytes.size());
        RecProbe p(bytes, 512, 0, kVolumeBytes);
        ASSERT_EQ(check_NTFS(p.node(), p.part()), 0) << c.name;
        EXPECT_STREQ(p.part()->label, "") << c.name;
    }
}

TEST(RecogniseNtfs, WindowsMadeVolumeWithACyrillicName)
{
    KX_REQUIRE_REALDATA(xz, "util-linux/tests/ts/blkid/images-fs/ntfs.img.xz");
    TempDir dir;
    ASSERT_TRUE(unxz(xz, dir.file("ntfs.img")));
    RecProbe p(dir.file("ntfs.img"));
    ASSERT_EQ(check_NTFS(p.node(), p.part()), 0);
    EXPECT_EQ(p.part()->type, FS_NTFS);
    EXPECT_STREQ(p.part()->label, "");  // its first character is already beyond Latin-1
    EXPECT_EQ(get_blocksize(p.part()), 4096);
    // NTFS and FAT boot sectors share the jump and the signature at 510, so FAT has to refuse this
    // one by its other fields. Its refusal also clears the probe that check_NTFS had set.
    EXPECT_NE(check_FAT(p.node(), p.part()), 0);
    EXPECT_EQ(p.part()->probe, nullptr);
}
