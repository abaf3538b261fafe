// Backups made by someone else: special files, links, endless queries and
// property lists that expand without end. Every engine and the driver end
// with a refusal that names the file, read nothing outside the backup, and
// never hang or blow up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

#include <string>
#include <vector>

#include "backup_files.h"
#include "call_recover.h"
#include "device_info.h"
#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "kx/test_support.h"
#include "mbdb_recover.h"
#include "mbdb_size_recover.h"
#include "photo_recover.h"
#include "safari_recover.h"

using namespace kx::iosfix;

namespace {

// A binary property list of the given objects (1-byte offsets and references).
std::string binaryPlist(const std::vector<std::string>& objects, uint8_t top)
{
    // The layout is the 8-byte magic, the objects, one offset byte per object, and a 32-byte
    // trailer. An array that holds itself, for example, sits at offset 8 with its two bytes, the
    // table follows at 10, and the file is 8 + 2 + 1 + 32 = 43 bytes long.
    std::string out = "bplist00";
    std::vector<size_t> offsets;
    for (const std::string& o : objects) {
        // Offsets count from the start of the file, magic included. Each one is stored in a single
        // byte, so the objects together must end below offset 256.
        offsets.push_back(out.size());
        out += o;
    }
    const size_t table = out.size();
    for (size_t offset : offsets)
        out += char(offset);
    std::string trailer(32, '\0');
    // Bytes 6 and 7 give the width of an offset and of a reference. The object count, the top
    // object and the table position are 8-byte big-endian numbers; only their lowest bytes are
    // set, which is enough for values below 256.
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = char(objects.size());
    trailer[23] = char(top);
    trailer[31] = char(table);
    return out + trailer;
}

// { key: [[[... true ...]]] } where every array holds the next one `fanout`
// times, `levels` deep: tiny on disk, fanout^levels nodes once expanded.
std::string nestedPlist(const std::string& key, int levels, int fanout)
{
    std::vector<std::string> objects;
    // Object 0 is a dictionary with one pair: its key is object 1 and its value object 2, the
    // outermost array.
    objects.push_back(std::string("\xD1\x01\x02", 3));
    objects.push_back(std::string(1, char(0x50 + key.size())) + key);
    // The array of a level is object 2 + level, and each of its references names object 3 + level,
    // the next array. With 5 levels the arrays are objects 2 to 6, and the last one refers to
    // object 7, the true value appended after the loop. This order of appending must stay, since
    // the references are plain indexes.
    for (int level = 0; level < levels; ++level) {
        std::string array(1, char(0xA0 + fanout));
        for (int i = 0; i < fanout; ++i)
            array += char(3 + level);
        objects.push_back(array);
    }
    objects.push_back(std::string("\x09", 1));
    return binaryPlist(objects, 0);
}

// The old name is removed first, so the bytes go into a new file and not through whatever stood
// there. Removing a name that does not exist is no error here.
bool writeText(const std::string& path, const std::string& bytes)
{
    ::unlink(path.c_str());
    return kx::test::writeFile(path, bytes);
}

// mkfifo refuses an existing name, hence the unlink. A plain open for reading on the result waits
// until a writer comes, and in these tests none does.
bool replaceByFifo(const std::string& path)
{
    ::unlink(path.c_str());
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// Only the name in the backup changes; the file it pointed to before is gone and the target is
// left as it is.
bool replaceByLink(const std::string& path, const std::string& target)
{
    ::unlink(path.c_str());
    return ::symlink(target.c_str(), path.c_str()) == 0;
}

bool mentions(const std::vector<std::string>& problems, const std::string& part)
{
    for (const std::string& p : problems)
        if (p.find(part) != std::string::npos)
            return true;
    return false;
}

std::string joined(const std::vector<std::string>& problems)
{
    std::string all;
    for (const std::string& p : problems)
        all += p + "\n";
    return all;
}

// The call table as a view over a query that never ends.
const char kEndlessCalls[] =
    "create view call as with recursive r(n) as (select 1 union all select n + 1 from r) "
    "select n as ROWID, n as date, '555' as address, 4 as flags, 1 as duration from r;";

class HostileBackupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gen.makeAll()); }
    std::string folder() const { return dir.path() + "/backup/"; }
    // Works from the manifest entries and not from the disk, so it gives the same path before and
    // after the content has been replaced. Empty when no entry matches.
    std::string cameraRollContent() const
    {
        for (const MbdbEntry& e : gen.entries())
            if (e.path.find("Media/DCIM/100APPLE") != std::string::npos && e.mode == 0x81A4)
                return gen.contentPath(e.domain, e.path);
        return {};
    }
    // The counting pass tells `reason`; the call database reads as empty and
    // the camera roll leaves `picture` out.
    void expectSkipped(const std::string& reason, const std::string& picture)
    {
        CMbdbSizeRecover pass;
        RunRecorder rec;
        ASSERT_TRUE(runEngine(pass, gen.mbdbPath(), rec));
        EXPECT_TRUE(mentions(pass.Problems(), reason)) << joined(pass.Problems());
        CCallRecover calls;
        RunRecorder callRec;
        // The run must still end normally: a database that is refused gives an empty category, not
        // a failed engine.
        ASSERT_TRUE(runEngine(calls, gen.contentPath(kCallHistory), callRec));
        EXPECT_EQ(calls.GetItemCount(), 0u);
        CCameraRollRecover roll;
        RunRecorder rollRec;
        ASSERT_TRUE(runEngine(roll, gen.mbdbPath(), rollRec));
        // Other pictures may be listed, so the number is left open; only the replaced file must
        // not appear.
        for (quint64 i = 0; i < roll.GetItemCount(); ++i)
            EXPECT_NE(static_cast<PhotoChunk*>(roll.GetItem(i))->fn, picture);
    }
    // Declared before the generator on purpose: members are initialised in this order, and the
    // generator takes its path from this folder.
    kx::test::TempDir dir;
    BackupGenerator gen{dir.path() + "/backup"};
};

}  // namespace

