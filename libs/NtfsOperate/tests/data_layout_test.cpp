// Deleted files whose data is not laid out plainly, on volumes made by mkntfs
// and the libntfs-3g fixture helper: files of a compressed folder, and a file
// whose name and part of whose data sit in extension records. Each is read
// as the copy-out reads it and compared with icat; damaged and undecodable
// data must come out as failed reads, never as other bytes.
#include "ntfs_test_util.h"

#include <algorithm>

#include "kx/ntfs_data_cases.h"

using namespace orvelle_test;

namespace {

constexpr int kDelivered = 0;

struct Opened {
    std::unique_ptr<ImagePartition> part;
    NTFS_DEL_FILEINFO_t* list = nullptr;
    std::map<std::string, NTFS_DEL_FILEINFO_t*> byName;
    // volumeBytes: the partition's size when the image holds less of it (0: the image's size).
    explicit Opened(const std::string& image, uint64_t volumeBytes = 0)
    {
        part = std::make_unique<ImagePartition>(kx::test::readFile(image), 0, volumeBytes);
        if (Initi_Ntfs_InFo(part->part()) != 1)
            return;
        list = Ntfs_Get_Del_File();
        for (auto* r : toVector(list))
            byName[recordName(*r)] = r;
    }
    ~Opened()
    {
        NTFS_Free_File_Info(list);
        set_info(nullptr, true);
        NTFS_Free_Glod_Exit();
    }
};

// Reads a find in blocks as the copy-out does; the codes of the blocks.
std::vector<int> readCodes(uint64_t number, uint64_t size, uint32_t block, std::vector<uint8_t>& out)
{
    Ntfs_RWfile_Set(1);
    std::vector<int> codes;
    std::vector<uint8_t> buf(block);
    out.clear();
    for (uint64_t off = 0; off < size; off += block) {
        const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(block, size - off));
        codes.push_back(Ntfs_Get_Data(number, buf.data(), len));
        out.insert(out.end(), buf.begin(), buf.begin() + len);
    }
    return codes;
}

// One image per suite, built once by its builder (path, scratch folder).
template <auto Make>
class NtfsImageSuite : public ::testing::Test {
public:
    using Image = decltype(Make(std::string(), std::string()));

protected:
protected:
    static void SetUpTestSuite()
    {
        s_dir = new kx::test::TempDir();
        s_image = Make(s_dir->file("data.img"), s_dir->path());
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        if (!kx::test::haveTool("mkntfs"))
            GTEST_SKIP() << "tool mkntfs is not installed";
        ASSERT_TRUE(s_image.error.empty()) << s_image.error;
    }
    static inline kx::test::TempDir* s_dir = nullptr;
    static inline Image s_image;
};

kx::test::NtfsDataImage deletedClaimedSizes(const std::string& path, const std::string& scratch)
{
    return kx::test::makeNtfsClaimedSizeImage(path, scratch);
}

kx::test::NtfsMftListImage mftList(const std::string& path, const std::string& scratch)
{
    return kx::test::makeNtfsMftListImage(path, scratch);
}

using OrvelleCompressed = NtfsImageSuite<kx::test::makeNtfsCompressedImage>;
using OrvelleValidLength = NtfsImageSuite<kx::test::makeNtfsValidLengthImage>;
using OrvelleClaimedSize = NtfsImageSuite<deletedClaimedSizes>;
using OrvelleMftList = NtfsImageSuite<mftList>;

}  // namespace

