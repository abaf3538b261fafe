// The driver's backup command over generated and hostile backups: counts
// against the generator and sqlite3, exports read back, and a clear refusal
// with status 1 for every crafted backup.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "ios_backup_fixture.h"
#include "kx/test_support.h"

using namespace kx::iosfix;

namespace {

kx::test::RunResult scan(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {kx::test::builtTool("kestrix-scan"), "backup"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kx::test::run(argv);
}

std::map<std::string, std::string> countLines(const std::string& out)
{
    std::map<std::string, std::string> counts;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            counts[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return counts;
}

std::string sqliteCount(const std::string& db, const std::string& sql)
{
    const auto r = kx::test::run({"sqlite3", "-readonly", db, sql});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

class BackupDriverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gen.makeAll()); }
    std::string backup() const { return dir.path() + "/root/backup"; }
    kx::test::TempDir dir;
    BackupGenerator gen{dir.path() + "/root/backup"};
};

}  // namespace

TEST_F(BackupDriverTest, CountEqualsTheGeneratorsCounts)
{
    KX_REQUIRE_TOOL("sqlite3");
    const auto r = scan({"count", backup()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto counts = countLines(r.out);
    ASSERT_EQ(counts.size(), 12u) << r.out;
    const MediaCounts media;
    EXPECT_EQ(counts.at("Call History"), sqliteCount(gen.contentPath(kCallHistory), "select count(*) from call"));
    EXPECT_EQ(counts.at("Message"), sqliteCount(gen.contentPath(kSms), "select count(*) from message"));
    EXPECT_EQ(counts.at("Notes"), sqliteCount(gen.contentPath(kNotes), "select count(*) from ZNOTE join ZNOTEBODY on ZNOTE.ZBODY = ZNOTEBODY.ZOWNER"));
    const int bookmarks =
        std::stoi(sqliteCount(gen.contentPath(kBookmarks), "select count(*) from bookmarks where url <> ''"));
    EXPECT_EQ(counts.at("Safari"), std::to_string(bookmarks + int(BackupGenerator::standardHistory().size())));
    EXPECT_EQ(counts.at("Camera Roll"), std::to_string(media.cameraRoll));
    EXPECT_EQ(counts.at("Voice Memos"), std::to_string(media.voiceMemos));
    EXPECT_EQ(counts.at("SMS Attachments"), std::to_string(media.attachments));
    EXPECT_EQ(counts.at("Photos"), std::to_string(media.photos));
    EXPECT_EQ(counts.at("Videos"), "0");  // the counting pass does not count movies

    const auto listed = scan({"list", "--root", dir.path() + "/root"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.rfind(backup() + "/\t", 0), 0u) << listed.out;
    EXPECT_NE(listed.out.find("\tmbdb\n"), std::string::npos) << listed.out;
}

TEST_F(BackupDriverTest, ExportsReadBackAndMediaCopies)
{
    KX_REQUIRE_TOOL("sqlite3");
    const std::string xml = dir.path() + "/out/calls.xml";
    const auto r = scan({"export", backup(), "calls", xml});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string calls = sqliteCount(gen.contentPath(kCallHistory), "select count(*) from call");
    EXPECT_EQ(r.out, "exported " + calls + " records to " + xml + "\n");
    struct stat st {};
    EXPECT_EQ(::stat(xml.c_str(), &st), 0);
    // Exporting again replaces the file instead of writing beside it.
    ASSERT_EQ(scan({"export", backup(), "Call History", xml}).status, 0);
    EXPECT_NE(::stat((dir.path() + "/out/calls (2).xml").c_str(), &st), 0);
    EXPECT_EQ(scan({"export", backup(), "calls", dir.path() + "/out/calls.doc"}).status, 2);

    const auto media = scan({"media", backup(), "camera-roll", dir.path() + "/media"});
    ASSERT_EQ(media.status, 0) << media.err;
    EXPECT_EQ(media.out, "copied 3 files to " + dir.path() + "/media\n");
}

TEST_F(BackupDriverTest, HostileBackupsEndWithAnErrorAndStatusOne)
{
    const std::string fifo = gen.contentPath(kCallHistory);
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto r = scan({"count", backup()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    ::unlink(fifo.c_str());
    ASSERT_TRUE(execSql(fifo, "create view call as with recursive r(n) as (select 1 union all select n + 1 from r) "
                              "select n as ROWID, n as date, '5' as address, 4 as flags, 1 as duration from r;"));
    r = scan({"count", backup()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("step budget"), std::string::npos) << r.err;
    r = scan({"export", backup(), "calls", dir.path() + "/calls.txt"});
    EXPECT_EQ(r.status, 1);

    // A link in place of the backup folder is neither listed nor read.
    ASSERT_EQ(::mkdir((dir.path() + "/links").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(backup().c_str(), (dir.path() + "/links/backup").c_str()), 0);
    r = scan({"count", dir.path() + "/links/backup/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
    r = scan({"list", "--root", dir.path() + "/links"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}
