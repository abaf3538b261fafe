// kestrix-scan over NTFS files whose records state a data size past what is
// allocated to them (damage, up to 2^64-1 bytes): sweep, resume of a saved
// scan and format recovery each end at once, write no more than is allocated
// (what the file's clusters give) and tell each such file by name with status
// 1; sizes up to the allocation are written as they are and not told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx/images.h"
#include "kx/ntfs_data_cases.h"
#include "kx/test_support.h"

namespace {

using kx::test::run;

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

// The driver may write no file larger than this: a copy without end is
// stopped at this bound (the system ends it) instead of filling the disk.
constexpr uint64_t kFileBound = uint64_t{1} << 20;

kx::test::RunResult runBounded(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"prlimit", "--fsize=" + std::to_string(kFileBound)});
    return run(argv);
}

std::string toldText(const std::string& path, uint64_t claimed)
{
    return "not written whole: " + path + ": only " + std::to_string(kx::test::kClaimedAllocation) + " of its " +
           std::to_string(claimed) + " bytes are allocated to it (its record is damaged); no more was written";
}

// Every file of the image listed at its path with the size written, its
// bytes those the allocation gives, and told exactly when damaged.
void expectBounded(const kx::test::RunResult& r, const kx::test::NtfsDataImage& img, const std::string& folder,
                   const char* road)
{
    EXPECT_EQ(r.status, 1) << road << "\n" << r.out << r.err;
    const auto rows = kx::test::outRowsByPath(r.out);
    for (const kx::test::ClaimedSize& z : kx::test::claimedSizes()) {
        const std::string path = folder + z.name;
        const auto& want = img.deleted.at(z.name);
        ASSERT_EQ(rows.count(path), 1u) << road << ": " << path << "\n" << r.out;
        const kx::test::OutRow& row = rows.at(path);
        EXPECT_EQ(row.size, want.size()) << road << ": " << path;
        EXPECT_TRUE(kx::test::readFile(row.written) == want) << road << ": " << path << " holds other bytes";
        const bool damaged = z.size > kx::test::kClaimedAllocation;
        EXPECT_EQ(r.err.find(toldText(path, z.size)) != std::string::npos, damaged) << road << ": " << path << "\n"
                                                                                   << r.err;
        if (!damaged) {
            EXPECT_EQ(r.err.find(path + ":"), std::string::npos) << road << ": " << path << " told\n" << r.err;
        }
    }
}

class KestrixScanClaimedSize : public ::testing::Test {
protected:
    void SetUp() override
    {
        KX_REQUIRE_TOOL("mkntfs");
        KX_REQUIRE_TOOL("prlimit");
        m_img = kx::test::makeNtfsClaimedSizeImage(m_dir.file("sizes.img"), m_dir.path());
        ASSERT_TRUE(m_img.error.empty()) << m_img.error;
    }
    kx::test::TempDir m_dir;
    kx::test::NtfsDataImage m_img;
};

}  // namespace

TEST_F(KestrixScanClaimedSize, SweepAndResumeWriteWhatIsAllocatedAndTellTheFile)
{
    expectBounded(runBounded({tool(), "--disks", m_img.path, "sweep", "0", "--out", m_dir.file("out")}), m_img, "sz/",
                  "sweep");
    const std::string saved = m_dir.file("sizes.res");
    ASSERT_EQ(run({tool(), "--disks", m_img.path, "save", "0", saved}).status, 0);
    expectBounded(runBounded({tool(), "--disks", m_img.path, "resume", saved, "--out", m_dir.file("resumed")}), m_img,
                  "sz/", "resume");
}

TEST_F(KestrixScanClaimedSize, FormatRecoveryWritesWhatIsAllocatedAndTellsTheFile)
{
    ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", m_img.path}).status, 0);
    expectBounded(runBounded({tool(), "--disks", m_img.path, "format", "0", "--out", m_dir.file("out")}), m_img, "sz/",
                  "format");
}