TEST(PlistBounds, SharedReferencesAreCountedWithTheirMultiplicity)
{
    // 1024 leaves in a file of a few dozen bytes: nesting and shared references alone are no
    // reason to refuse a list, so it must pass the check and then parse.
    const std::string small = nestedPlist("Device Name", 5, 4);  // 4^5 leaves
    std::string why;
    EXPECT_TRUE(PlistWithinBounds(small.data(), small.size(), &why)) << why;
    plist_t root = nullptr;
    plist_from_memory(small.data(), uint32_t(small.size()), &root);
    ASSERT_NE(root, nullptr);
    plist_free(root);

    // About 268 million leaves. It is given only to the bounds check and never to libplist, which
    // would build a node for each of them.
    const std::string bomb = nestedPlist("Device Name", 14, 4);  // 4^14 leaves
    // 8 bytes of magic, 86 of objects, 17 offsets and 32 of trailer make 143, so the size of the
    // file gives no hint of what it expands to.
    EXPECT_LE(bomb.size(), 147u);
    EXPECT_FALSE(PlistWithinBounds(bomb.data(), bomb.size(), &why));
    EXPECT_NE(why.find("million"), std::string::npos) << why;
}

TEST(PlistBounds, CyclesTruncationsAndDeepXmlAreRefused)
{
    // An array that holds itself.
    const std::string cycle = binaryPlist({std::string("\xA1\x00", 2)}, 0);
    std::string why;
    // The only object is an array whose one reference is 0, the array itself. Following references
    // without remembering the path would never end.
    EXPECT_FALSE(PlistWithinBounds(cycle.data(), cycle.size(), &why));
    EXPECT_NE(why.find("itself"), std::string::npos) << why;
    // A reference past the table, and a cut trailer.
    const std::string past = binaryPlist({std::string("\xA1\x07", 2)}, 0);
    // The array refers to object 7, but the table has a single entry.
    EXPECT_FALSE(PlistWithinBounds(past.data(), past.size()));
    const std::string cut = nestedPlist("k", 3, 2);
    // The trailer is found from the end of the file, so one missing byte shifts each of its
    // fields.
    EXPECT_FALSE(PlistWithinBounds(cut.data(), cut.size() - 1));

    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // XML has no references to count, so here the nesting is the load: 400 arrays opened one
    // inside the other and never closed.
    for (int i = 0; i < 400; ++i)
        deep += "<array>";
    EXPECT_FALSE(PlistWithinBounds(deep.data(), deep.size(), &why));
    const std::string plain = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><true/></dict></plist>";
    // Shows that XML is not refused as such; without it the check above would also pass if no XML
    // were accepted.
    EXPECT_TRUE(PlistWithinBounds(plain.data(), plain.size(), &why)) << why;
}