TEST_F(OrvelleCompressed, EveryFileReadsAsIcatInAnyBlockSize)
{
    KX_REQUIRE_TOOL("icat");
    Opened v(s_image.path);
    for (const auto& [name, bytes] : s_image.deleted) {
        ASSERT_TRUE(v.byName.count(name)) << name << " not found";
        const NTFS_DEL_FILEINFO_t* r = v.byName[name];
        EXPECT_EQ(r->size, bytes.size()) << name;
        const auto peer = icat(s_image.path, r->mft_reference);
        EXPECT_TRUE(peer == bytes) << name << ": the peer does not give the written bytes";
        for (uint32_t block : {512u, 4096u, 65536u, 100000u}) {
            std::vector<uint8_t> got;
            const auto codes = readCodes(r->mft_reference, r->size, block, got);
            EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int c) { return c == kDelivered; }))
                << name << " in blocks of " << block;
            EXPECT_TRUE(got == peer) << name << " in blocks of " << block << " differs from icat";
        }
    }
}

TEST_F(OrvelleCompressed, DamagedUnitIsAFailedReadNotOtherBytes)
{
    const std::string damaged = s_dir->file("damaged.img");
    ASSERT_TRUE(kx::test::writeFile(damaged, kx::test::readFile(s_image.path)));
    uint64_t number = 0;
    {
        Opened v(damaged);
        ASSERT_TRUE(v.byName.count("units.txt"));
        number = v.byName["units.txt"]->mft_reference;
    }
    // Unit 0 is compressed: a chunk header with another signature is damage.
    const uint64_t at = kx::test::compressedUnitOffset(damaged, number, 0);
    ASSERT_NE(at, 0u);
    ASSERT_TRUE(kx::test::patchFile(damaged, at + 1, {0x20}));
    Opened v(damaged);
    ASSERT_TRUE(v.byName.count("units.txt"));
    const auto& want = s_image.deleted.at("units.txt");
    std::vector<uint8_t> got;
    const auto codes = readCodes(number, want.size(), 4096, got);
    const size_t perUnit = kx::test::kCompressionUnitBytes / 4096;
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_EQ(codes[i], i < perUnit ? 2 : kDelivered) << "block " << i;
    EXPECT_TRUE(std::equal(got.begin() + kx::test::kCompressionUnitBytes, got.end(),
                           want.begin() + kx::test::kCompressionUnitBytes))
        << "the units after the damaged one";
}

TEST_F(OrvelleCompressed, EncryptedDataIsNeverGivenAsPlain)
{
    const std::string enc = s_dir->file("encrypted.img");
    ASSERT_TRUE(kx::test::writeFile(enc, kx::test::readFile(s_image.path)));
    uint64_t number = 0;
    {
        Opened v(enc);
        ASSERT_TRUE(v.byName.count("plain-tail.bin"));
        number = v.byName["plain-tail.bin"]->mft_reference;
    }
    ASSERT_TRUE(kx::test::setDataFlags(enc, number, 0x4000));
    Opened v(enc);
    ASSERT_TRUE(v.byName.count("plain-tail.bin"));
    std::vector<uint8_t> got;
    for (int c : readCodes(number, v.byName["plain-tail.bin"]->size, 4096, got))
        EXPECT_EQ(c, 2);
}

// The disk ends inside a block of a deleted file: the block is delivered only
// in part, and a part of a block is a failed read, never a whole block.
TEST(OrvelleRead, ABlockDeliveredOnlyInPartIsAFailedRead)
{
    KX_REQUIRE_TOOL("mkntfs");
    constexpr uint32_t kBlock = 4096;
    constexpr uint64_t kVolume = 8u << 20;
    kx::test::TempDir dir;
    const std::string image = dir.file("cut.img");
    const std::vector<uint8_t> bytes = kx::test::patternBytes(5 * kBlock, 61);
    ASSERT_TRUE(kx::test::mkntfs(image, kVolume, kBlock));
    ASSERT_TRUE(kx::test::writeFile(dir.file("host"), bytes));
    ASSERT_EQ(kx::test::ntfsFixture(image, {"add", "/cut.bin", dir.file("host"), "rm", "/cut.bin"}).status, 0);
    std::vector<uint8_t> disk = kx::test::readFile(image);
    const auto at = std::search(disk.begin(), disk.end(), bytes.begin(), bytes.end());
    ASSERT_NE(at, disk.end()) << "the file's data is not in one piece";
    // The disk ends one sector into the file's second block.
    disk.resize(static_cast<size_t>(at - disk.begin()) + kBlock + 512);
    ASSERT_TRUE(kx::test::writeFile(image, disk));
    Opened v(image, kVolume);
    ASSERT_TRUE(v.byName.count("cut.bin"));
    std::vector<uint8_t> got;
    const auto codes = readCodes(v.byName["cut.bin"]->mft_reference, bytes.size(), kBlock, got);
    ASSERT_EQ(codes.size(), 5u);
    EXPECT_EQ(codes[0], kDelivered);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + kBlock, bytes.begin()));
    for (size_t i = 1; i < codes.size(); ++i)
        EXPECT_EQ(codes[i], 2) << "block " << i << (i == 1 ? " (delivered in part)" : "");
}

