#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Pavrel/Pavrel.h"
#include "kx/mem_device.h"

namespace {

std::string identityOf(const kx::test::MemDevice& disk)
{
    disk_sequence_info info{};
    std::memset(info.text, 'x', sizeof info.text);
    info.device = disk.record();
    get_disk_sequence(&info);
    EXPECT_EQ(info.text[DISK_IDENTITY_SIZE - 1], 0);
    for (size_t i = std::strlen(info.text); i < sizeof info.text; ++i)
        EXPECT_EQ(info.text[i], 0) << "byte " << i << " after the text";
    return info.text;
}

void putLe(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr size_t kDiskBytes = 64 * 1024;

// A disk image with a DOS table whose disk signature is sig (0: none written).
std::vector<uint8_t> dosDisk(uint32_t sig)
{
    std::vector<uint8_t> d(kDiskBytes, 0);
    putLe(d, 440, sig, 4);
    d[446 + 4] = 0x06;
    putLe(d, 446 + 8, 8, 4);
    putLe(d, 446 + 12, 64, 4);
    putLe(d, 510, 0xAA55, 2);
    return d;
}

// A protective MBR and a GPT header in sectors of `unit` bytes, disk GUID first byte `guid`.
std::vector<uint8_t> gptDisk(uint32_t unit, uint8_t guid)
{
    std::vector<uint8_t> d(kDiskBytes, 0);
    d[446 + 4] = 0xEE;
    putLe(d, 446 + 8, 1, 4);
    putLe(d, 446 + 12, kDiskBytes / unit - 1, 4);
    putLe(d, 510, 0xAA55, 2);
    std::memcpy(&d[unit], "EFI PART", 8);
    for (size_t i = 0; i < 16; ++i)
        d[unit + 56 + i] = static_cast<uint8_t>(guid + i);
    return d;
}

// A disk for which the system gives no vendor or model text (a loop device,
// a virtual disk) is named by its size, its sector size and its table's own
// identity, never by the empty text that matched any disk of the same layout.
TEST(Identity, DisksWithoutVendorAndModelAreNamedByWhatTheyHold)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t sectorSize;
        std::string want;
    };
    const Case cases[] = {
        {"no table", std::vector<uint8_t>(kDiskBytes, 0), 512, "disk 65536 512"},
        {"DOS table without signature", dosDisk(0), 512, "disk 65536 512"},
        {"DOS table", dosDisk(0x1234ABCD), 512, "disk 65536 512 MBR 1234ABCD"},
        {"GPT", gptDisk(512, 0x10), 512, "disk 65536 512 GPT 101112131415161718191A1B1C1D1E1F"},
        {"GPT of 4096-byte sectors read in 512", gptDisk(4096, 0xA0), 512,
         "disk 65536 512 GPT A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"},
        {"GPT on a disk of 4096-byte sectors", gptDisk(4096, 0x30), 4096,
         "disk 65536 4096 GPT 303132333435363738393A3B3C3D3E3F"},
    };
    for (const Case& c : cases) {
        kx::test::MemDevice disk(c.bytes, c.sectorSize);
        const std::string text = identityOf(disk);
        EXPECT_EQ(text, c.want) << c.name;
        EXPECT_EQ(save_cmp_disk(disk.record(), text.c_str()), 1) << c.name;
    }
    // Two disks of one layout told apart by their tables' identities.
    kx::test::MemDevice a(dosDisk(0x11111111)), b(dosDisk(0x22222222));
    EXPECT_EQ(save_cmp_disk(b.record(), identityOf(a).c_str()), 0);
    kx::test::MemDevice g1(gptDisk(512, 1)), g2(gptDisk(512, 2));
    EXPECT_EQ(save_cmp_disk(g2.record(), identityOf(g1).c_str()), 0);
}

TEST(Identity, EmptyAndForeignSavedIdentities)
{
    kx::test::MemDevice a(std::vector<uint8_t>(4096, 0));
    // A scan saved before disks without a name were named: the disk cannot
    // tell, the reopen asks the volume (see the saved-scan head's tests).
    const char zeros[DISK_IDENTITY_SIZE] = {};
    EXPECT_EQ(save_cmp_disk(a.record(), zeros), 1);
    char other[DISK_IDENTITY_SIZE] = "ACME Disk";
    EXPECT_EQ(save_cmp_disk(a.record(), other), 0);
    EXPECT_EQ(save_cmp_disk(nullptr, zeros), 0);
    disk_sequence_info none{};
    get_disk_sequence(&none);
    EXPECT_EQ(none.text[0], 0);
}

TEST(Identity, PartitionsMatchByStartOffsetOnly)
{
    Partiton_Struct live{}, saved{};
    live.start = saved.start = 0x20000000000ull;  // beyond 2 TiB
    live.type = FS_NTFS;
    saved.type = FS_FAT32;
    save_partition_info holder = &saved;
    EXPECT_EQ(save_cmp_partition(&live, &holder), 1);
    saved.start += 512;
    EXPECT_EQ(save_cmp_partition(&live, &holder), 0);
    save_partition_info none = nullptr;
    EXPECT_EQ(save_cmp_partition(&live, &none), 0);
    save_info info{};
    EXPECT_EQ(save_data_info(nullptr, &info), &info);
}

}  // namespace
