/*
 * Checks the allocation helpers and the two global lists of disk and partition records. The tests
 * build records on the heap and hand them to the add functions, which link them, release them as
 * duplicates or give them back. The list heads GlobPointer and GlobPointerPartiton are shared by
 * the whole process, so tests that fill them use the Lists fixture, which empties both afterwards.
 * Who owns a record after a call decides who frees it, and the tests follow that rule as strictly
 * as they check the lists.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/test_support.h"

namespace {

Physics_Device_Struct* fakeDisk(uint64_t size, const char* text, int fd = -1)
{
    auto* d = reinterpret_cast<Physics_Device_Struct*>(MALLOC(sizeof(Physics_Device_Struct)));
    d->staging = reinterpret_cast<Sector_Buffer_Struct*>(MALLOC(sizeof(Sector_Buffer_Struct)));
    d->size = size;
    d->fd = fd;
    d->ops = &Apple_System;
    // MALLOC returns zeroed memory, so copying one byte less than the field leaves a terminator
    // even when the text is cut.
    std::strncpy(d->vendor_model, text, sizeof d->vendor_model - 1);
    return d;
}

// The first five parameters are the fields that decide whether two partitions are duplicates; the
// label is not among them.
Partiton_Struct* fakePartition(uint64_t start, int type, uint64_t size, uint8_t link, uint32_t dev, const char* label)
{
    auto* p = reinterpret_cast<Partiton_Struct*>(MALLOC(sizeof(Partiton_Struct)));
    p->start = start;
    p->type = type;
    p->size = size;
    p->link = link;
    p->device_number = dev;
    std::strncpy(p->label, label, sizeof p->label - 1);
    return p;
}

size_t count(const _Device_List* head)
{
    size_t n = 0;
    for (; head; head = head->next)
        ++n;
    return n;
}

class Lists : public ::testing::Test {
protected:
    void TearDown() override
    {
        FullDevStruct_exit();
        // RemoveList moves the head on but frees neither node nor record, so both are released
        // here. The record pointer is taken before the node is freed.
        while (_Device_List* n = GlobPointerPartiton) {
            auto* p = static_cast<Partiton_Struct*>(n->record);
            RemoveList(n);
            std::free(n);
            Free_Par(p);
        }
    }
};

TEST(Malloc, ZeroSizeEndsProcessWithStatusOne)
{
    // The call ends the process, so it runs in a child and only the exit status is compared.
    EXPECT_EXIT(MALLOC(0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(RE_MALLOC(MALLOC(4), 4, 0), ::testing::ExitedWithCode(1), "");
}

TEST(Malloc, ZeroFilledAndGrownBlocksKeepContents)
{
    uint8_t* p = MALLOC(64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0);
    std::memset(p, 0xAB, 64);
    // Large growth forces the block to move on any allocator.
    p = RE_MALLOC(p, 64, 1 << 20);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0xAB);
    // The third argument of RE_MALLOC is the growth, not the new size: 64 + 1048576 bytes in all,
    // and the added part is zeroed like a new block.
    for (int i = 64; i < 64 + (1 << 20); ++i)
        ASSERT_EQ(p[i], 0) << i;
    std::free(p);
}

TEST_F(Lists, SameSizeAndTextDropsTheSecondRealDiskAndClosesIt)
{
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::writeFile(dir.file("x"), std::string("x")));
    const int fd = open(dir.file("x").c_str(), O_RDONLY);
    // Character devices stand in for real disks: they are compared by size and text.
    const int nullFd = open("/dev/null", O_RDONLY);
    Add_Dev_List(fakeDisk(1000, "ACME Disk", open("/dev/zero", O_RDONLY)));
    Add_Dev_List(fakeDisk(1000, "ACME Disk", nullFd));
    EXPECT_EQ(count(GlobPointer), 1u);
    // This has to come before the next open, which could be given the same descriptor number and
    // make the closed one look alive.
    EXPECT_EQ(fcntl(nullFd, F_GETFD), -1) << "the dropped record's descriptor is closed";
    Add_Dev_List(fakeDisk(1000, "ACME Disk2", open("/dev/null", O_RDONLY)));
    Add_Dev_List(fakeDisk(1001, "ACME Disk", open("/dev/null", O_RDONLY)));
    EXPECT_EQ(count(GlobPointer), 3u);
    Add_Dev_List(nullptr);
    EXPECT_EQ(count(GlobPointer), 3u);
    close(fd);
}

TEST_F(Lists, PartitionRules)
{
    EXPECT_FALSE(Add_Partition_List(nullptr));
    // Adding hands the record over. True can also mean that it was released as a duplicate, so the
    // caller must not use it afterwards.
    EXPECT_TRUE(Add_Partition_List(fakePartition(1048576, FS_FAT32, 1 << 20, '?', 0, "DATA")));
    // Differs only in the label: still a duplicate, released, answered true.
    EXPECT_TRUE(Add_Partition_List(fakePartition(1048576, FS_FAT32, 1 << 20, '?', 0, "OTHER")));
    EXPECT_EQ(count(GlobPointerPartiton), 1u);
    struct Case {
        const char* label;
        bool added;
    } cases[] = {{"EFI", false}, {"EFI SYSTEM", false}, {"EFIx", false}, {"EF", true}, {"efi", true}};
    // Each case gets a start of its own, the first at 5 MiB, so none is dropped as a duplicate and
    // only the label decides.
    uint64_t start = 4 << 20;
    for (const Case& c : cases) {
        Partiton_Struct* p = fakePartition(start += 1 << 20, FS_FAT16, 1 << 20, '?', 0, c.label);
        EXPECT_EQ(Add_Partition_List(p), c.added) << c.label;
        // A label that begins with "EFI" in capitals is turned away, and the record then still
        // belongs to the caller.
        if (!c.added)
            Free_Par(p);
    }
    EXPECT_EQ(count(GlobPointerPartiton), 3u);
    // Each of the five compared fields makes a record distinct.
    EXPECT_TRUE(Add_Partition_List(fakePartition(1048576, FS_FAT32, 1 << 20, '2', 0, "DATA")));
    EXPECT_TRUE(Add_Partition_List(fakePartition(1048576, FS_FAT32, 1 << 20, '?', 1, "DATA")));
    EXPECT_EQ(count(GlobPointerPartiton), 5u);

    Partiton_Struct probe{};
    probe.start = 1048576;
    probe.type = FS_FAT32;
    probe.size = 1 << 20;
    probe.link = 'x';  // not compared by the lookup
    // Records with link '?' and '2' both match; the lookup gives the first in the list, which is
    // the head.
    EXPECT_EQ(Inquiry_Partiton_List(&probe), GlobPointerPartiton);
}

TEST_F(Lists, RemovingTheHeadMakesTheNextNodeHeadPointingAtItself)
{
    Add_Dev_List(fakeDisk(1, "a", open("/dev/null", O_RDONLY)));
    Add_Dev_List(fakeDisk(2, "b", open("/dev/null", O_RDONLY)));
    _Device_List* head = GlobPointer;
    _Device_List* second = head->next;
    // The head's prev points to itself instead of being null, and a node that becomes head must
    // take over that form.
    EXPECT_EQ(head->prev, head);
    EXPECT_EQ(second->prev, head);
    ASSERT_TRUE(RemoveList(head));
    EXPECT_EQ(GlobPointer, second);
    EXPECT_EQ(second->prev, second);
    EXPECT_EQ(second->next, nullptr);
    // The record is reached through the node, so it has to be freed first.
    Free_Dev(static_cast<Physics_Device_Struct*>(head->record));
    std::free(head);
    EXPECT_FALSE(RemoveList(head == second ? nullptr : reinterpret_cast<_Device_List*>(&head)));
    ASSERT_TRUE(RemoveList(second));
    EXPECT_EQ(GlobPointer, nullptr);
    Free_Dev(static_cast<Physics_Device_Struct*>(second->record));
    std::free(second);
}

TEST_F(Lists, FreeListFindsDevicesByDescriptorAndPartitionsByPlace)
{
    auto* d = fakeDisk(1, "a", open("/dev/null", O_RDONLY));
    Add_Dev_List(d);
    auto* p = fakePartition(512, FS_NTFS, 1024, '?', 0, "");
    Add_Partition_List(p);
    // The record is passed, not its node, and the one function serves both lists. Record and node
    // are gone afterwards.
    Free_List(d);
    EXPECT_EQ(GlobPointer, nullptr);
    Free_List(p);
    EXPECT_EQ(GlobPointerPartiton, nullptr);
    Free_List(nullptr);
}

TEST(InsertList, LinksAfterOrGivesAFreshNode)
{
    _Device_List a{}, b{}, c{};
    a.prev = &a;
    // The second node goes directly behind the first, so inserting c and then b gives a, b, c. The
    // links of b and c must be corrected on both sides.
    EXPECT_EQ(Insert_DevOrPartiton_List(&a, &c), &a);
    EXPECT_EQ(Insert_DevOrPartiton_List(&a, &b), &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.next, &c);
    EXPECT_EQ(c.prev, &b);
    // Without a second node nothing is linked; the caller gets an empty node and has to free it.
    _Device_List* fresh = Insert_DevOrPartiton_List(&a, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->record, nullptr);
    std::free(fresh);
}

}  // namespace