TEST_F(HostileBackupTest, InfoPlistBombIsNotListed)
{
    ASSERT_TRUE(writeText(folder() + "Info.plist", nestedPlist("Device Name", 14, 4)));
    QDeviceInfo info;
    // The device must be refused as a whole, because its description is what Parse() reads
    // first-hand from this folder.
    EXPECT_FALSE(info.Parse(folder().c_str()));
}

TEST_F(HostileBackupTest, HistoryBombIsSkippedAndTold)
{
    ASSERT_TRUE(writeText(gen.contentPath(kHistory), nestedPlist("WebHistoryDates", 14, 4)));
    CMbdbSizeRecover pass;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(pass, gen.mbdbPath(), rec));
    EXPECT_TRUE(mentions(pass.Problems(), "million")) << joined(pass.Problems());

    CSafariRecover safari;
    RunRecorder safariRec;
    ASSERT_TRUE(runEngine(safari, gen.contentPath(kBookmarks), safariRec));
    // The engine is started on the bookmarks database, yet it has to name the history file, since
    // that is the one it left out.
    EXPECT_TRUE(mentions(safari.Problems(), gen.contentPath(kHistory))) << joined(safari.Problems());
}

TEST_F(HostileBackupTest, FifoContentFilesEndTheRuns)
{
    ASSERT_TRUE(replaceByFifo(gen.contentPath(kCallHistory)));
    // Taken from the manifest; the check that follows makes sure there is a picture to replace at
    // all.
    const std::string picture = cameraRollContent();
    ASSERT_FALSE(picture.empty());
    ASSERT_TRUE(replaceByFifo(picture));

    expectSkipped("not a regular file", picture);
}

TEST_F(HostileBackupTest, EndlessQueryIsEndedByItsBudgetAndTold)
{
    const std::string db = gen.contentPath(kCallHistory);
    ::unlink(db.c_str());
    // The old database was unlinked, so this creates a new one that holds nothing but the view. To
    // an engine the view looks like the call table, and each step of it yields one more row.
    ASSERT_TRUE(execSql(db, kEndlessCalls));
    struct stat st {};
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    // One page at most: the endless result comes from the query, not from the size of the file, so
    // a size limit would not catch it.
    EXPECT_LE(st.st_size, 4096);

    CMbdbSizeRecover pass;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(pass, gen.mbdbPath(), rec));
    EXPECT_TRUE(mentions(pass.Problems(), "step budget")) << joined(pass.Problems());

    CCallRecover calls;
    RunRecorder callRec;
    ASSERT_TRUE(runEngine(calls, db, callRec));
    EXPECT_TRUE(mentions(calls.Problems(), db)) << joined(calls.Problems());
}

