// Lost-partition search over disks made by the real tools, then damaged.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Crestiva/Crestiva.h"
#include "kx/hfs_image_writer.h"
#include "kx/images.h"
#include "kx/lost_disks.h"
#include "kx/test_support.h"

using namespace kx::test;

namespace {

// Partition starts and lengths in the tables below count 512-byte sectors, and comparisons with
// engine results multiply by this.
constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1024 * 1024;

// Reads counted (and a stop request stored at a chosen offset) behind the real operation table.
std::atomic<uint64_t> g_reads{0};
std::atomic<uint64_t> g_bytes{0};
// Zero means that no stop has fired yet. Afterwards it holds the read count at which the stop was
// requested, so a test can tell how many reads followed.
std::atomic<uint64_t> g_readsAtStop{0};
// The default is an offset no read reaches, which leaves the stop switched off.
std::atomic<uint64_t> g_stopAt{UINT64_MAX};

// Counts the read, then passes it on unchanged, so the read that triggers the stop is still
// served. The stop fires once: g_reads was already raised, so g_readsAtStop becomes non-zero and
// blocks a second request until a test resets it.
int32_t countingRead(Physics_Device_Struct* dev, void* dst, uint32_t len, uint64_t off)
{
    ++g_reads;
    g_bytes += len;
    if (off >= g_stopAt.load() && g_readsAtStop.load() == 0) {
        set_ExportsData(false);
        g_readsAtStop = g_reads.load();
    }
    return File_Apple_Pread(dev, dst, len, off);
}
// Only the read slot differs from the real operations, so writes and cleaning behave as usual.
const Apple_System_Table kCountingOps = {File_Apple_Pwrite, countingRead, File_Apple_Clean, nullptr};

// Owns the device from opening to Free_Dev. It must not be copied, because the implicit copy would
// free the same device twice.
class Disk {
public:
    // A failed open leaves m_dev null, so tests that want a clear failure assert dev() first.
    // Replacing ops here is what sends the later reads through the counters.
    explicit Disk(const std::string& path, uint32_t number = 0) : m_dev(GetDeviceData_APPLE_(path.c_str()))
    {
        if (m_dev) {
            m_dev->device_number = number;
            m_dev->ops = &kCountingOps;
        }
    }
    ~Disk() { Free_Dev(m_dev); }
    Physics_Device_Struct* dev() const { return m_dev; }

private:
    Physics_Device_Struct* m_dev;
};

// Sizes and starts are bytes, as the engine reports them. part points into the engine's list, so
// it is valid until the next search or bs_exit, while the other fields are copies and outlive
// both.
struct Found {
    uint32_t state;
    int type;
    uint64_t start;
    uint64_t size;
    int extended;
    Partiton_Struct* part;
};

// The list as plain rows; the records stay the engine's until bs_exit.
std::vector<Found> search(Physics_Device_Struct* dev, int mode)
{
    // Clears a stop left by an earlier test, since a stored stop would end the search at once. A
    // test that wants to start with a stop must therefore call search_part itself.
    set_ExportsData(true);
    std::vector<Found> out;
    for (_Partition_Info* n = search_part(dev, mode, 0); n; n = n->next) {
        EXPECT_NE(n->partition, nullptr);
        EXPECT_LE(n->state, 3u);
        // The expectation above does not end the loop, so a row without a partition is skipped
        // here before it is dereferenced.
        if (!n->partition)
            continue;
        out.push_back({n->state, n->partition->type, n->partition->start, n->partition->size, n->extended,
                       n->partition});
    }
    return out;
}

// Starts and sizes are in sectors, unlike in Found. A size of 0 means that the size is not
// compared.
struct Expect {
    uint64_t startSector;
    uint64_t sectors;
    int type;
    uint32_t state;
    int extended;
};

// Prints one line per row as state, type, start, size and extended flag, with start and size in
// sectors so that they can be held against the tables.
std::string describe(const std::vector<Found>& f)
{
    std::string s;
    for (const Found& x : f)
        s += std::to_string(x.state) + " " + std::to_string(x.type) + " " + std::to_string(x.start / kSector) + " " +
             std::to_string(x.size / kSector) + " " + std::to_string(x.extended) + "\n";
    return s;
}

// Rows are compared by position, so the engine must list partitions in the order of want, which
// here is by start. The size assertion leaves only this function, and the calling test goes on, so
// callers that index the rows afterwards need their own bound.
void expectFinds(const std::vector<Found>& got, const std::vector<Expect>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what << "\n" << describe(got);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(std::string(what) + " #" + std::to_string(i) + "\n" + describe(got));
        EXPECT_EQ(got[i].start, want[i].startSector * kSector);
        if (want[i].sectors) {
            EXPECT_EQ(got[i].size, want[i].sectors * kSector);
        }
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].state, want[i].state);
        EXPECT_EQ(got[i].extended, want[i].extended);
    }
}

