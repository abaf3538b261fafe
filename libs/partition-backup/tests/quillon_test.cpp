// Partition-table backup and restore on image files made with sgdisk and
// parted, and the refusals that must leave the disk untouched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Quillon/Quillon.h"
#include "kx/byte_view.h"
#include "kx/images.h"
#include "kx/test_support.h"

using namespace kx::test;

namespace {

// The tests build 8 MiB disk images, back their partition tables up through the library, damage
// the image or the backup, and restore. Each step opens the image afresh or reads it back as plain
// bytes, so results are judged by what reached the file. The expected sizes follow from the
// format: with 512-byte sectors a GPT backup is 16 + 34 x 512 + 14 = 17438 bytes.
constexpr uint64_t kDiskBytes = 8ull << 20;
constexpr size_t kTrailerLength = 14;

// An image file opened through the device layer, read-only, with its path kept.
struct Disk {
    explicit Disk(const std::string& path) : dev(GetDeviceData_APPLE_(path.c_str()))
    {
        // The restore reopens the disk through dev->path, so without this text it would have no
        // file to write to.
        if (dev)
            std::snprintf(dev->path, sizeof dev->path, "%s", path.c_str());
    }
    ~Disk() { Free_Dev(dev); }
    Physics_Device_Struct* dev;
};

struct Fd {
    // The default flags empty the file, which suits a new backup; a test that needs the old
    // contents must pass its own flags.
    explicit Fd(const std::string& path, int flags = O_RDWR | O_CREAT | O_TRUNC) : fd(open(path.c_str(), flags, 0600)) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    int fd;
};

bool makeGptDisk(const std::string& img)
{
    // Two partitions give the table real entries to compare: 2 MiB from sector 2048, then 1 MiB in
    // the next free space.
    return makeSparseFile(img, kDiskBytes)
           && sgdisk(img, {"-n", "1:2048:+2M", "-t", "1:0700", "-n", "2:0:+1M", "-t", "2:8300"});
}

bool makeAppleDisk(const std::string& img)
{
    return makeSparseFile(img, kDiskBytes) && run({"parted", "-s", img, "mklabel", "mac"}).status == 0
           && run({"parted", "-s", img, "mkpart", "primary", "hfs+", "1MiB", "4MiB"}).status == 0;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t off, size_t len)
{
    // There is no bounds check: off + len must not exceed the vector's size, so the tests assert
    // the file size before slicing.
    return std::vector<uint8_t>(v.begin() + off, v.begin() + off + len);
}

int backup(const std::string& img, const std::string& file)
{
    Disk d(img);
    Fd f(file);
    // -1 is none of the library's results (0, 2, 4), so a failed setup can't pass for a refusal.
    if (!d.dev || f.fd < 0)
        return -1;
    return Mac_Partition_TabBackup(d.dev, f.fd);
}

int restore(const std::string& img, const std::string& file)
{
    Disk d(img);
    // Read-only is enough for the backup file, and leaving out O_TRUNC keeps its contents.
    Fd f(file, O_RDONLY);
    if (!d.dev || f.fd < 0)
        return -1;
    return Mac_Partition_TabBack(d.dev, f.fd);
}

}  // namespace

TEST(QuillonBackup, GptDiskGivesKind2AtOffset0)
{
    KX_REQUIRE_TOOL("sgdisk");
    TempDir dir;
    const std::string img = dir.file("gpt.img");
    ASSERT_TRUE(makeGptDisk(img));
    ASSERT_EQ(backup(img, dir.file("gpt.bak")), 0);
    const auto file = readFile(dir.file("gpt.bak"));
    ASSERT_EQ(file.size(), 17438u);
    const kx::ByteView v(file.data(), file.size());
    EXPECT_EQ(*v.le32(0), 2u);
    EXPECT_EQ(*v.le32(4), 16u + 17408u);
    EXPECT_EQ(*v.le64(8), 0u);
    EXPECT_EQ(slice(file, 16, 17408), slice(readFile(img), 0, 17408));
    // The trailer starts where the record ends, at 16 + 17408 = 17424.
    EXPECT_TRUE(v.equals(17424, "MACTH-PARTITON"));
}