namespace {

class OrvelleAttributeList : public NtfsImageSuite<kx::test::makeNtfsListImage> {
protected:
    // A copy of the image with one extension record taken by another file since.
    std::string reusedCopy(const std::string& name, uint64_t record)
    {
        const std::string path = s_dir->file(name);
        kx::test::writeFile(path, kx::test::readFile(s_image.path));
        const uint16_t seq = kx::test::recordSequence(path, record);
        EXPECT_TRUE(kx::test::setRecordState(path, record, true, static_cast<uint16_t>(seq + 1)));
        return path;
    }
};

}  // namespace

TEST_F(OrvelleAttributeList, NameAndEveryExtentComeThroughTheList)
{
    KX_REQUIRE_TOOL("icat");
    Opened v(s_image.path);
    ASSERT_TRUE(v.byName.count("frag.bin")) << "the name in extension record " << s_image.nameRecord << " was not followed";
    const NTFS_DEL_FILEINFO_t* r = v.byName["frag.bin"];
    EXPECT_EQ(r->mft_reference, s_image.base);
    EXPECT_EQ(r->size, s_image.bytes.size());
    EXPECT_EQ(pathOf(*r), "frag.bin");
    const auto peer = icat(s_image.path, s_image.base);
    EXPECT_TRUE(peer == s_image.bytes) << "the peer gives " << peer.size() << " bytes";
    std::vector<uint8_t> got;
    const auto codes = readCodes(r->mft_reference, r->size, 4096, got);
    EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int c) { return c == kDelivered; }));
    EXPECT_TRUE(got == s_image.bytes) << "the extent in record " << s_image.dataRecord << " was not read";
    // Extension records are parts of their base, never finds of their own.
    for (auto* f : toVector(v.list))
        EXPECT_TRUE(f->mft_reference != s_image.nameRecord && f->mft_reference != s_image.dataRecord);
}

TEST_F(OrvelleAttributeList, AReusedDataExtensionIsAFailedReadNotZeros)
{
    Opened v(reusedCopy("data-reused.img", s_image.dataRecord));
    ASSERT_TRUE(v.byName.count("frag.bin"));
    const NTFS_DEL_FILEINFO_t* r = v.byName["frag.bin"];
    EXPECT_EQ(r->size, s_image.bytes.size());
    std::vector<uint8_t> got;
    const auto codes = readCodes(r->mft_reference, r->size, 4096, got);
    const auto firstFailed = std::find(codes.begin(), codes.end(), 2);
    ASSERT_NE(firstFailed, codes.end()) << "the reused record's extent was read";
    const size_t good = static_cast<size_t>(firstFailed - codes.begin()) * 4096;
    EXPECT_GT(good, 0u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(good), s_image.bytes.begin()));
    EXPECT_TRUE(std::all_of(firstFailed, codes.end(), [](int c) { return c == 2; }));
}

