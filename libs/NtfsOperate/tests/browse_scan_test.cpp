// Folder browse compared with ntfsls, the saved scan, reopening another
// partition, and damaged records in a real volume.
#include "ntfs_test_util.h"

#include <fstream>
#include <set>

using namespace orvelle_test;

namespace {

struct Volume {
    kx::test::TempDir dir;
    std::string path;
    std::vector<uint8_t> bytes;
};

// A small volume: a folder with many entries (index allocation), a few deleted files.
std::unique_ptr<Volume> makeVolume(int files, const std::string& prefix)
{
    auto v = std::make_unique<Volume>();
    v->path = v->dir.file("v.img");
    if (!kx::test::mkntfs(v->path, 8u << 20, 4096))
        return nullptr;
    const std::string host = v->dir.file("h.bin");
    kx::test::writeFile(host, kx::test::patternBytes(700, 9));
    std::vector<std::string> ops = {"mkdir", "/many"};
    for (int i = 0; i < files; ++i)
        ops.insert(ops.end(), {"add", "/many/" + prefix + std::to_string(i) + ".txt", host});
    ops.insert(ops.end(), {"add", "/" + prefix + "-top.txt", host});
    for (int i = 0; i < 3; ++i)
        ops.insert(ops.end(), {"rm", "/many/" + prefix + std::to_string(i) + ".txt"});
    if (kx::test::ntfsFixture(v->path, ops).status != 0)
        return nullptr;
    v->bytes = kx::test::readFile(v->path);
    return v;
}

// ntfsls -l: "<size> <Mon> <dd> <hh:mm> <yyyy> <name>".
std::map<std::string, uint64_t> ntfslsFolder(const std::string& image, const std::string& folder)
{
    std::map<std::string, uint64_t> out;
    const auto r = kx::test::run({"ntfsls", "-l", "-p", folder, image});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string size, mon, day, time, year, name;
        if (!(ls >> size >> mon >> day >> time >> year))
            continue;
        std::getline(ls >> std::ws, name);
        if (!name.empty() && name != "." && name != ".." && size.find_first_not_of("0123456789") == std::string::npos)
            out[name] = std::stoull(size);
    }
    return out;
}

uint32_t lookup(const char* path)
{
    return static_cast<uint32_t>(Ntfs_Open_Dir(path));
}

}  // namespace

TEST(OrvelleBrowse, ListingMatchesNtfsls)
{
    KX_REQUIRE_TOOL("ntfsls");
    auto v = makeVolume(150, "entry-");
    ASSERT_TRUE(v);
    ImagePartition part(v->bytes);
    ASSERT_EQ(Initi_Ntfs_InFo(part.part()), 1);
    const uint32_t many = lookup("many");
    ASSERT_NE(many, 0u);
    ASSERT_NE(many, UINT32_MAX);

    _Set_ExternUse();
    ASSERT_TRUE(Shwo_Ntfs_Dir(NTFS_ROOT_RECORD));
    NTFS_DEL_FILEINFO_t* root = _Get_ExternUse();
    EXPECT_EQ(NTFS_Preview, 1);
    std::map<std::string, const NTFS_DEL_FILEINFO_t*> rootNames;
    const auto rootList = toVector(root);
    for (auto* r : rootList)
        rootNames[recordName(*r)] = r;
    EXPECT_EQ(rootNames.size(), rootList.size());

    ASSERT_TRUE(rootNames.count("many"));
    EXPECT_EQ(rootNames["many"]->kind, 1);
    EXPECT_EQ(rootNames["entry--top.txt"]->size, 700u);
    EXPECT_FALSE(rootNames.count("$MFT"));

    _Set_ExternUse();
    ASSERT_TRUE(Shwo_Ntfs_Dir(many));
    NTFS_DEL_FILEINFO_t* sub = _Get_ExternUse();
    EXPECT_EQ(toVector(root).size(), rootNames.size() + toVector(sub).size()) << "listings are chained";
    std::map<std::string, uint64_t> got;
    for (auto* r : toVector(sub)) {
        got[recordName(*r)] = r->size;
        EXPECT_EQ(r->parent_reference & kRefMask, many);
    }
    const auto want = ntfslsFolder(v->path, "/many");
    ASSERT_EQ(want.size(), 147u);
    EXPECT_EQ(got, want);
    NTFS_Free_File_Info(root);
    NTFS_Free_Glod_Exit();
    EXPECT_EQ(Ntfs_Get_Del_File(), nullptr);
}