TEST_F(HostileBackupTest, StopEndsARunningQuery)
{
    const std::string db = gen.contentPath(kCallHistory);
    ::unlink(db.c_str());
    ASSERT_TRUE(execSql(db, kEndlessCalls));
    CCallRecover calls;
    RunRecorder rec;
    // The recorder stops this engine as soon as the run begins. The step budget would end the
    // query too, so it is the empty problem list below that tells a stop from a spent budget.
    rec.stopEngine = &calls;
    rec.stopOnBegin = true;
    ASSERT_TRUE(runEngine(calls, db, rec));
    // Stopped, not run out of budget: nothing to tell.
    EXPECT_TRUE(calls.Problems().empty()) << joined(calls.Problems());
}

TEST_F(HostileBackupTest, LinkedContentIsNotRead)
{
    // Outside files under the names of a database and a picture.
    const std::string outside = dir.path() + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    const std::string realDb = outside + "/calls.db";
    // A full copy of the real call database, so that following the link would list calls. An empty
    // category afterwards therefore proves that the link was not followed.
    ASSERT_TRUE(kx::test::writeFile(realDb, kx::test::readFile(gen.contentPath(kCallHistory))));
    const std::vector<uint8_t> jpeg = jpegJfif();
    ASSERT_TRUE(kx::test::writeFile(outside + "/secret.jpg", jpeg));

    CPhotoRecover photos;
    // Must be counted before any link is made, since the later count is compared with it.
    const quint64 before = photos.CalcCount(folder().c_str());
    ASSERT_TRUE(replaceByLink(gen.contentPath(kCallHistory), realDb));
    ASSERT_EQ(::symlink((outside + "/secret.jpg").c_str(), (folder() + "0000linked").c_str()), 0);
    const std::string picture = cameraRollContent();
    ASSERT_TRUE(replaceByLink(picture, outside + "/secret.jpg"));

    // Two changes meet here: a new link that must add nothing, and a picture turned into a link
    // that must no longer count. Following both links would give one more than before instead of
    // one fewer.
    EXPECT_EQ(photos.CalcCount(folder().c_str()), before - 1);  // the replaced picture is gone too
    expectSkipped("symbolic link", picture);
}

TEST(BackupFiles, OnlyPlainFilesInRealFoldersOpen)
{
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::writeFile(dir.file("plain"), std::string("abc")));
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
    ASSERT_TRUE(kx::test::writeFile(dir.file("real/inside"), std::string("abc")));
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("linked").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::string why;
    EXPECT_TRUE(IsPlainBackupFile(dir.file("plain"), &why)) << why;
    EXPECT_TRUE(IsPlainBackupFile(dir.file("real/inside"), &why)) << why;
    // The file at the end is an ordinary one; it is refused because a folder on the way to it is a
    // link.
    EXPECT_FALSE(IsPlainBackupFile(dir.file("linked/inside"), &why));
    EXPECT_FALSE(IsPlainBackupFile(dir.file("fifo"), &why));
    // Besides the -1, the return itself counts: an open that waited for a writer would hang the
    // test here.
    EXPECT_EQ(OpenPlainBackupFile(dir.file("fifo"), &why), -1);
    EXPECT_FALSE(IsPlainBackupFile(dir.file("real"), &why));
    EXPECT_TRUE(IsRealBackupFolder(dir.file("real")));
    EXPECT_FALSE(IsRealBackupFolder(dir.file("linked")));
    // With a trailing slash the system resolves the link and reports the folder behind it, so this
    // spelling needs its own check.
    EXPECT_FALSE(IsRealBackupFolder(dir.file("linked/")));
    std::string bytes;
    EXPECT_TRUE(ReadPlainBackupFile(dir.file("plain"), 3, bytes, &why));
    EXPECT_EQ(bytes, "abc");
    // The limit is inclusive: three bytes fit a limit of 3, and with 2 the file is refused instead
    // of being cut to fit.
    EXPECT_FALSE(ReadPlainBackupFile(dir.file("plain"), 2, bytes, &why));
}