// The name in an extension record is the file's while that record is still
// its own, and is not taken once another file has taken the record since.
TEST_F(OrvelleAttributeList, AReusedNameExtensionIsNotTakenForTheName)
{
    if (s_image.nameRecord == s_image.dataRecord)
        GTEST_SKIP() << "name and data share one extension record";
    struct Case {
        const char* name;
        bool reused;
    };
    for (const Case& c : {Case{"name-kept", false}, Case{"name-reused", true}}) {
        Opened v(c.reused ? reusedCopy(std::string(c.name) + ".img", s_image.nameRecord) : s_image.path);
        EXPECT_EQ(v.byName.count("frag.bin"), c.reused ? 0u : 1u) << c.name;
        if (!c.reused && v.byName.count("frag.bin")) {
            EXPECT_EQ(v.byName["frag.bin"]->mft_reference, s_image.base) << c.name;
        }
    }
}


// Past the initialized size the clusters hold bytes that were never the
// file's: plain or compressed, they read as zeros, in blocks that end before,
// at and across the cut.
TEST_F(OrvelleValidLength, BytesPastTheInitializedSizeReadAsZerosInAnyBlockSize)
{
    Opened v(s_image.path);
    for (const auto& [name, want] : s_image.deleted) {
        ASSERT_TRUE(v.byName.count(name)) << name << " not found";
        const NTFS_DEL_FILEINFO_t* r = v.byName[name];
        ASSERT_EQ(r->size, want.size()) << name;
        // The peer reads the plain ones; its reading of compressed data is not held here.
        if (kx::test::haveTool("icat") && name != "packed.txt") {
            EXPECT_TRUE(icat(s_image.path, r->mft_reference) == want) << name << ": the peer reads otherwise";
        }
        for (uint32_t block : {512u, 4096u, 7000u, 10000u, 65536u, 100000u}) {
            std::vector<uint8_t> got;
            const auto codes = readCodes(r->mft_reference, r->size, block, got);
            EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int c) { return c == kDelivered; }))
                << name << " in blocks of " << block;
            EXPECT_TRUE(got == want) << name << " in blocks of " << block << ": bytes past the initialized size";
        }
    }
}

// A record stating a data size past its allocation (limit - 1, limit, limit
// + 1, then as large as the field holds): the sweep gives what is allocated,
// the read ends there, and the stated size is kept for the caller to tell.
TEST_F(OrvelleClaimedSize, DataEndsAtItsAllocationAndTheStatedSizeIsKept)
{
    Opened v(s_image.path);
    for (const kx::test::ClaimedSize& z : kx::test::claimedSizes()) {
        ASSERT_TRUE(v.byName.count(z.name)) << z.name << " not found";
        const NTFS_DEL_FILEINFO_t* r = v.byName[z.name];
        const auto& want = s_image.deleted.at(z.name);
        EXPECT_EQ(r->size, want.size()) << z.name;
        if (r->size != want.size())
            continue;  // a copy of that size would not end
        std::vector<uint8_t> got;
        const auto codes = readCodes(r->mft_reference, r->size, 4096, got);
        EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int c) { return c == kDelivered; })) << z.name;
        EXPECT_TRUE(got == want) << z.name;
        uint8_t byte = 0;
        EXPECT_EQ(Ntfs_Get_Data(r->mft_reference, &byte, 1), -1) << z.name << ": read past the allocation";
        uint64_t claimed = 0, held = 0;
        const bool past = z.size > kx::test::kClaimedAllocation;
        EXPECT_EQ(Ntfs_Data_Claim(r->mft_reference, &claimed, &held), past ? 1 : 0) << z.name;
        EXPECT_EQ(claimed, past ? z.size : 0) << z.name;
        EXPECT_EQ(held, past ? kx::test::kClaimedAllocation : 0) << z.name;
        // The question leaves the record open at its start for the copy.
        std::vector<uint8_t> first(4096);
        EXPECT_EQ(Ntfs_Get_Data(r->mft_reference, first.data(), 4096), kDelivered) << z.name;
        EXPECT_TRUE(std::equal(first.begin(), first.end(), want.begin())) << z.name;
    }
}