TEST(OrvelleBrowse, ReopensForAnotherPartition)
{
    auto a = makeVolume(4, "alpha");
    auto b = makeVolume(4, "beta");
    ASSERT_TRUE(a && b);
    ImagePartition pa(a->bytes), pb(b->bytes);
    ASSERT_EQ(Initi_Ntfs_InFo(pa.part()), 1);
    _Set_ExternUse();
    ASSERT_TRUE(Shwo_Ntfs_Dir(NTFS_ROOT_RECORD));
    NTFS_DEL_FILEINFO_t* first = _Get_ExternUse();
    ASSERT_EQ(Initi_Ntfs_InFo(pa.part()), 1);  // same partition: kept
    ASSERT_EQ(Initi_Ntfs_InFo(pb.part()), 1);
    _Set_ExternUse();
    ASSERT_TRUE(Shwo_Ntfs_Dir(NTFS_ROOT_RECORD));
    NTFS_DEL_FILEINFO_t* second = _Get_ExternUse();
    std::set<std::string> names;
    for (auto* r = second; r; r = r->next)
        names.insert(recordName(*r));
    EXPECT_TRUE(names.count("beta-top.txt"));
    EXPECT_FALSE(names.count("alpha-top.txt"));
    NTFS_Free_File_Info(first);
    NTFS_Free_Glod_Exit();
}

TEST(OrvelleBrowse, NonNtfsPartitionRefused)
{
    auto v = makeVolume(3, "x");
    ASSERT_TRUE(v);
    ImagePartition part(v->bytes);
    part.part()->type = FS_FAT32;
    EXPECT_EQ(Initi_Ntfs_InFo(part.part()), 0);
    EXPECT_EQ(Ntfs_Get_Del_File(), nullptr);
    part.part()->type = FS_NTFS;
    part.part()->probe[0x40] = 3;  // record size of 3 clusters
    EXPECT_EQ(Initi_Ntfs_InFo(part.part()), 0);
    NTFS_Free_Glod_Exit();
}

