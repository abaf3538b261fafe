#include <gtest/gtest.h>

#include <cstring>

#include "Pavrel/Pavrel.h"
#include "kx/mem_device.h"

namespace {

TEST(Identity, ImagesHaveTheEmptyIdentityAndCompareEqual)
{
    kx::test::MemDevice a(std::vector<uint8_t>(4096, 0));
    disk_sequence_info info{};
    std::memset(info.text, 'x', sizeof info.text);
    info.device = a.record();
    get_disk_sequence(&info);
    const char zeros[DISK_IDENTITY_SIZE] = {};
    EXPECT_EQ(std::memcmp(info.text, zeros, sizeof zeros), 0);
    EXPECT_EQ(save_cmp_disk(a.record(), zeros), 1);
    char other[DISK_IDENTITY_SIZE] = "ACME Disk";
    EXPECT_EQ(save_cmp_disk(a.record(), other), 0);
    EXPECT_EQ(save_cmp_disk(nullptr, zeros), 0);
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
