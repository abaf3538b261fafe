// kestrix-scan on deleted NTFS files whose base record lost its name with the
// extension record that held it, as libntfs-3g leaves them: each is listed as
// "LostFile(N)", N its record number, with icat's bytes exactly, by sweep, by
// the resume of a saved scan and by format recovery once the volume was
// formatted over.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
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

}  // namespace

TEST(KestrixScanNameless, ARecordWithDataButNoNameIsListedByItsNumberOnEveryRoad)
{
    KX_REQUIRE_TOOL("mkntfs");
    KX_REQUIRE_TOOL("icat");
    for (const kx::test::NamelessShape& shape : kx::test::namelessShapes()) {
        SCOPED_TRACE(shape.name);
        kx::test::TempDir dir;
        const auto img = kx::test::makeNtfsNamelessImage(dir.file("nameless.img"), dir.path(), shape.name);
        ASSERT_TRUE(img.error.empty()) << img.error;
        const auto peer = run({"icat", "-r", img.path, std::to_string(img.record)});
        ASSERT_TRUE(std::vector<uint8_t>(peer.out.begin(), peer.out.end()) == img.bytes) << "the peer gives otherwise";
        const std::string name = "LostFile(" + std::to_string(img.record) + ")";
        const std::string saved = dir.file("nameless.res");
        ASSERT_EQ(run({tool(), "--disks", img.path, "save", "0", saved}).status, 0);
        const std::string formatted = dir.file("formatted.img");
        ASSERT_EQ(run({"cp", img.path, formatted}).status, 0);
        ASSERT_EQ(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", formatted}).status, 0);
        struct Road {
            const char* name;
            std::vector<std::string> args;
        };
        const Road roads[] = {
            {"sweep", {tool(), "--disks", img.path, "sweep", "0", "--out", dir.file("swept")}},
            {"resume", {tool(), "--disks", img.path, "resume", saved, "--out", dir.file("resumed")}},
            {"format", {tool(), "--disks", formatted, "format", "0", "--out", dir.file("format")}},
        };
        for (const Road& road : roads) {
            const auto r = run(road.args);
            EXPECT_EQ(r.status, 0) << road.name << "\n" << r.out << r.err;
            const auto rows = kx::test::outRowsByPath(r.out);
            ASSERT_EQ(rows.count(name), 1u) << road.name << ": not listed\n" << r.out << r.err;
            EXPECT_EQ(rows.at(name).size, img.bytes.size()) << road.name;
            EXPECT_TRUE(kx::test::readFile(rows.at(name).written) == img.bytes) << road.name << ": not icat's bytes";
        }
    }
}
