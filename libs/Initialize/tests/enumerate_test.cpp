/*
 * Tests how disks are found and described. The fixture writes image files to a temporary folder,
 * scan joins their paths with colons into KESTRIX_DISKS and runs FullDevStruct, and devices reads
 * the result from the linked list at GlobPointer. TearDown calls FullDevStruct_exit and clears the
 * variable, since list and environment are process-wide and would leak into the next test. The
 * last two tests need no scan and call the geometry and size helpers directly.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/test_support.h"

namespace {

// Returns the list's own records in list order, not copies, so the pointers are for use before
// TearDown runs.
std::vector<Physics_Device_Struct*> devices()
{
    std::vector<Physics_Device_Struct*> out;
    for (_Device_List* n = GlobPointer; n; n = n->next)
        out.push_back(static_cast<Physics_Device_Struct*>(n->record));
    return out;
}

class Enumerate : public ::testing::Test {
protected:
    void TearDown() override
    {
        FullDevStruct_exit();
        unsetenv("KESTRIX_DISKS");
    }
    void scan(const std::vector<std::string>& paths)
    {
        std::string joined;
        for (const std::string& p : paths)
            joined += (joined.empty() ? "" : ":") + p;
        setenv("KESTRIX_DISKS", joined.c_str(), 1);
        FullDevStruct();
    }
    kx::test::TempDir dir;
};

TEST_F(Enumerate, TwoImagesOfOneSizeAreBothListedReadOnly)
{
    ASSERT_TRUE(kx::test::makeSparseFile(dir.file("a.img"), 1 << 20));
    ASSERT_TRUE(kx::test::makeSparseFile(dir.file("b.img"), 1 << 20));
    scan({dir.file("a.img"), dir.file("missing.img"), dir.file("b.img"), dir.file("a.img")});
    const auto list = devices();
    ASSERT_EQ(list.size(), 2u) << "the same image named twice is one disk";
    EXPECT_EQ(list[0]->device_number, 0u);
    // Numbers follow the position in KESTRIX_DISKS, so the missing file still uses up number 1.
    EXPECT_EQ(list[1]->device_number, 2u);
    EXPECT_STREQ(list[0]->path, dir.file("a.img").c_str());
    for (Physics_Device_Struct* d : list) {
        EXPECT_EQ(d->size, uint64_t{1} << 20);
        EXPECT_EQ(d->sector_size, 512);
        EXPECT_EQ(d->open_flags, 0x800u);
        EXPECT_STREQ(d->vendor_model, "");
        EXPECT_EQ(d->heads, 255u);
        EXPECT_EQ(d->sectors_per_track, 63u);
        EXPECT_EQ(d->cylinders, 1u);  // 1 MiB is less than one 255 x 63 cylinder
        EXPECT_EQ(d->ops, &Apple_System);
        const uint8_t byte = 1;
        EXPECT_EQ(write(d->fd, &byte, 1), -1) << "disks are opened read-only";
    }
    EXPECT_EQ(get_ExportsData(), 0);
}

TEST_F(Enumerate, NumberSixteenIsReserved)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 19; ++i) {
        paths.push_back(dir.file("d" + std::to_string(i) + ".img"));
        ASSERT_TRUE(kx::test::makeSparseFile(paths.back(), 4096 + 512 * i));
    }
    scan(paths);
    const auto list = devices();
    ASSERT_EQ(list.size(), 19u);
    EXPECT_EQ(list[15]->device_number, 15u);
    // Positions 0 to 15 keep their number and later ones move up by one, so 19 images end at
    // number 19, not 18.
    EXPECT_EQ(list[16]->device_number, 17u);
    EXPECT_STREQ(list[16]->path, paths[16].c_str()) << "the 17th entry is number 17";
    EXPECT_EQ(list[18]->device_number, 19u);
}

TEST_F(Enumerate, ImageRules)
{
    // Raw image: size rounded up to whole sectors.
    ASSERT_TRUE(kx::test::writeFile(dir.file("odd.img"), std::vector<uint8_t>(1000, 0x11)));
    // DOSEMU image: geometry from its header.
    std::vector<uint8_t> dosemu(4096, 0);
    std::memcpy(dosemu.data(), "DOSEMU", 6);
    const uint32_t heads = 4, sectors = 17, cylinders = 30;
    // The header fields sit at odd offsets, so they are copied bytewise rather than stored through
    // a uint32_t pointer.
    std::memcpy(&dosemu[7], &heads, 4);
    std::memcpy(&dosemu[11], &sectors, 4);
    std::memcpy(&dosemu[15], &cylinders, 4);
    ASSERT_TRUE(kx::test::writeFile(dir.file("dosemu.img"), dosemu));
    // EWF image: refused.
    std::vector<uint8_t> ewf(4096, 0);
    const uint8_t sig[8] = {0x45, 0x56, 0x46, 0x09, 0x0D, 0x0A, 0xFF, 0x00};
    std::memcpy(ewf.data(), sig, 8);
    ASSERT_TRUE(kx::test::writeFile(dir.file("disk.E01"), ewf));
    // Empty file: size 0, skipped.
    ASSERT_TRUE(kx::test::writeFile(dir.file("empty.img"), std::vector<uint8_t>()));

    scan({dir.file("odd.img"), dir.file("dosemu.img"), dir.file("disk.E01"), dir.file("empty.img")});
    const auto list = devices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->size, 1024u);
    // 4 x 17 x 30 x 512 is 1044480 bytes, far more than the 4096 in the file, so the size comes
    // from the header.
    EXPECT_EQ(list[1]->size, uint64_t{heads} * sectors * cylinders * 512);
    EXPECT_EQ(list[1]->heads, heads);
    EXPECT_EQ(list[1]->cylinders, cylinders);
}

TEST(UpdateDiskFields, CylindersFromSizeAndSizeFromCylinders)
{
    Physics_Device_Struct d{};
    // The extra 5 bytes are less than a cylinder and must be dropped by the division.
    d.size = 255ull * 63 * 512 * 10 + 5;
    d.heads = 255;
    d.sectors_per_track = 63;
    d.sector_size = 512;
    Update_Disk_Car_Fields(&d);
    EXPECT_EQ(d.cylinders, 10u);
    Physics_Device_Struct e{};
    e.cylinders = 3;
    e.heads = 2;
    e.sectors_per_track = 4;
    e.sector_size = 512;
    Update_Disk_Car_Fields(&e);
    EXPECT_EQ(e.size, 3u * 2 * 4 * 512);
    Physics_Device_Struct z{};
    // With every field zero there is no cylinder size to divide by, and the count still has to end
    // at 1.
    Update_Disk_Car_Fields(&z);
    EXPECT_EQ(z.cylinders, 1u);
}

TEST(DiskQueries, FallbacksForFilesThatAreNotBlockDevices)
{
    // Descriptor -1 makes the queries fail, which leaves the defaults.
    EXPECT_EQ(disk_get_sector_size(-1, "x"), 512);
    EXPECT_EQ(disk_get_size(-1, "x", 512), 0u);
    Physics_Device_Struct g{};
    disk_get_geometry(&g, -1, "x");
    EXPECT_EQ(g.heads, 1u);
    EXPECT_EQ(g.sectors_per_track, 1u);
    // Zero heads and sectors became 1 above, but a value already set must survive the failed
    // query.
    g.heads = 16;
    g.sectors_per_track = 63;
    disk_get_geometry(&g, -1, "x");
    EXPECT_EQ(g.heads, 16u);
}

}  // namespace