TEST(OrvelleSavedScan, RoundTripAndRefusals)
{
    auto v = makeVolume(5, "s");
    ASSERT_TRUE(v);
    ImagePartition part(v->bytes);
    ASSERT_EQ(Initi_Ntfs_InFo(part.part()), 1);
    set_info(nullptr, true);
    const std::string file = v->dir.file("velorum.res");
    // Nothing found saves an empty scan (the head alone) that reads back as no records.
    EXPECT_EQ(save_scan_result_ntfs(1, part.part(), file.c_str()), 0);
    EXPECT_EQ(kx::test::readFile(file).size(), std::string("NTFS_DELETE").size() + 404);
    {
        int emptyKind = -1;
        NTFS_DEL_FILEINFO_t* none = nullptr;
        EXPECT_EQ(read_scan_result_ntfs(nullptr, file.c_str(), &emptyKind, &none, nullptr), 0);
        EXPECT_EQ(emptyKind, 1);
        EXPECT_EQ(none, nullptr);
    }
    // A kind this saver does not write leaves what the path holds as it was.
    EXPECT_EQ(save_scan_result_ntfs(3, part.part(), file.c_str()), -2);
    EXPECT_EQ(kx::test::readFile(file).size(), std::string("NTFS_DELETE").size() + 404);

    NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
    const auto found = toVector(list);
    ASSERT_EQ(found.size(), 3u);
    found[0]->caller_byte = 7;
    found[0]->caller_slot = found[0];
    ASSERT_EQ(save_scan_result_ntfs(1, part.part(), file.c_str()), 0);
    const auto bytes = kx::test::readFile(file);
    EXPECT_EQ(bytes.size(), 11u + 20 + 260 + 124 + 3 * 299);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 11), "NTFS_DELETE");

    disk_sequence_info identity{};
    Partiton_Struct saved{};
    save_info info{};
    info.identity = &identity;
    info.partition = &saved;
    int kind = 0;
    NTFS_DEL_FILEINFO_t* back = nullptr;
    ASSERT_EQ(read_scan_result_ntfs(nullptr, file.c_str(), &kind, &back, &info), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(saved.start, part.part()->start);
    EXPECT_EQ(saved.type, FS_NTFS);
    const auto reloaded = toVector(back);
    ASSERT_EQ(reloaded.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reloaded[i]->caller_byte, 0);
        EXPECT_EQ(reloaded[i]->caller_slot, nullptr);
        EXPECT_EQ(reloaded[i]->mft_reference, found[i]->mft_reference);
        EXPECT_EQ(reloaded[i]->size, found[i]->size);
        EXPECT_EQ(reloaded[i]->creation_time, found[i]->creation_time);
        EXPECT_EQ(reloaded[i]->parent_reference, found[i]->parent_reference);
        EXPECT_EQ(recordName(*reloaded[i]), recordName(*found[i]));
    }
    NTFS_Free_File_Info(back);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"truncated record", std::vector<uint8_t>(bytes.begin(), bytes.end() - 10)},
        {"truncated head", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200)},
        {"empty", {}},
        {"foreign", [&] { auto f = bytes; std::memcpy(f.data(), "FAT_DELETE!", 11); return f; }()},
        {"extra length 5", [&] { auto f = bytes; f[11] = 5; return f; }()},
        {"bad kind", [&] { auto f = bytes; f[415] = 9; return f; }()},
    };
    for (const Case& c : cases) {
        const std::string bad = v->dir.file("bad.res");
        kx::test::writeFile(bad, c.bytes);
        int k = 42;
        NTFS_DEL_FILEINFO_t* out = reinterpret_cast<NTFS_DEL_FILEINFO_t*>(&k);
        EXPECT_EQ(read_scan_result_ntfs(nullptr, bad.c_str(), &k, &out, &info), -2) << c.what;
        EXPECT_EQ(k, 42) << c.what;
    }
    EXPECT_EQ(read_scan_result_ntfs(nullptr, v->dir.file("absent.res").c_str(), &kind, &back, &info), -1);
    // A folder that does not exist: the save reports it.
    EXPECT_EQ(save_scan_result_ntfs(1, part.part(), v->dir.file("no/such/velorum.res").c_str()), -2);
    NTFS_Free_File_Info(list);
    set_info(nullptr, true);
    NTFS_Free_Glod_Exit();
}

TEST(OrvelleDamaged, CorruptedRecordsAreSkippedNotFatal)
{
    auto v = makeVolume(20, "d");
    ASSERT_TRUE(v);
    // Find the deleted records, then damage one field of each in turn.
    std::vector<uint64_t> deleted;
    {
        ImagePartition part(v->bytes);
        ASSERT_EQ(Initi_Ntfs_InFo(part.part()), 1);
        NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
        for (auto* r : toVector(list))
            deleted.push_back(r->mft_reference);
        NTFS_Free_File_Info(list);
        set_info(nullptr, true);
        NTFS_Free_Glod_Exit();
    }
    ASSERT_EQ(deleted.size(), 3u);
    const uint64_t mftStart = kx::ByteView(v->bytes.data(), v->bytes.size()).le64(0x30).value_or(0) * 4096;
    const size_t offsets[] = {0, 4, 6, 20, 24, 28, 56, 60, 62, 80, 88, 90, 150, 152, 160, 200, 254, 300, 510, 511};
    for (size_t off : offsets) {
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}}) {
            auto bytes = v->bytes;
            bytes[mftStart + deleted[0] * 1024 + off] = value;
            ImagePartition part(bytes);
            ASSERT_EQ(Initi_Ntfs_InFo(part.part()), 1);
            NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
            size_t others = 0;
            for (auto* r : toVector(list))
                others += r->mft_reference != deleted[0];
            EXPECT_EQ(others, 2u) << "offset " << off;
            NTFS_Free_File_Info(list);
            set_info(nullptr, true);
            NTFS_Free_Glod_Exit();
        }
    }
}