TEST(QuillonBackup, AppleMapGivesKind1AtOffset512)
{
    KX_REQUIRE_TOOL("parted");
    TempDir dir;
    const std::string img = dir.file("mac.img");
    ASSERT_TRUE(makeAppleDisk(img));
    const auto disk = readFile(img);
    // The entry count is the big-endian word at byte 4 of block 1. It is taken from the image
    // because the number of entries is parted's choice.
    const uint32_t n = *kx::ByteView(disk.data(), disk.size()).be32(512 + 4);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(backup(img, dir.file("mac.bak")), 0);
    const auto file = readFile(dir.file("mac.bak"));
    ASSERT_EQ(file.size(), 16 + n * 512 + kTrailerLength);
    const kx::ByteView v(file.data(), file.size());
    EXPECT_EQ(*v.le32(0), 1u);
    EXPECT_EQ(*v.le32(4), 16 + n * 512);
    EXPECT_EQ(*v.le64(8), 512u);
    EXPECT_EQ(slice(file, 16, n * 512), slice(disk, 512, n * 512));
}

TEST(QuillonBackup, OverwritesALongerOldFileExactly)
{
    KX_REQUIRE_TOOL("sgdisk");
    TempDir dir;
    const std::string img = dir.file("gpt.img");
    ASSERT_TRUE(makeGptDisk(img));
    // 100000 bytes is well past the 17438 of the new backup. If the old tail stayed, the file
    // would no longer end in the trailer and a restore would refuse it.
    ASSERT_TRUE(writeFile(dir.file("old.bak"), std::vector<uint8_t>(100000, 0x55)));
    Disk d(img);
    // Opened without O_TRUNC, so cutting the file to length is left to the backup itself.
    Fd f(dir.file("old.bak"), O_RDWR);
    ASSERT_EQ(Mac_Partition_TabBackup(d.dev, f.fd), 0);
    EXPECT_EQ(readFile(dir.file("old.bak")).size(), 17438u);
}

TEST(QuillonBackup, DiskWithoutGptOrAppleMapGives4)
{
    KX_REQUIRE_TOOL("sfdisk");
    TempDir dir;
    const std::string img = dir.file("mbr.img");
    ASSERT_TRUE(makeSparseFile(img, kDiskBytes));
    ASSERT_TRUE(sfdisk(img, "label: dos\nstart=2048, size=4096, type=83\n"));
    EXPECT_EQ(backup(img, dir.file("mbr.bak")), 4);
}

TEST(QuillonBackup, DamagedAppleMapCountIsRefused)
{
    TempDir dir;
    const std::string img = dir.file("bad.img");
    ASSERT_TRUE(makeSparseFile(img, kDiskBytes));
    // The two signatures, ER in block 0 and PM in block 1, are enough to have the disk taken for
    // an Apple map; the result is then 2 for a bad count, not 4 for no table.
    ASSERT_TRUE(patchFile(img, 0, {'E', 'R', 2, 0}));
    // 0 and 1025 lie just outside the accepted 1 to 1024. The two large counts would wrap in 32
    // bits when multiplied by 512, so the range test has to come before the length is worked out.
    for (uint32_t count : {0u, 1025u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        ASSERT_TRUE(patchFile(img, 512, {'P', 'M', 0, 0, static_cast<uint8_t>(count >> 24),
                                         static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 8),
                                         static_cast<uint8_t>(count)}));
        EXPECT_EQ(backup(img, dir.file("bad.bak")), 2) << count;
    }
}

