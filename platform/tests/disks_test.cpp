/*
 * Checks how disks are named, numbered and described without needing real ones. Folders in a
 * temporary directory play the part of sysfs, and an environment setting supplies the device
 * paths. Identity text is built from records filled by hand. The setting belongs to the whole
 * process, so the test that sets it also removes it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "kx/platform_disks.h"
#include "kx/test_support.h"

namespace {

TEST(PlatformDisks, WholeDiskNamesFromSysBlock)
{
    kx::test::TempDir dir;
    for (const char* n : {"sdb", "sda", "loop0", "nvme0n1", "nvme0", "vda", "ram0", "zram0", "mmcblk0", "mmcblk0boot0",
                          "xvda", "dm-0", "sr0", "hdc"})
        ASSERT_EQ(mkdir(dir.file(n).c_str(), 0755), 0);
    const std::vector<std::string> expected = {"hdc", "mmcblk0", "nvme0n1", "sda", "sdb", "vda", "xvda"};
    EXPECT_EQ(kx::platform::wholeDiskNames(dir.path()), expected);
}

TEST(PlatformDisks, DevicePathsFromTheSettingSkipSixteen)
{
    std::string list;
    for (int i = 0; i < 19; ++i)
        list += (i ? ":" : "") + std::string("/img") + std::to_string(i);
    // The 19 paths fill numbers 0 to 15 and 17 to 19. The trailing colons add an empty entry,
    // which must not take a number.
    setenv("KESTRIX_DISKS", (list + "::").c_str(), 1);
    EXPECT_EQ(kx::platform::devicePath(0), "/img0");
    EXPECT_EQ(kx::platform::devicePath(15), "/img15");
    EXPECT_EQ(kx::platform::devicePath(16), "");
    EXPECT_EQ(kx::platform::devicePath(17), "/img16");
    EXPECT_EQ(kx::platform::devicePath(19), "/img18");
    EXPECT_EQ(kx::platform::devicePath(20), "");
    EXPECT_EQ(kx::platform::rawDevicePath(3), "/img3");
    unsetenv("KESTRIX_DISKS");
}

TEST(PlatformDisks, IdentityText)
{
    kx::platform::VendorModel vm;
    EXPECT_EQ(kx::platform::identityText(vm, 49), "");
    vm.model = "Model X";
    vm.hasModel = true;
    EXPECT_EQ(kx::platform::identityText(vm, 49), "Model X") << "no leading blank without a vendor";
    vm.vendor = "ACME";
    vm.hasVendor = true;
    EXPECT_EQ(kx::platform::identityText(vm, 49), "ACME Model X");
    // With "ACME " in front the text is 65 bytes long, so the limit of 49 really cuts it.
    vm.model = std::string(60, 'm');
    EXPECT_EQ(kx::platform::identityText(vm, 49).size(), 49u);
    // An image file has no sysfs identity.
    EXPECT_FALSE(kx::platform::vendorModel("/etc/hostname").hasVendor);
}

}  // namespace