const char* modeName(int mode)
{
    return mode == CRESTIVA_MODE_COMPLETE ? "complete" : "quick";
}

// Base MBR disk: three primaries and an extended container with two logicals.
const std::vector<LostPart> kMbrParts = {
    {LostFs::Fat16, 2048, 32768},
    {LostFs::Fat32, 34816, 81920},
    {LostFs::Ntfs, 116736, 32768},
    {LostFs::Ext2, 151552, 24576, true},
    {LostFs::Ext3, 178176, 16384, true},
};
// The last logical ends at sector 194560, which is 95 MiB, so the layout leaves some free space at
// the end.
constexpr uint64_t kMbrDiskBytes = 100 * kMiB;
const std::vector<LostPart> kGptParts = {
    {LostFs::Exfat, 2048, 32768},
    {LostFs::Ext3, 34816, 16384},
    {LostFs::Ntfs, 51200, 32768},
};
// The last partition ends at sector 83968, or 41 MiB, which leaves the disk's end free for the
// backup GPT.
constexpr uint64_t kGptDiskBytes = 64 * kMiB;

// Rows follow kMbrParts, with the two logicals marked as extended. Tests change single rows by
// index, so 1 is the FAT32 volume, 2 the NTFS one and 3 the ext2 one, and a new partition in the
// middle would shift them.
std::vector<Expect> mbrExpect(uint32_t state)
{
    return {{2048, 32768, FS_FAT16, state, 0},
            {34816, 81920, FS_FAT32, state, 0},
            {116736, 32768, FS_NTFS, state, 0},
            {151552, 24576, FS_EXT2, state, 1},
            {178176, 16384, FS_EXT3, state, 1}};
}

// The base images are built once for the suite and only read by the tests. A test that damages a
// disk works on a copy in its own m_dir, so the order of tests does not matter. Build results are
// kept as flags, and the tests assert them before use.
class CrestivaSearch : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        s_mbrOk = buildMbrDisk(s_dir->path(), s_dir->file("mbr.img"), kMbrDiskBytes, kMbrParts);
        s_gptOk = buildGptDisk(s_dir->path(), s_dir->file("gpt.img"), kGptDiskBytes, kGptParts);
    }
    static void TearDownTestSuite() { s_dir.reset(); }

protected:
    // Disks are locals of the test bodies and are already closed here, so bs_exit releases the
    // last list after its source device is gone.
    void TearDown() override { bs_exit(); }
    // A private copy of a base disk to damage.
    std::string copyOf(const char* base)
    {
        const std::string to = m_dir.file(base);
        EXPECT_TRUE(copySparse(s_dir->file(base), to));
        return to;
    }
    // The assertion leaves only this helper, so a failed patch marks the test as failed but lets
    // it run on.
    void zero(const std::string& img, uint64_t offset, uint64_t length)
    {
        ASSERT_TRUE(patchFile(img, offset, std::vector<uint8_t>(length, 0)));
    }

    static std::unique_ptr<TempDir> s_dir;
    static bool s_mbrOk;
    static bool s_gptOk;
    TempDir m_dir;
};
std::unique_ptr<TempDir> CrestivaSearch::s_dir;
bool CrestivaSearch::s_mbrOk = false;
bool CrestivaSearch::s_gptOk = false;

