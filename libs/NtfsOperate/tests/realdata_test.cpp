// The NTFS scanner on volumes nobody here made (Windows, Linux ntfs3, DFTT),
// $MFT extracts and a fuzzer input that once crashed a peer's walker.
#include "ntfs_test_util.h"

#include <set>

#include "core.h"

using namespace orvelle_test;

namespace {

// Unpacks a .gz into dir/name; empty on failure.
std::string gunzip(const kx::test::TempDir& dir, const std::string& gz, const std::string& name)
{
    // gzip writes to standard output, which is captured, so the source archive stays as it is and
    // needs no writable folder.
    const auto r = kx::test::run({"gzip", "-dc", gz});
    if (r.status != 0)
        return {};
    const std::string out = dir.file(name);
    kx::test::writeFile(out, r.out);
    return out;
}

// found counts the distinct record numbers of the sweep, compared the files whose bytes were
// checked against icat.
struct PeerCheck {
    size_t found = 0;
    size_t compared = 0;
};

// Every named deleted file ntfsundelete lists is found with its size and the
// bytes icat gives; every fls -r -d entry of such a record has the same path.
PeerCheck checkVolume(const std::string& partImage, uint64_t sectorOffset = 0, const std::string& flsImage = {})
{
    // partImage must begin with the boot sector, since it is opened at offset 0 and also given to
    // ntfsundelete and icat. When fls should read the whole disk instead, flsImage names it and
    // sectorOffset says where the partition starts.
    PeerCheck pc;
    const auto bytes = kx::test::readFile(partImage);
    ImagePartition part(bytes);
    EXPECT_EQ(Initi_Ntfs_InFo(part.part()), 1) << partImage;
    NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
    std::map<uint64_t, NTFS_DEL_FILEINFO_t*> byNumber;
    for (auto* r : toVector(list))
        byNumber[r->mft_reference] = r;
    pc.found = byNumber.size();
    // Records that ntfsundelete lists. They later limit the path comparison with fls to records
    // both tools agree on.
    std::set<uint64_t> intact;
    for (const auto& u : ntfsundeleteList(partImage)) {
        intact.insert(u.inode);
        if (!byNumber.count(u.inode)) {
            ADD_FAILURE() << "record " << u.inode << " (" << u.name << ") not found";
            continue;
        }
        EXPECT_EQ(byNumber[u.inode]->size, u.size) << u.name;
        // Bytes of the first few dozen are compared: each takes a peer run.
        if (u.size > (4u << 20) || pc.compared >= 40)
            continue;
        // Files over 4 MiB, or beyond the first 40, do not get here, but their presence and size
        // have been checked above.
        const auto want = icat(partImage, u.inode);
        EXPECT_TRUE(readThrough(u.inode, u.size, 4096) == want) << u.name << " differs from icat";
        ++pc.compared;
    }
    const std::string img = flsImage.empty() ? partImage : flsImage;
    for (const auto& f : flsDeleted(img, sectorOffset)) {
        // fls may list entries whose record ntfsundelete passes over, so its list alone does not
        // decide what must be found.
        if (intact.count(f.inode) && byNumber.count(f.inode)) {
            EXPECT_EQ(pathOf(*byNumber[f.inode]), f.name);
        }
    }
    // The list is released before the scanner's global state, and the partition object outlives
    // both because it is destroyed only on return. The next test can then open another volume.
    NTFS_Free_File_Info(list);
    set_info(nullptr, true);
    NTFS_Free_Glod_Exit();
    return pc;
}

// Returns the names in one folder of the volume that is open now. The listing is passed through
// shared scanner state: it is reset first, filled by the browse call and then fetched, and the
// fetched list is freed here. Names come back cut to 128 units, so long names with the same
// beginning merge in the set.
std::set<std::string> browseNames(uint32_t folder)
{
    std::set<std::string> names;
    _Set_ExternUse();
    EXPECT_TRUE(Shwo_Ntfs_Dir(folder));
    NTFS_DEL_FILEINFO_t* head = _Get_ExternUse();
    for (auto* r : toVector(head))
        names.insert(recordName(*r));
    NTFS_Free_File_Info(head);
    return names;
}

}  // namespace

