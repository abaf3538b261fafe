// A found file whose logical size is past what its extents map: one byte
// changed in the journal's old copy of a catalog leaf makes a size of
// petabytes. No more is written than the extents map, and the file is told by
// name with status 1, on the sweep and on a reopened scan.
#include <gtest/gtest.h>

#include <algorithm>

#include "kx/hfs_image_writer.h"
#include "kx/test_support.h"
#include "torbellin_fixture.h"

namespace kx::test {
namespace {

constexpr uint32_t kBlock = 4096;
constexpr size_t kLiveBytes = 82020;  // 0x14064: 21 blocks
constexpr uint64_t kMappedBytes = 21 * kBlock;

struct SizeCase {
    const char* name;
    uint64_t size;  // 82,020 with one byte of its big-endian form changed
};

// big.bin is live with its 82,020 bytes; only the journal's copy of the leaf
// that holds it carries the changed size.
std::vector<uint8_t> damagedVolume(const SizeCase& c, std::vector<uint8_t>& live)
{
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter w(o);
    w.addFolder(HfsImageWriter::kRootId, "sys");
    live = patternBytes(kLiveBytes, 51);
    const uint32_t big = w.addFile(HfsImageWriter::kRootId, "big.bin", live, 3);
    w.addFile(HfsImageWriter::kRootId, "small.txt", patternBytes(300, 52));
    w.setJournaledSize(big, c.size);
    w.journalCatalog();
    return w.build();
}

const SizeCase kCases[] = {
    {"petabytes", 0x00E5000000014064ull},
    {"within the volume", 0x54064},
};

TEST(TorbellinSizePastExtents, MappedSizeIsWhatTheExtentsHold)
{
    for (const SizeCase& c : kCases) {
        std::vector<uint8_t> live;
        HfsVolumeFixture v(damagedVolume(c, live));
        ASSERT_EQ(hfsp_init(v.part()), 1) << c.name;
        auto* head = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
        hfsp_file_list_Journal* big = nullptr;
        for (auto* r = head; r; r = r->next)
            if (recordName(r) == "big.bin")
                big = r;
        ASSERT_NE(big, nullptr) << c.name;
        EXPECT_EQ(big->size, c.size) << c.name;
        EXPECT_EQ(hfsp_record_mapped_size(big), kMappedBytes) << c.name;
        EXPECT_EQ(hfsp_record_mapped_size(nullptr), 0u);
        hfsp_exit();
    }
}

// The driver runs under a bound on the size of what it writes, so a run that
// would write without end ends at once instead of filling the disk.
RunResult boundedRun(const std::vector<std::string>& args)
{
    constexpr const char* kFileSizeBound = "ulimit -f 65536; exec \"$@\"";  // 32 MiB or more
    std::vector<std::string> argv = {"sh", "-c", kFileSizeBound, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

TEST(TorbellinSizePastExtents, DriverWritesWhatTheExtentsMapAndTellsTheFile)
{
    const std::string tool = builtTool("kestrix-scan");
    ASSERT_FALSE(tool.empty() || readFile(tool).empty()) << "kestrix-scan is not built";
    for (const SizeCase& c : kCases) {
        std::vector<uint8_t> live;
        TempDir dir;
        const std::string disk = dir.file("hfs.img"), saved = dir.file("scan.res");
        ASSERT_TRUE(writeFile(disk, damagedVolume(c, live)));
        const std::string told = "not written whole: big.bin: its extents map only " + std::to_string(kMappedBytes) +
                                 " of its " + std::to_string(c.size) + " bytes; no more was written\n";
        ASSERT_EQ(run({tool, "--disks", disk, "save", "0", saved}).status, 0) << c.name;
        for (const char* road : {"sweep", "resume"}) {
            const std::string out = dir.file(std::string("out-") + road);
            const RunResult r = std::string(road) == "sweep"
                                    ? boundedRun({tool, "--disks", disk, "sweep", "0", "--out", out})
                                    : boundedRun({tool, "--disks", disk, "resume", saved, "--out", out});
            EXPECT_EQ(r.status, 1) << c.name << " " << road << "\n" << r.err;
            EXPECT_NE(r.err.find(told), std::string::npos) << c.name << " " << road << "\n" << r.err;
            EXPECT_NE(r.out.find(std::to_string(kMappedBytes) + "\tbig.bin\t"), std::string::npos)
                << c.name << " " << road << "\n" << r.out;
            // The live file's bytes (what the peer reads from the live catalog), then its last block's slack.
            const auto got = readFile(out + "/big.bin");
            ASSERT_EQ(got.size(), kMappedBytes) << c.name << " " << road;
            EXPECT_TRUE(std::equal(live.begin(), live.end(), got.begin())) << c.name << " " << road;
            EXPECT_EQ(readFile(out + "/small.txt").size(), 300u) << c.name << " " << road;
        }
    }
}

}  // namespace
}  // namespace kx::test