// Each test searches the same disk in both modes and expects the same rows. The second search
// replaces the list of the first, so rows are checked inside the loop.
constexpr int kModes[] = {CRESTIVA_MODE_QUICK, CRESTIVA_MODE_COMPLETE};

TEST_F(CrestivaSearch, IntactMbrDiskIsNormalInBothModes)
{
    ASSERT_TRUE(s_mbrOk);
    Disk disk(s_dir->file("mbr.img"));
    ASSERT_NE(disk.dev(), nullptr);
    for (int mode : kModes) {
        const auto got = search(disk.dev(), mode);
        expectFinds(got, mbrExpect(PARTITION_STATE_NORMAL), modeName(mode));
        // In this disk is_ok holds for exactly the two logicals, and primaries give false although
        // their state is normal too.
        for (const Found& f : got)
            EXPECT_EQ(is_ok(f.part), f.extended == 1);
        // A search that ran to its end leaves the progress value at 100, while a stopped one
        // leaves EXPORTS_STOP_REQUEST.
        EXPECT_EQ(get_ExportsData(), 100);
    }
}

TEST_F(CrestivaSearch, ZeroedTableGivesDeletedPartitions)
{
    ASSERT_TRUE(s_mbrOk);
    const std::string img = copyOf("mbr.img");
    // The table is four entries of 16 bytes from byte 446, so 64 bytes clear it and keep the
    // signature at byte 510. The logicals lose their container entry as well, yet must still be
    // reported as extended.
    zero(img, 446, 64);
    Disk disk(img);
    for (int mode : kModes)
        expectFinds(search(disk.dev(), mode), mbrExpect(PARTITION_STATE_DELETED), modeName(mode));
}

TEST_F(CrestivaSearch, DeletedEntryIsDeletedOthersNormal)
{
    ASSERT_TRUE(s_mbrOk);
    const std::string img = copyOf("mbr.img");
    // Entry 2, counted from 0, starts at byte 478. The container entry after it stays, so the
    // logicals remain listed and normal.
    zero(img, 446 + 2 * 16, 16);  // the NTFS entry
    Disk disk(img);
    auto want = mbrExpect(PARTITION_STATE_NORMAL);
    want[2].state = PARTITION_STATE_DELETED;
    for (int mode : kModes)
        expectFinds(search(disk.dev(), mode), want, modeName(mode));
}

TEST_F(CrestivaSearch, WipedPrimaryIsFoundThroughItsBackup)
{
    ASSERT_TRUE(s_mbrOk);
    const std::string img = copyOf("mbr.img");
    zero(img, 34816 * kSector, kSector);            // FAT32 boot sector
    zero(img, 116736 * kSector, kSector);           // NTFS boot sector
    // The superblock starts 1024 bytes into the volume and is 1024 bytes long, so two sectors
    // remove it whole. The copies in later block groups remain.
    zero(img, 151552 * kSector + 1024, 2 * kSector);  // ext2 primary superblock
    Disk disk(img);
    auto want = mbrExpect(PARTITION_STATE_NORMAL);
    // The table still lists these volumes, but a start proven only by a backup structure must give
    // the backup state and not the normal one.
    want[1].state = want[2].state = want[3].state = PARTITION_STATE_BACKUP;
    for (int mode : kModes) {
        const auto got = search(disk.dev(), mode);
        expectFinds(got, want, modeName(mode));
        // The backup copy is the probe block, and the recognisers accept it.
        for (size_t i = 1; i < got.size() && i <= 3; ++i) {
            ASSERT_NE(got[i].part->probe, nullptr);
            Partiton_Struct scratch{};
            // Each family has its own recogniser for a probe block, and the one for ext needs no
            // device. The last branch is reached by the FAT32 row.
            const int rc = got[i].type == FS_EXT2 ? test_EXT(got[i].part->probe, &scratch)
                           : got[i].type == FS_NTFS ? test_NTFS(disk.dev(), got[i].part->probe, &scratch)
                                                    : test_FAT(disk.dev(), got[i].part->probe, &scratch);
            EXPECT_EQ(rc, 0) << i;
            EXPECT_EQ(scratch.type, got[i].type);
        }
    }
}