TEST(QuillonRestore, GptRoundTripOnAZeroedTable)
{
    KX_REQUIRE_TOOL("sgdisk");
    TempDir dir;
    const std::string img = dir.file("gpt.img");
    ASSERT_TRUE(makeGptDisk(img));
    const auto before = readFile(img);
    ASSERT_EQ(backup(img, dir.file("gpt.bak")), 0);
    // Clears exactly the 34 sectors the backup covers. The second GPT at the end of the image
    // stays, and the restored table must agree with it.
    ASSERT_TRUE(patchFile(img, 0, std::vector<uint8_t>(17408, 0)));
    ASSERT_EQ(restore(img, dir.file("gpt.bak")), 0);
    // Comparing the whole image also shows that nothing outside the table was changed.
    EXPECT_EQ(readFile(img), before);
    EXPECT_EQ(run({"sgdisk", "-v", img}).status, 0);
}

TEST(QuillonRestore, AppleMapRoundTrip)
{
    KX_REQUIRE_TOOL("parted");
    TempDir dir;
    const std::string img = dir.file("mac.img");
    ASSERT_TRUE(makeAppleDisk(img));
    const auto before = readFile(img);
    ASSERT_EQ(backup(img, dir.file("mac.bak")), 0);
    const auto file = readFile(dir.file("mac.bak"));
    // What remains without header and trailer is the table, n x 512 bytes, so the patch below
    // clears the map and no more.
    const size_t table = file.size() - 16 - kTrailerLength;
    ASSERT_TRUE(patchFile(img, 512, std::vector<uint8_t>(table, 0)));
    ASSERT_EQ(restore(img, dir.file("mac.bak")), 0);
    EXPECT_EQ(readFile(img), before);
}

TEST(QuillonRestore, InvalidFilesGive2AndLeaveTheDiskAlone)
{
    KX_REQUIRE_TOOL("sgdisk");
    TempDir dir;
    const std::string img = dir.file("gpt.img");
    ASSERT_TRUE(makeGptDisk(img));
    ASSERT_EQ(backup(img, dir.file("good.bak")), 0);
    const auto good = readFile(dir.file("good.bak"));
    // The table is cleared first so that a wrongly accepted backup would show: restoring over an
    // intact table would write the same bytes and go unseen.
    ASSERT_TRUE(patchFile(img, 0, std::vector<uint8_t>(17408, 0)));
    const auto zeroed = readFile(img);

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    // Gives a copy of the good backup with some bytes replaced, so each such case differs from a
    // valid file in one field. The patch must fit inside the file, as memcpy doesn't grow it.
    auto with = [&](size_t off, std::vector<uint8_t> bytes) {
        auto f = good;
        std::memcpy(&f[off], bytes.data(), bytes.size());
        return f;
    };
    auto padded = good;
    // 17920 is 35 x 512, the size 17438 becomes when rounded up to whole sectors. The file then
    // ends in zeros instead of the trailer.
    padded.resize(17920, 0);
    std::vector<uint8_t> noTrailer(good.begin(), good.end() - kTrailerLength);
    auto shortTable = good;
    // Dropping one sector leaves a table of 33 x 512 = 16896 bytes.
    shortTable.erase(shortTable.begin() + 16, shortTable.begin() + 16 + 512);
    // The total is lowered to match, 17424 - 512 = 16912 or 0x4210, so it agrees with the file
    // size and only the check for 34 sectors can refuse the file. The upper two bytes are already
    // zero.
    shortTable[4] = static_cast<uint8_t>((17424 - 512) & 0xFF);
    shortTable[5] = static_cast<uint8_t>((17424 - 512) >> 8);
    // Patched fields are little-endian: 0x4420 is 17440 and 0x4000 is 16384, on either side of the
    // true total 17424. The last two files are shorter than the 30 bytes of header and trailer
    // together.
    const Case cases[] = {
        {"no trailer", noTrailer},
        {"padded to whole sectors", padded},
        {"wrong trailer", with(good.size() - 1, {'X'})},
        {"total longer than the file", with(4, {0x20, 0x44, 0, 0})},
        {"total shorter than the file", with(4, {0x00, 0x40, 0, 0})},
        {"kind 3", with(0, {3})},
        {"kind 0", with(0, {0})},
        {"kind 2 at offset 512", with(8, {0, 2})},
        {"kind 1 with a GPT-sized table at 0", with(0, {1})},
        {"kind 2 with 33 sectors", shortTable},
        {"empty", {}},
        {"trailer only", std::vector<uint8_t>(good.end() - kTrailerLength, good.end())},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(dir.file("bad.bak"), c.file));
        EXPECT_EQ(restore(img, dir.file("bad.bak")), 2) << c.name;
        // Checked after every case, so a stray write is pinned to the file that caused it.
        EXPECT_EQ(readFile(img), zeroed) << c.name;
    }
}