// Records past what record 0 maps itself are reached through the MFT's own
// attribute list: the sweep finds the deleted files there, and the browse
// lists and reads the live ones, each with its own bytes.
TEST_F(OrvelleMftList, RecordsMappedOnlyInTheExtensionAreSweptBrowsedAndRead)
{
    Opened v(s_image.path);
    for (const auto& [path, want] : s_image.deleted) {
        const std::string name = path.substr(path.find('/') + 1);
        ASSERT_TRUE(v.byName.count(name)) << path << " (record " << s_image.records.at(path) << ", first unmapped "
                                          << s_image.firstUnmapped << ") not found";
        const NTFS_DEL_FILEINFO_t* r = v.byName[name];
        EXPECT_EQ(r->mft_reference, s_image.records.at(path)) << path;
        std::vector<uint8_t> got;
        const auto codes = readCodes(r->mft_reference, r->size, 4096, got);
        EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int c) { return c == kDelivered; })) << path;
        EXPECT_TRUE(got == want) << path;
    }
    // The folder of the live ones, listed as the partition browser lists it.
    ASSERT_TRUE(Shwo_Ntfs_Dir(static_cast<uint32_t>(s_image.folder)));
    NTFS_DEL_FILEINFO_t* listing = _Get_ExternUse();
    std::map<std::string, const NTFS_DEL_FILEINFO_t*> listed;
    for (auto* r : toVector(listing))
        listed[recordName(*r)] = r;
    for (const auto& [path, want] : s_image.live) {
        const std::string name = path.substr(path.find('/') + 1);
        ASSERT_TRUE(listed.count(name)) << path << " not listed";
        const NTFS_DEL_FILEINFO_t* r = listed[name];
        std::vector<uint8_t> got;
        const auto codes = readCodes(r->mft_reference & kRefMask, r->size, 4096, got);
        EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int c) { return c == kDelivered; })) << path;
        EXPECT_TRUE(got == want) << path;
    }
    _Set_ExternUse();
    NTFS_Free_File_Info(listing);
}

// A file of many runs deleted as everyday use deletes it: the deletion
// emptied the extension record that held its name. It is still listed, as
// "LostFile(N)" by its record number, with the size its base states; what its
// surviving extents map reads as the peer reads it, the rest fails.
TEST(OrvelleEmptiedList, AFileWhoseNameWasEmptiedIsListedByItsRecordNumber)
{
    KX_REQUIRE_TOOL("mkntfs");
    kx::test::TempDir dir;
    const auto img = kx::test::makeNtfsEmptiedListImage(dir.file("emptied.img"), dir.path());
    ASSERT_TRUE(img.error.empty()) << img.error;
    Opened v(img.path);
    const std::string name = "LostFile(" + std::to_string(img.base) + ")";
    ASSERT_TRUE(v.byName.count(name)) << name << " not listed";
    const NTFS_DEL_FILEINFO_t* r = v.byName[name];
    EXPECT_EQ(r->mft_reference, img.base);
    EXPECT_EQ(r->size, img.bytes.size());
    EXPECT_EQ(pathOf(*r), name);
    std::vector<uint8_t> got;
    const auto codes = readCodes(r->mft_reference, r->size, 4096, got);
    const auto firstFailed = std::find(codes.begin(), codes.end(), 2);
    ASSERT_NE(firstFailed, codes.end()) << "the emptied extents were read";
    const size_t good = static_cast<size_t>(firstFailed - codes.begin()) * 4096;
    EXPECT_TRUE(std::all_of(firstFailed, codes.end(), [](int c) { return c == 2; }));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(good), img.bytes.begin()));
    if (kx::test::haveTool("icat")) {
        EXPECT_EQ(icat(img.path, img.base).size(), good) << "the peer reads another part";
    }
}