TEST_F(CrestivaSearch, DamagedPartitionsCarryRecords)
{
    ASSERT_TRUE(s_mbrOk);
    const std::string img = copyOf("mbr.img");
    // The patch at byte 32 of the FAT32 copy, in sector 6 of the volume, is the little-endian
    // value 0x00011000, or 69632 sectors, and so differs from the primary. The one at byte 40 of
    // the NTFS sector sets the low half of the sector count to 0x10000000, which is 128 GiB on a
    // 100 MiB disk.
    zero(img, 2048 * kSector, kSector);  // FAT16 keeps no backup: nothing valid at a listed start
    // FAT32 backup boot sector disagreeing with its primary on the volume size.
    ASSERT_TRUE(patchFile(img, (34816 + 6) * kSector + 32, {0x00, 0x10, 0x01, 0x00}));
    // NTFS primary claiming to run past the disk's end.
    ASSERT_TRUE(patchFile(img, 116736 * kSector + 40, {0x00, 0x00, 0x00, 0x10}));
    Disk disk(img);
    for (int mode : kModes) {
        const auto got = search(disk.dev(), mode);
        ASSERT_EQ(got.size(), 5u) << modeName(mode) << "\n" << describe(got);
        EXPECT_EQ(got[0].state, PARTITION_STATE_DAMAGED);
        EXPECT_EQ(got[0].type, FS_UNKNOWN);
        // No valid boot sector is left to give a size, so it must come from the table entry.
        EXPECT_EQ(got[0].size, 32768 * kSector);
        EXPECT_EQ(got[1].state, PARTITION_STATE_DAMAGED);
        EXPECT_EQ(got[1].type, FS_FAT32);
        EXPECT_EQ(got[2].state, PARTITION_STATE_DAMAGED);
        EXPECT_EQ(got[2].type, FS_NTFS);
        // The damage to its neighbours must not spread to the untouched ext2 volume.
        EXPECT_EQ(got[3].state, PARTITION_STATE_NORMAL);
        for (const Found& f : got)
            EXPECT_NE(f.part->device, nullptr);
    }
}

TEST_F(CrestivaSearch, PartitionOverlappingAnOlderDeletedOne)
{
    TempDir dir;
    const std::string img = dir.file("overlap.img");
    // The old ext2 was deleted; a FAT16 partition was later made over its middle.
    ASSERT_TRUE(buildMbrDisk(dir.path(), img, 48 * kMiB, {{LostFs::Ext2, 2048, 61440}}));
    ASSERT_TRUE(makeLostFs(LostFs::Fat16, dir.file("new.img"), 32768 * kSector));
    // sfdisk writes a new table with the FAT16 partition alone, so the ext2 volume is no longer
    // listed and must come back as deleted next to the normal one.
    ASSERT_TRUE(sfdisk(img, "label: dos\nstart=18432, size=32768, type=6\n"));
    ASSERT_TRUE(embed(img, 18432 * kSector, dir.file("new.img")));
    Disk disk(img);
    for (int mode : kModes)
        expectFinds(search(disk.dev(), mode),
                    {{2048, 61440, FS_EXT2, PARTITION_STATE_DELETED, 0},
                     {18432, 32768, FS_FAT16, PARTITION_STATE_NORMAL, 0}},
                    modeName(mode));
}