TEST(OrvelleRealData, LinuxNtfs3VolumeWithDeletedFile)
{
    KX_REQUIRE_REALDATA(gz, "dfir_ntfs/test_data/ntfs3.raw.gz");
    KX_REQUIRE_TOOL("ntfsundelete");
    kx::test::TempDir dir;
    const std::string img = gunzip(dir, gz, "ntfs3.raw");
    // gunzip returns an empty path on failure, so stop before the peers are run on it.
    ASSERT_FALSE(img.empty());
    // Its deleted name sits on a record the peers do not list as deleted:
    // the check is agreement with them and a clean walk.
    checkVolume(img);
}

// Checks the deleted files first, on a copy of the partition, then browses the same volume inside
// the whole disk, so that a partition start other than 0 is covered too.
TEST(OrvelleRealData, WindowsVolumeWithLargeIndex)
{
    KX_REQUIRE_REALDATA(gz, "dfir_ntfs/test_data/ntfs_index.raw.gz");
    KX_REQUIRE_TOOL("ntfsls");
    kx::test::TempDir dir;
    const std::string disk = gunzip(dir, gz, "ntfs_index.raw");
    ASSERT_FALSE(disk.empty());
    const auto bytes = kx::test::readFile(disk);
    // The partition starts at sector 128, byte 65536. The 128 passed to checkVolume for fls has to
    // match this.
    constexpr uint64_t kStart = 128 * 512;
    const std::string part = dir.file("part.raw");
    // ntfsundelete, icat and ntfsls are given no offset, so they need an image that starts at the
    // partition.
    kx::test::writeFile(part, std::vector<uint8_t>(bytes.begin() + kStart, bytes.end()));
    checkVolume(part, 128, disk);
    // Browse every folder of the root against ntfsls.
    ImagePartition p(bytes, kStart);
    // checkVolume has released its own volume by now, so the scanner has to be initialised again.
    ASSERT_EQ(Initi_Ntfs_InFo(p.part()), 1);
    const auto root = browseNames(NTFS_ROOT_RECORD);
    EXPECT_FALSE(root.empty());
    for (const auto& name : root) {
        // The records keep 128 units of a name: longer ones cannot be looked up by it.
        if (name.size() >= 128)
            continue;
        const uint64_t n = Ntfs_Open_Dir(name.c_str());
        ASSERT_NE(n, UINT64_MAX) << name;
        const auto ls = kx::test::run({"ntfsls", "-p", "/" + name, part});
        std::istringstream in(ls.out);
        // ntfsls prints full names, so they are cut to 128 to match what the records keep. The dot
        // entries are left out, as the browse is compared without them.
        std::set<std::string> want;
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line != "." && line != "..")
                want.insert(line.substr(0, 128));
        // A failed ntfsls run, or a listing of fewer than two names, gives no comparison; the name
        // still had to be found by Ntfs_Open_Dir.
        if (ls.status == 0 && want.size() > 1) {
            EXPECT_EQ(browseNames(static_cast<uint32_t>(n)), want) << name;
        }
    }
    NTFS_Free_Glod_Exit();
}

TEST(OrvelleRealData, WindowsVolumeWith1000Folders)
{
    KX_REQUIRE_REALDATA(gz, "dissect.ntfs/tests/data/ntfs.bin.gz");
    KX_REQUIRE_TOOL("ntfsundelete");
    kx::test::TempDir dir;
    const std::string img = gunzip(dir, gz, "ntfs.bin");
    ASSERT_FALSE(img.empty());
    checkVolume(img);
    const auto bytes = kx::test::readFile(img);
    ImagePartition p(bytes);
    ASSERT_EQ(Initi_Ntfs_InFo(p.part()), 1);
    // The folder is given without a leading slash here, another form the lookup accepts.
    const uint64_t large = Ntfs_Open_Dir("Large Directory");
    ASSERT_NE(large, UINT64_MAX);
    const auto names = browseNames(static_cast<uint32_t>(large));
    // A lower bound is enough to show that the browse went through the whole large index and not
    // just its first entries.
    EXPECT_GE(names.size(), 1000u);
    NTFS_Free_Glod_Exit();
}