TEST(QuillonRestore, DiskThatCannotBeReopenedIsNotWritten)
{
    KX_REQUIRE_TOOL("sgdisk");
    TempDir dir;
    const std::string img = dir.file("gpt.img");
    ASSERT_TRUE(makeGptDisk(img));
    ASSERT_EQ(backup(img, dir.file("gpt.bak")), 0);
    ASSERT_TRUE(patchFile(img, 0, std::vector<uint8_t>(17408, 0)));
    const auto zeroed = readFile(img);
    Disk d(img);
    Fd f(dir.file("gpt.bak"), O_RDONLY);
    // The descriptor still reads gpt.img while the path now names another file, as when a device
    // path is reused. The restore compares device and inode numbers and must stop there.
    std::snprintf(d.dev->path, sizeof d.dev->path, "%s", dir.file("elsewhere.img").c_str());
    // Same size as the disk, so only its identity sets it apart.
    ASSERT_TRUE(makeSparseFile(dir.file("elsewhere.img"), kDiskBytes));
    // 4 and not 2: the backup itself is valid and passes its checks before the disk is opened for
    // writing.
    EXPECT_EQ(Mac_Partition_TabBack(d.dev, f.fd), 4);
    EXPECT_EQ(readFile(img), zeroed);
    EXPECT_EQ(readFile(dir.file("elsewhere.img")), std::vector<uint8_t>(kDiskBytes, 0));
}

TEST(QuillonHelpers, Crc32AndSmallHelpers)
{
    const uint8_t text[] = "123456789";
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(get_crc32(text, 9, 0), 0xCBF43926u);
    // Splitting the text after four bytes must give the same value, which proves that a result can
    // be carried on as the running value.
    EXPECT_EQ(get_crc32(text + 4, 5, get_crc32(text, 4, 0)), 0xCBF43926u);
    bool out = false;
    _Error_Info(0, &out);
    EXPECT_TRUE(out);
    _Error_Info(3, &out);
    EXPECT_FALSE(out);
    EXPECT_EQ(Mac_Partition_Search(nullptr), 0);
    EXPECT_EQ(Mac_Partition_Restoration(nullptr), 1);
    EXPECT_EQ(Mac_CreateInfo(), 0);
    Mac_Partition_Search_initLock();
    EXPECT_STREQ(kMapType, "Apple_partition_map");
    EXPECT_STREQ(kFreeName, "Extra");

    std::vector<uint8_t> entries(128 * 128, 0);
    // Entry 5 starts at byte 640 and its first LBA at 672. The bytes 00 08 read little-endian as
    // 0x0800 = 2048, which matches a start of 1048576 bytes.
    entries[5 * 128 + 32] = 0x00;
    entries[5 * 128 + 33] = 0x08;  // first LBA 2048
    Partiton_Struct part{};
    part.start = 2048 * 512;
    int index = -1;
    EXPECT_EQ(_is_used(entries.data(), &part, &index), 1);
    EXPECT_EQ(index, 5);
    part.start = 4096 * 512;
    EXPECT_EQ(_is_used(entries.data(), &part, &index), 0);

    _Device_List a{nullptr, nullptr, nullptr}, b{}, c{};
    // The chain is a, b, c, with a as the head whose back link points at itself.
    a.prev = &a;
    a.next = &b;
    b = {nullptr, &a, &c};
    c = {nullptr, &b, nullptr};
    // b has a predecessor, so the call returns b itself after joining a and c.
    EXPECT_EQ(Delete_List(&b), &b);
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(c.prev, &a);
    // The head has no predecessor, so its successor comes back as the new front of the list.
    EXPECT_EQ(Delete_List(&a), &c);
}