// The disk is damaged in stages: intact, then without the primary header, then without either
// table. The inner blocks close the device before the image is changed for the next stage.
TEST_F(CrestivaSearch, GptDiskWithItsBackupHeader)
{
    ASSERT_TRUE(s_gptOk);
    const std::vector<Expect> normal = {{2048, 32768, FS_EXFAT, PARTITION_STATE_NORMAL, 0},
                                        {34816, 16384, FS_EXT3, PARTITION_STATE_NORMAL, 0},
                                        {51200, 32768, FS_NTFS, PARTITION_STATE_NORMAL, 0}};
    {
        Disk disk(s_dir->file("gpt.img"));
        for (int mode : kModes)
            expectFinds(search(disk.dev(), mode), normal, modeName(mode));
    }
    const std::string img = copyOf("gpt.img");
    zero(img, kSector, kSector);  // primary header: the backup one still lists all
    {
        Disk disk(img);
        expectFinds(search(disk.dev(), CRESTIVA_MODE_QUICK), normal, "backup header");
    }
    // The first 34 sectors hold the protective MBR, the primary header and 32 sectors of entries.
    // The last 33 hold the second set of entries and the backup header, so after both calls no
    // table lists anything.
    zero(img, 0, 34 * kSector);
    zero(img, kGptDiskBytes - 33 * kSector, 33 * kSector);
    zero(img, 2048 * kSector, kSector);  // exFAT main boot sector: its backup region remains
    Disk disk(img);
    for (int mode : kModes)
        expectFinds(search(disk.dev(), mode),
                    {{2048, 32768, FS_EXFAT, PARTITION_STATE_BACKUP, 0},
                     {34816, 16384, FS_EXT3, PARTITION_STATE_DELETED, 0},
                     {51200, 32768, FS_NTFS, PARTITION_STATE_DELETED, 0}},
                    modeName(mode));
}

TEST_F(CrestivaSearch, FoundRecordsOpenLikeListedOnes)
{
    ASSERT_TRUE(s_mbrOk);
    const std::string img = copyOf("mbr.img");
    zero(img, 446, 64);
    Disk disk(img);
    const auto got = search(disk.dev(), CRESTIVA_MODE_QUICK);
    ASSERT_EQ(got.size(), 5u);
    for (const Found& f : got) {
        SCOPED_TRACE(f.type);
        Partiton_Struct* p = f.part;
        ASSERT_NE(p->probe, nullptr);
        EXPECT_EQ(p->link, PARTITION_LINK_PRIVATE);
        ASSERT_NE(p->device, nullptr);
        // The found partition has a device of its own that points back to it, but shares the
        // disk's descriptor and staging buffer. The disk must therefore stay open while the record
        // is read.
        EXPECT_EQ(p->device->partition, p);
        EXPECT_EQ(p->device->fd, disk.dev()->fd);
        EXPECT_EQ(p->device->staging, disk.dev()->staging);
        EXPECT_EQ(p->device_number, disk.dev()->device_number);
        // The private copy reads from the partition's byte 0.
        std::vector<uint8_t> viaCopy(4096), viaDisk(4096);
        // The same bytes are read twice, at offset 0 of the partition's device and at p->start of
        // the disk. Equal buffers prove that the private device adds the start itself.
        ASSERT_EQ(p->device->ops->read(p->device, viaCopy.data(), 4096, 0), 4096);
        ASSERT_EQ(disk.dev()->ops->read(disk.dev(), viaDisk.data(), 4096, p->start), 4096);
        EXPECT_EQ(viaCopy, viaDisk);
        // The recogniser accepts the partition again through the copy.
        _Device_List node{p->device, nullptr, nullptr};
        node.prev = &node;
        Partiton_Struct again{};
        const int rc = f.type == FS_NTFS ? check_NTFS(&node, &again)
                       : f.type >= FS_EXT2 ? check_EXT(&node, &again)
                                           : check_FAT(&node, &again);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(again.type, f.type);
        EXPECT_GT(get_blocksize(p), 0);
        // The check leaves its probe block to the caller here, so it is freed in each round.
        std::free(again.probe);
    }
    EXPECT_STREQ(got[1].part->fs_name, "FAT32");
    EXPECT_STREQ(got[1].part->label, "LOSTF32");
    EXPECT_STREQ(got[2].part->label, "LOSTNTFS");
}