TEST(OrvelleRealData, DfttAutodetectPartitions)
{
    KX_REQUIRE_REALDATA(zip, "sleuthkit_test_data/from_brian/10b-ntfs-autodetect.zip");
    KX_REQUIRE_TOOL("unzip");
    kx::test::TempDir dir;
    // -o overwrites without asking, so unzip cannot stop to wait for an answer.
    ASSERT_EQ(kx::test::run({"unzip", "-q", "-o", zip, "-d", dir.path()}).status, 0);
    for (const char* name : {"10-ntfs-part1.dd", "10-ntfs-part2.dd"}) {
        const std::string img = dir.path() + "/10-ntfs-autodetect/" + name;
        // Both files are single partitions with the boot sector first, so the default offset of 0
        // fits.
        checkVolume(img);
    }
}

// An extract holds only MFT records and no volume, so the record parsers are called directly
// instead of opening a partition.
TEST(OrvelleRealData, MftExtractsParseWithoutFault)
{
    for (const char* rel : {"dfir_ntfs/test_data/deleted.mft", "dfir_ntfs/test_data/orphan.mft"}) {
        KX_REQUIRE_REALDATA(path, rel);
        auto bytes = kx::test::readFile(path);
        size_t deletedNamed = 0;
        // Steps through the extract in 1024-byte records; a shorter remainder at the end is not
        // parsed.
        for (size_t off = 0; off + 1024 <= bytes.size(); off += 1024) {
            (void)kx::orvelle::Ntfs_Fixup_Record(bytes.data() + off, 1024);
            const kx::ByteView r(bytes.data() + off, 1024);
            if (kx::orvelle::checkRecord(r) != kx::Status::Ok)
                continue;
            const auto fn = kx::orvelle::pickFileName(r);
            // The volume size is unknown for an extract, hence 0 for the run decoder, which then
            // sets no upper limit.
            kx::orvelle::forEachAttribute(r, [](const kx::orvelle::AttrRef& a) {
                if (a.nonResident)
                    kx::orvelle::decodeRunList(a.runList, a.lowestVcn, 0);
                return true;
            });
            // Flag 1 marks a record in use and flag 2 a folder, so 0 is a deleted file. At least
            // one with a name must turn up, or the loop could pass by rejecting everything.
            if (fn && kx::orvelle::recordFlags(r) == 0)
                ++deletedNamed;
        }
        EXPECT_GT(deletedNamed, 0u) << rel;
    }
}

TEST(OrvelleRealData, FuzzerInputNeverCrashes)
{
    KX_REQUIRE_REALDATA(path, "sleuthkit_test_data/fuzzing/clusterfuzz-testcase-minimized-sleuthkit_fls_ntfs_fuzzer-5124116049166336");
    const auto bytes = kx::test::readFile(path);
    ImagePartition p(bytes);
    // Refusing the damaged volume is a valid outcome. If it does open, the sweep, path building,
    // reading and browsing all have to get through it.
    if (Initi_Ntfs_InFo(p.part()) == 1) {
        NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
        for (auto* r : toVector(list)) {
            pathOf(*r);
            // The size comes from damaged data and may be enormous, so at most 1 MiB is read from
            // each record.
            readThrough(r->mft_reference, std::min<uint64_t>(r->size, 1u << 20), 4096);
        }
        NTFS_Free_File_Info(list);
        set_info(nullptr, true);
        browseNames(NTFS_ROOT_RECORD);
    }
    // Runs even when the volume was refused, since initialising may have set up part of the state.
    NTFS_Free_Glod_Exit();
}
