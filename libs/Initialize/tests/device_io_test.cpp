/*
 * Checks positioned reads and writes made through a device's ops table, on a MemDevice filled with
 * a known byte pattern. Requests that start and end on sector boundaries go straight into the
 * caller's buffer, while others pass through the staging buffer held by the device record. The
 * tests tell the two paths apart by whether staging->buffer got allocated. A read returns the
 * count of real bytes or -1, and the bytes it could not deliver must come back as zeros.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/mem_device.h"
#include "kx/test_support.h"

namespace {

using kx::test::MemDevice;

int32_t readThrough(Physics_Device_Struct* d, std::vector<uint8_t>& out, uint32_t len, uint64_t off)
{
    // Filling with 0xEE first means that a zero found later was written by the read, not left from
    // the allocation.
    out.assign(len, 0xEE);
    return d->ops->read(d, out.data(), len, off);
}

TEST(DeviceIo, StagedAndDirectReads)
{
    const auto bytes = kx::test::patternBytes(8192, 7);
    MemDevice mem(bytes);
    Physics_Device_Struct* d = mem.record();
    struct Case {
        uint32_t len;
        uint64_t off;
        int32_t result;
        bool staged;
    } cases[] = {
        {100, 700, 100, true},    // sectors 512..1023, bytes 700..799
        {4096, 1024, 4096, false}, // aligned whole sectors: straight to the descriptor
        {1, 8191, 1, true},
        {512, 511, 512, true},    // straddles a sector boundary
        {3, 0, 3, true},
    };
    for (const Case& c : cases) {
        // Dropping the buffer before every case makes a non-null pointer afterwards proof that
        // this case, not an earlier one, was staged. Capacity is cleared with it so the record
        // does not claim room it lacks.
        std::free(d->staging->buffer);
        d->staging->buffer = nullptr;
        d->staging->capacity = 0;
        std::vector<uint8_t> out;
        EXPECT_EQ(readThrough(d, out, c.len, c.off), c.result) << c.len << "@" << c.off;
        EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + c.off, c.len)) << c.len << "@" << c.off;
        EXPECT_EQ(d->staging->buffer != nullptr, c.staged) << c.len << "@" << c.off;
        EXPECT_EQ(d->staging->state, 0);
    }
}

TEST(DeviceIo, ReadsPastTheEndDeliverWhatExistsAndZeroTheRest)
{
    const auto bytes = kx::test::patternBytes(1030, 3);  // ends 6 bytes into a sector
    MemDevice mem(bytes);
    Physics_Device_Struct* d = mem.record();
    std::vector<uint8_t> out;
    // Staged: the aligned read at 1024 gets 6 bytes, of which 2 reach the caller.
    EXPECT_EQ(readThrough(d, out, 10, 1028), 2);
    EXPECT_EQ(out[0], bytes[1028]);
    EXPECT_EQ(out[1], bytes[1029]);
    for (size_t i = 2; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0) << i;
    // Direct: 1024 bytes at 512 gets 518.
    EXPECT_EQ(readThrough(d, out, 1024, 512), 518);
    EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 512, 518));
    EXPECT_EQ(out[518], 0);
    // Nothing there at all: -1 and zeros, staged and direct.
    EXPECT_EQ(readThrough(d, out, 100, 5000), -1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(readThrough(d, out, 512, 4096), -1);
    EXPECT_EQ(out[511], 0);
    // An offset no file can have.
    EXPECT_EQ(readThrough(d, out, 512, ~uint64_t{0} - 511), -1);
}

TEST(DeviceIo, FourKSectors)
{
    const auto bytes = kx::test::patternBytes(16384, 11);
    MemDevice mem(bytes, 4096);
    std::vector<uint8_t> out;
    // Offset 512 and length 512 are whole sectors on a 512-byte disk, but with 4096-byte sectors
    // the span 0..4095 has to be staged, which is why the capacity ends at 4096.
    EXPECT_EQ(readThrough(mem.record(), out, 512, 512), 512);
    EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 512, 512));
    EXPECT_EQ(mem.record()->staging->capacity, 4096u);
}

TEST(DeviceIo, PrivateCopyIsOffsetByThePartitionStart)
{
    auto bytes = kx::test::patternBytes(1 << 20, 5);
    MemDevice mem(bytes);
    Partiton_Struct* part = kx::test::makePartition(mem.record(), 65536, 65536, FS_FAT16);
    Physics_Device_Struct* copy = part->device;
    std::vector<uint8_t> out;
    // Offset 10 in the copy is byte 65546 of the disk.
    EXPECT_EQ(readThrough(copy, out, 700, 10), 700);
    EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 65536 + 10, 700));
    // The copy shares the disk's staging buffer.
    EXPECT_EQ(copy->staging, mem.record()->staging);

    const uint8_t patch[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(copy->ops->write(copy, patch, sizeof patch, 3), 512);  // unaligned: writes the span back
    EXPECT_EQ(copy->ops->write(copy, bytes.data(), 512, 1024), 512);
    const auto after = mem.contents();
    EXPECT_EQ(0, std::memcmp(after.data() + 65536 + 3, patch, sizeof patch));
    // Bytes 2 and 8 border the five patched bytes 3 to 7, so they show that the rest of the
    // written-back sector kept its old content.
    EXPECT_EQ(after[65536 + 2], bytes[65536 + 2]);
    EXPECT_EQ(after[65536 + 8], bytes[65536 + 8]);
    EXPECT_EQ(0, std::memcmp(after.data() + 65536 + 1024, bytes.data(), 512));
    EXPECT_EQ(0, std::memcmp(after.data(), bytes.data(), 65536)) << "nothing before the partition changed";

    // A link mark other than '?' reads at absolute offsets.
    part->link = PARTITION_LINK_DISK;
    // With the offset gone, byte 0 is the disk's first byte rather than byte 65536.
    EXPECT_EQ(readThrough(copy, out, 16, 0), 16);
    EXPECT_EQ(0, std::memcmp(out.data(), after.data(), 16));
    part->link = PARTITION_LINK_PRIVATE;
    kx::test::freePartition(part);
}

TEST(DeviceIo, RejectsMissingArguments)
{
    MemDevice mem(std::vector<uint8_t>(1024, 1));
    uint8_t buf[8];
    // The functions are called by name here because a null device has no ops table to go through.
    EXPECT_EQ(File_Apple_Pread(nullptr, buf, 8, 0), -1);
    EXPECT_EQ(File_Apple_Pread(mem.record(), nullptr, 8, 0), -1);
    EXPECT_EQ(File_Apple_Pwrite(nullptr, buf, 8, 0), -1);
}

}  // namespace

namespace {

// A failed unaligned read never hands out what an earlier read left staged.
TEST(DeviceIo, FailedStagedReadDeliversZerosNotTheStagingBuffer)
{
    const auto bytes = kx::test::patternBytes(8192, 9);
    MemDevice mem(bytes);
    Physics_Device_Struct* d = mem.record();
    std::vector<uint8_t> out;
    // This leaves sector 512..1023 staged. Both offsets below also lie 188 bytes into a sector, as
    // 700 does, so a failed read that copied from the buffer anyway would return the old 100 bytes
    // instead of zeros.
    ASSERT_EQ(readThrough(d, out, 100, 700), 100);
    struct Case {
        const char* name;
        uint64_t off;
    } cases[] = {
        {"unaddressable offset", (uint64_t{1} << 63) + 700},
        {"past the device's end", 8192 + 700},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readThrough(d, out, 100, c.off), -1) << c.name;
        EXPECT_EQ(out, std::vector<uint8_t>(100, 0)) << c.name;
    }
}

}  // namespace