// Quick mode looks at every MiB and cylinder boundary of the free space, in
// disk order; on a 64 GiB disk the boundaries are capped (16,384 per grid).
TEST(CrestivaQuick, LargeSparseDiskTakesABoundedNumberOfReads)
{
    TempDir dir;
    const std::string img = dir.file("large.img");
    constexpr uint64_t kLarge = 64ull * 1024 * kMiB;
    // The volume sits in the first MiBs of a sparse 64 GiB image, and the table is cleared below,
    // so quick mode has the whole disk as free space.
    ASSERT_TRUE(buildMbrDisk(dir.path(), img, kLarge, {{LostFs::Fat16, 2048, 32768}}));
    ASSERT_TRUE(patchFile(img, 446, std::vector<uint8_t>(64, 0)));
    Disk disk(img);
    // Reset after the disk is open, so that reads made while opening are not counted.
    g_reads = 0;
    g_bytes = 0;
    const auto got = search(disk.dev(), CRESTIVA_MODE_QUICK);
    expectFinds(got, {{2048, 32768, FS_FAT16, PARTITION_STATE_DELETED, 0}}, "large");
    // The work is bounded by reads and bytes (about 260 MiB today), never by
    // time: a loaded machine runs it slowly and must still pass.
    EXPECT_LT(g_reads.load(), 40000u);
    EXPECT_LT(g_bytes.load(), kLarge / 128) << "quick mode read more than 1/128 of the disk";
    bs_exit();
}

// Six partitions with gaps between them on a 4 GiB disk whose MBR entries are
// zeroed: quick mode finds all six, on MiB-aligned and on cylinder-aligned
// (255 heads, 63 sectors) layouts.
struct GappedLayout {
    // Becomes the suffix of the test name, so it may hold only letters, digits and underscores.
    const char* name;
    std::vector<LostPart> parts;
};

class CrestivaGapped : public ::testing::TestWithParam<GappedLayout> {
protected:
    void TearDown() override { bs_exit(); }
};

TEST_P(CrestivaGapped, QuickModeFindsEveryPartition)
{
    const GappedLayout& layout = GetParam();
    TempDir dir;
    const std::string img = dir.file("gapped.img");
    ASSERT_TRUE(buildMbrDisk(dir.path(), img, 4096 * kMiB, layout.parts));
    ASSERT_TRUE(patchFile(img, 446, std::vector<uint8_t>(64, 0)));
    Disk disk(img);
    for (int mode : kModes) {
        const auto got = search(disk.dev(), mode);
        // This assertion is in the test body itself and does end the test, so indexing
        // layout.parts by the rows below stays in range.
        ASSERT_EQ(got.size(), layout.parts.size()) << modeName(mode) << "\n" << describe(got);
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(std::string(modeName(mode)) + " #" + std::to_string(i) + "\n" + describe(got));
            EXPECT_EQ(got[i].start, layout.parts[i].startSector * kSector);
            EXPECT_EQ(got[i].size, layout.parts[i].sectors * kSector);
            EXPECT_EQ(got[i].state, PARTITION_STATE_DELETED);
        }
        bs_exit();
    }
}

// One cylinder of 255 heads and 63 sectors is 16065 sectors. Cylinder 37 starts at sector 594405,
// which is not a multiple of 2048, so the MiB grid alone would miss it. The logicals in the second
// layout start 63 sectors after a cylinder boundary.
constexpr uint64_t kCyl = 255 * 63;
INSTANTIATE_TEST_SUITE_P(
    Layouts, CrestivaGapped,
    ::testing::Values(GappedLayout{"MiBAligned",
                                   {{LostFs::Fat16, 2048, 32768},
                                    {LostFs::Fat32, 100 * 2048, 81920},
                                    {LostFs::Ntfs, 517 * 2048, 32768},
                                    {LostFs::Ext2, 1201 * 2048, 24576, true},
                                    {LostFs::Fat16, 2333 * 2048, 32768, true},
                                    {LostFs::Ext3, 3999 * 2048, 16384, true}}},
                      GappedLayout{"CylinderAligned",
                                   {{LostFs::Fat16, 63, 32768},
                                    {LostFs::Fat32, 37 * kCyl, 81920},
                                    {LostFs::Ntfs, 101 * kCyl, 32768},
                                    {LostFs::Ext2, 203 * kCyl + 63, 24576, true},
                                    {LostFs::Fat16, 299 * kCyl + 63, 32768, true},
                                    {LostFs::Ext3, 480 * kCyl + 63, 16384, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// mkfs.fat leaves a FAT32 volume a few sectors short of its partition; where
// a table lists the partition, its size is the partition's.
TEST(CrestivaFat32, SizeComesFromTheTableWhereOneListsIt)
{
    TempDir dir;
    const std::string img = dir.file("fat32.img");
    // These 512 MiB are the size of the partition, not of the volume in it, and the test lives
    // from the difference between the two.
    constexpr uint64_t kSectors = 1048576;
    ASSERT_TRUE(buildMbrDisk(dir.path(), img, 600 * kMiB, {{LostFs::Fat32, 2048, kSectors}}));
    std::vector<uint8_t> boot(kSector);
    {
        FILE* f = std::fopen(img.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, 2048 * kSector, SEEK_SET), 0);
        ASSERT_EQ(std::fread(boot.data(), 1, boot.size(), f), boot.size());
        std::fclose(f);
    }
    // The 32-bit sector count is stored little-endian at byte 32. The top byte is widened before
    // its shift, because a value of 0x80 or more shifted by 24 would not fit in an int.
    const uint64_t fsSectors = boot[32] | boot[33] << 8 | boot[34] << 16 | uint64_t{boot[35]} << 24;
    // If both sizes were equal, the two searches below could not show which source was used.
    ASSERT_LT(fsSectors, kSectors) << "mkfs.fat filled the partition: nothing to check";
    Disk disk(img);
    for (int mode : kModes) {
        expectFinds(search(disk.dev(), mode), {{2048, kSectors, FS_FAT32, PARTITION_STATE_NORMAL, 0}}, modeName(mode));
        bs_exit();
    }
    // With the table gone only the volume's own size is known.
    ASSERT_TRUE(patchFile(img, 446, std::vector<uint8_t>(64, 0)));
    Disk wiped(img);
    // The same volume now has the smaller size read from its boot sector, where the listed
    // partition had the full 1048576 sectors.
    expectFinds(search(wiped.dev(), CRESTIVA_MODE_QUICK), {{2048, fsSectors, FS_FAT32, PARTITION_STATE_DELETED, 0}}, "no table");
    bs_exit();
}

TEST(CrestivaStop, StopRequestEndsTheSearchWithWhatWasFound)
{
    TempDir dir;
    const std::string img = dir.file("stop.img");
    // The FAT16 volume ends at 17 MiB and the ext2 one starts at 57 MiB, so a stop at 40 MiB falls
    // between them and must leave just the first.
    ASSERT_TRUE(buildMbrDisk(dir.path(), img, 100 * kMiB,
                             {{LostFs::Fat16, 2048, 32768}, {LostFs::Ext2, 116736, 32768}}));
    ASSERT_TRUE(patchFile(img, 446, std::vector<uint8_t>(64, 0)));
    Disk disk(img);
    // Stop as the complete pass reaches 40 MiB: the FAT16 volume is already behind it.
    g_reads = 0;
    // Must be 0 before the stop offset is set, since countingRead fires only while this value is
    // 0.
    g_readsAtStop = 0;
    g_stopAt = 40 * kMiB;
    const auto got = search(disk.dev(), CRESTIVA_MODE_COMPLETE);
    // Disarmed at once, because the globals are shared and a later read past 40 MiB would
    // otherwise be able to raise a new stop.
    g_stopAt = UINT64_MAX;
    // Proves that the stop really fired, as the difference in the next check would mean nothing
    // without it.
    ASSERT_GT(g_readsAtStop.load(), 0u);
    // The engine may finish work in progress, but it has to notice the request within a few reads.
    EXPECT_LT(g_reads.load() - g_readsAtStop.load(), 20u);
    EXPECT_EQ(get_ExportsData(), EXPORTS_STOP_REQUEST);
    expectFinds(got, {{2048, 32768, FS_FAT16, PARTITION_STATE_DELETED, 0}}, "stopped");
    bs_exit();
    // A stop stored before the search starts is kept, and the search ends at once.
    set_ExportsData(false);
    g_reads = 0;
    // search_part is called directly because the search helper would clear the stop first.
    EXPECT_EQ(search_part(disk.dev(), CRESTIVA_MODE_COMPLETE, 0), nullptr);
    EXPECT_EQ(get_ExportsData(), EXPORTS_STOP_REQUEST);
    EXPECT_LT(g_reads.load(), 10u);
    bs_exit();
    // The stop is global and outlasts bs_exit, so it is cleared for later tests that call
    // search_part without the helper.
    set_ExportsData(true);
}

TEST(CrestivaExports, ArgumentsListsAndRelease)
{
    EXPECT_EQ(search_part(nullptr, 0, 0), nullptr);
    EXPECT_FALSE(is_ok(nullptr));
    TempDir dir;
    const std::string img = dir.file("x.img");
    ASSERT_TRUE(buildMbrDisk(dir.path(), img, 24 * kMiB, {{LostFs::Fat16, 2048, 32768}}));
    {
        // Device number 16 makes the search refuse the disk, while the same image with number 0 is
        // searched normally below.
        Disk reserved(img, 16);
        EXPECT_EQ(search_part(reserved.dev(), 0, 0), nullptr);
    }
    Disk disk(img);
    _Partition_Info* first = search_part(disk.dev(), 0, 0);
    ASSERT_NE(first, nullptr);
    // A record that is not in the engine's list must be refused, even though the pointer itself is
    // valid.
    Partiton_Struct foreign{};
    EXPECT_FALSE(is_ok(&foreign));
    // A second search frees the first list (the leak checker watches).
    _Partition_Info* second = search_part(disk.dev(), 1, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->state, PARTITION_STATE_NORMAL);
    EXPECT_EQ(second->fallback, nullptr);
    // With one partition on the disk, the list must end after the first node.
    EXPECT_EQ(second->next, nullptr);
    bs_exit();
    // The second call finds nothing left to release and must do no harm.
    bs_exit();
    // The disk's descriptor and staging buffer survive the release.
    uint8_t sector[kSector];
    // Offset 3 and length 100 are both unaligned, so the read has to go through more than a plain
    // sector transfer and must still return the exact length asked for.
    EXPECT_EQ(disk.dev()->ops->read(disk.dev(), sector, 100, 3), 100);
}

TEST(CrestivaHfsPlus, VolumeHeaderAndItsAlternate)
{
    TempDir dir;
    const std::string img = dir.file("hfs.img");
    HfsWriterOptions opt;
    // 8 MiB is 16384 sectors, exactly the partition size given to sfdisk below. The alternate
    // header thus lies at the end of the partition too.
    opt.volumeBytes = 8 * kMiB;
    HfsImageWriter writer(opt);
    writer.addFile(HfsImageWriter::kRootId, "a.txt", std::vector<uint8_t>(5000, 'a'));
    ASSERT_TRUE(writeFile(dir.file("vol.img"), writer.build()));
    ASSERT_TRUE(makeSparseFile(img, 24 * kMiB));
    ASSERT_TRUE(sfdisk(img, "label: dos\nstart=2048, size=16384, type=af\n"));
    ASSERT_TRUE(embed(img, 2048 * kSector, dir.file("vol.img")));
    {
        Disk disk(img);
        for (int mode : kModes)
            expectFinds(search(disk.dev(), mode), {{2048, 16384, FS_HFSPLUS, PARTITION_STATE_NORMAL, 0}},
                        modeName(mode));
    }
    ASSERT_TRUE(patchFile(img, 446, std::vector<uint8_t>(64, 0)));
    // Clears the sector with the volume header, 1024 bytes into the volume. The alternate stays at
    // sector 18430, two sectors before the volume's end, and the start at 2048 has to be worked
    // out from it.
    ASSERT_TRUE(patchFile(img, 2048 * kSector + 1024, std::vector<uint8_t>(kSector, 0)));
    Disk disk(img);
    for (int mode : kModes)
        expectFinds(search(disk.dev(), mode), {{2048, 16384, FS_HFSPLUS, PARTITION_STATE_BACKUP, 0}},
                    modeName(mode));
    bs_exit();
}

}  // namespace
