// The driver's backup command over generated and hostile backups: counts
// against the generator and sqlite3, exports read back, and a clear refusal
// with status 1 for every crafted backup.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ios_backup_fixture.h"
#include "kx/test_support.h"

using namespace kx::iosfix;

namespace {

// Runs the built tool as a separate process, so the tests judge it by exit status, standard output
// and standard error alone. The arguments follow the fixed word backup: scan({"count", folder})
// runs the tool with backup, count and the folder.
kx::test::RunResult scan(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {kx::test::builtTool("kestrix-scan"), "backup"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kx::test::run(argv);
}

// Turns the tool's output into a map from label to value by cutting each line at its first tab, so
// "Camera Roll<tab>3 partial" gives "3 partial" under "Camera Roll". Lines without a tab are
// dropped, and a label printed twice keeps its last value.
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

// Asks the sqlite3 shell for a figure, independently of the tool's own reading. The result stays
// text without its line end, so it compares directly with a value from countLines. The database is
// opened read-only, so that asking does not change the backup under test.
std::string sqliteCount(const std::string& db, const std::string& sql)
{
    const auto r = kx::test::run({"sqlite3", "-readonly", db, sql});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same as a folder with nothing in it.
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir promises no order, and the callers compare whole lists, so the order must be fixed
    // here.
    std::sort(names.begin(), names.end());
    return names;
}

// The whole file as a string, zero bytes included, so that two exports can be compared byte for
// byte with one EXPECT_EQ.
std::string bytesOf(const std::string& path)
{
    const std::vector<uint8_t> bytes = kx::test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Gives each test its own freshly generated backup at root/backup inside a temporary folder. The
// extra root level lets the list command search a parent that holds just this backup, while tests
// put their outputs beside root. A failed ASSERT in SetUp keeps the test body from running on a
// half-made backup.
class BackupDriverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gen.makeAll()); }
    std::string backup() const { return dir.path() + "/root/backup"; }
    // Must stay declared before gen: members are initialised in declaration order, and gen's
    // folder is built from dir.path().
    kx::test::TempDir dir;
    BackupGenerator gen{dir.path() + "/root/backup"};
};

}  // namespace

// Checks each count against a source other than the tool: the sqlite3 shell for the databases, the
// generator's own figures for media and browsing history. The list command is then run on the
// parent folder.
TEST_F(BackupDriverTest, CountEqualsTheGeneratorsCounts)
{
    KX_REQUIRE_TOOL("sqlite3");
    const auto r = scan({"count", backup()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto counts = countLines(r.out);
    // Checked before the lookups below because at() throws for a label that was not printed. A
    // category added to the count output has to be added to this number too.
    ASSERT_EQ(counts.size(), 12u) << r.out;
    const MediaCounts media;
    EXPECT_EQ(counts.at("Call History"), sqliteCount(gen.contentPath(kCallHistory), "select count(*) from call"));
    EXPECT_EQ(counts.at("Message"), sqliteCount(gen.contentPath(kSms), "select count(*) from message"));
    // The join leaves out notes that have no body row, so such notes are not expected in the
    // tool's figure either.
    EXPECT_EQ(counts.at("Notes"), sqliteCount(gen.contentPath(kNotes), "select count(*) from ZNOTE join ZNOTEBODY on ZNOTE.ZBODY = ZNOTEBODY.ZOWNER"));
    // Safari is one figure made from two sources: bookmarks with a non-empty address, plus the
    // history entries. With 4 such bookmarks and 3 history entries the tool has to print 7. A NULL
    // address also drops out, since NULL <> '' is not true in SQL.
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
    // rfind with position 0 is a starts-with test: the line must begin with the folder, closed by
    // a slash, and then a tab. The last column names the manifest kind.
    EXPECT_EQ(listed.out.rfind(backup() + "/\t", 0), 0u) << listed.out;
    EXPECT_NE(listed.out.find("\tmbdb\n"), std::string::npos) << listed.out;
}

// Exports the calls twice to one path, then copies the camera roll. The first export names the
// category by its key, the second by its label, so both spellings have to select the same
// category.
TEST_F(BackupDriverTest, ExportsReadBackAndMediaCopies)
{
    KX_REQUIRE_TOOL("sqlite3");
    const std::string xml = dir.path() + "/out/calls.xml";
    // Nothing has made the out folder yet, so this export succeeds only if the tool creates the
    // missing parent itself.
    const auto r = scan({"export", backup(), "calls", xml});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string calls = sqliteCount(gen.contentPath(kCallHistory), "select count(*) from call");
    EXPECT_EQ(r.out, "exported " + calls + " records to " + xml + "\n");
    struct stat st {};
    EXPECT_EQ(::stat(xml.c_str(), &st), 0);
    // Exporting again replaces the file instead of writing beside it.
    ASSERT_EQ(scan({"export", backup(), "Call History", xml}).status, 0);
    // stat has to fail here: a numbered second file would mean that the repeated export avoided
    // the existing name instead of replacing it.
    EXPECT_NE(::stat((dir.path() + "/out/calls (2).xml").c_str(), &st), 0);
    // An extension that is no export format ends with status 2, which keeps a wrong command line
    // apart from the status 1 of a backup that cannot be read.
    EXPECT_EQ(scan({"export", backup(), "calls", dir.path() + "/out/calls.doc"}).status, 2);

    const auto media = scan({"media", backup(), "camera-roll", dir.path() + "/media"});
    ASSERT_EQ(media.status, 0) << media.err;
    EXPECT_EQ(media.out, "copied 3 files to " + dir.path() + "/media\n");
}

// Puts one obstacle after another in place of the call database, then a link in place of the whole
// backup. Each step builds on the last, as the same path is unlinked and filled again, so the
// order matters.
TEST_F(BackupDriverTest, HostileBackupsEndWithAnErrorAndStatusOne)
{
    const std::string fifo = gen.contentPath(kCallHistory);
    ::unlink(fifo.c_str());
    // Opening a FIFO for reading blocks until a writer appears, and here there is none. The tool
    // therefore has to look at the file type before it opens the file for reading.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto r = scan({"count", backup()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    ::unlink(fifo.c_str());
    // A view takes the place of the call table and yields 1, 2, 3 and so on without end, because
    // the recursive select has no limit. A query over it can only finish if the reader stops it,
    // which is what the expected step budget message reports.
    ASSERT_TRUE(execSql(fifo, "create view call as with recursive r(n) as (select 1 union all select n + 1 from r) "
                              "select n as ROWID, n as date, '5' as address, 4 as flags, 1 as duration from r;"));
    r = scan({"count", backup()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("step budget"), std::string::npos) << r.err;
    r = scan({"export", backup(), "calls", dir.path() + "/calls.txt"});
    EXPECT_EQ(r.status, 1);

    // A link in place of the backup folder is neither listed nor read.
    ASSERT_EQ(::mkdir((dir.path() + "/links").c_str(), 0700), 0);
    // The link leads to a real backup that is otherwise accepted, so being a link is the one thing
    // that can get it refused.
    ASSERT_EQ(::symlink(backup().c_str(), (dir.path() + "/links/backup").c_str()), 0);
    // The trailing slash matters: it makes the system resolve the link even for lstat, which then
    // sees a folder. The tool has to judge the name without the slash to notice the link.
    r = scan({"count", dir.path() + "/links/backup/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
    // Unlike count, list is not asked for this folder by name, so it passes the link over with no
    // output and status 0.
    r = scan({"list", "--root", dir.path() + "/links"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// Takes the count, export and media results of the plainly named backup as the standard, then
// repeats the commands under names that are not valid UTF-8. Results must be equal and output
// names must be made byte for byte as given.
TEST_F(BackupDriverTest, OddFolderNamesReadAndWriteAsPlainOnes)
{
    // The same backup under a plain name, then under names that are not UTF-8.
    const auto plainCount = scan({"count", backup()});
    ASSERT_EQ(plainCount.status, 0) << plainCount.err;
    const std::string plainExport = dir.path() + "/plain.txt";
    ASSERT_EQ(scan({"export", backup(), "messages", plainExport}).status, 0);
    // A folder of another encoding for the copies: that name and no second one.
    const std::string plainOut = dir.path() + "/plainout";
    ASSERT_EQ(::mkdir(plainOut.c_str(), 0700), 0);
    // The literal is split because a hex escape takes all hex digits that follow it: written in
    // one piece, the d of "dia" would become part of the escape.
    const std::string plainCopies = plainOut + "/m\xe9" "dia";
    const auto plainMedia = scan({"media", backup(), "photos", plainCopies});
    EXPECT_EQ(plainMedia.status, 0) << plainMedia.err;
    const MediaCounts media;
    EXPECT_EQ(plainMedia.out, "copied " + std::to_string(media.photos) + " files to " + plainCopies + "\n");
    // One exact entry proves two things: the bytes were kept, and no second folder with a
    // converted name appeared beside it.
    EXPECT_EQ(namesIn(plainOut), std::vector<std::string>{"m\xe9" "dia"});

    // The bytes break UTF-8 in different ways: a lead byte without its continuation, a lone
    // continuation byte (0x80), and bytes that UTF-8 does not use at all (0xFE, 0xFF). In
    // "x\xc3/messages.txt" the lead byte stands right before the slash, so code that skips two
    // bytes for it would lose the separator.
    const struct Case {
        const char* backup;
        const char* outFolder;
        const char* exportFile;
    } cases[] = {
        {"b\xe4" "ckup", "m\xe9" "dia", "messages\xfe.txt"},
        {"back\x80up", "media\xff", "x\xc3/messages.txt"},
    };
    // There is one backup, renamed from case to case, so the content is the same each time. This
    // holds its current name; after the first round backup() no longer names an existing folder.
    std::string from = backup();
    for (const Case& c : cases) {
        const std::string odd = dir.path() + "/root/" + c.backup;
        ASSERT_EQ(::rename(from.c_str(), odd.c_str()), 0) << c.backup;
        from = odd;
        const auto count = scan({"count", odd});
        EXPECT_EQ(count.status, 0) << c.backup << ": " << count.err;
        // The whole output can be compared because count prints labels and figures, not the
        // folder's name.
        EXPECT_EQ(count.out, plainCount.out) << c.backup;

        const std::string out = dir.path() + "/out-" + c.backup;
        ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
        const std::string copies = out + "/" + c.outFolder;
        const auto copied = scan({"media", odd, "photos", copies});
        EXPECT_EQ(copied.status, 0) << c.backup << ": " << copied.err;
        EXPECT_EQ(copied.out, "copied " + std::to_string(media.photos) + " files to " + copies + "\n");
        EXPECT_EQ(namesIn(copies), namesIn(plainCopies)) << c.backup;

        const std::string file = out + "/" + c.exportFile;
        const auto exported = scan({"export", odd, "messages", file});
        EXPECT_EQ(exported.status, 0) << c.backup << ": " << exported.err;
        EXPECT_EQ(bytesOf(file), bytesOf(plainExport)) << c.backup;
        // Exactly the names given were made, and nothing beside them.
        const std::string exportTop = std::string(c.exportFile).substr(0, std::string(c.exportFile).find('/'));
        // The top-level names expected in this case's output folder. For "x\xc3/messages.txt" that
        // is just "x\xc3"; for a name without a slash, find gives npos and substr keeps the whole
        // name. Sorted, since namesIn sorts too.
        std::vector<std::string> want = {c.outFolder, exportTop};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(namesIn(out), want) << c.backup;
    }
}

// Adds two backups whose folder names hold a newline, a byte that is not UTF-8 and a backslash.
// Each must still take exactly one output line, in a form from which the real name can be told.
TEST_F(BackupDriverTest, ListShowsEveryBackupOnOneLine)
{
    const std::string root = dir.path() + "/root";
    BackupGenerator newline(root + "/new\nline");
    ASSERT_TRUE(newline.makeAll());
    BackupGenerator latin(root + "/plain-for-now");
    ASSERT_TRUE(latin.makeAll());
    // This backup is generated under a plain name and gets its odd one only by the rename, so the
    // generator does not have to cope with it.
    ASSERT_EQ(::rename((root + "/plain-for-now").c_str(), (root + "/odd\xff\\name").c_str()), 0);
    const auto r = scan({"list", "--root", root});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> folders;
    // Reading line by line is part of the check: a newline printed raw would split one folder into
    // two entries and make the list too long.
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        folders.push_back(line.substr(0, line.find('\t')));
    // A newline is printed as backslash and n, the byte 0xFF as the four characters \xff, and a
    // backslash is doubled. The doubling keeps a real backslash apart from the start of an escape.
    // The expected order is that of the sorted names.
    EXPECT_EQ(folders, (std::vector<std::string>{root + "/backup/", root + "/new\\nline/",
                                                 root + "/odd\\xff\\\\name/"}))
        << r.out;
}

// Spoils one camera roll photo and expects the rest to be handled as usual: the output is one
// short, the photo is named with the reason, and the status is 1 although the other files were
// copied or counted.
TEST_F(BackupDriverTest, MediaAndCountNameAPhotoTheyPassOver)
{
    const struct Case {
        const char* label;
        const char* reason;
    } cases[] = {
        {"fifo", "it is not a regular file"},
        {"link", "it is a symbolic link"},
    };
    const MediaCounts media;
    for (const Case& c : cases) {
        const std::string folder = dir.path() + "/" + c.label;
        BackupGenerator own(folder);
        ASSERT_TRUE(own.makeAll()) << c.label;
        const std::string photo = own.contentPath("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG");
        if (std::string(c.label) == "fifo") {
            ASSERT_EQ(::unlink(photo.c_str()), 0);
            ASSERT_EQ(::mkfifo(photo.c_str(), 0600), 0);
        } else {
            // The photo is moved out of the backup and linked back, so the link leads to a good
            // picture. Only the link itself can be the reason for passing it over.
            ASSERT_EQ(::rename(photo.c_str(), (folder + ".jpg").c_str()), 0);
            ASSERT_EQ(::symlink((folder + ".jpg").c_str(), photo.c_str()), 0);
        }
        const std::string told = photo + ": " + c.reason;
        const std::string out = dir.path() + "/media-" + c.label;
        auto r = scan({"media", folder, "camera-roll", out});
        EXPECT_EQ(r.status, 1) << c.label;
        // The line tells the files really copied, not those listed in the manifest; the folder is
        // counted below as well, so a stray empty file for the spoiled photo would show.
        EXPECT_EQ(r.out, "copied " + std::to_string(media.cameraRoll - 1) + " files to " + out + "\n") << c.label;
        EXPECT_NE(r.err.find(told), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(namesIn(out).size(), size_t(media.cameraRoll - 1)) << c.label;

        r = scan({"count", folder});
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_NE(r.err.find(told), std::string::npos) << c.label << ": " << r.err;
        const auto counts = countLines(r.out);
        EXPECT_EQ(counts.at("Camera Roll"), std::to_string(media.cameraRoll - 1)) << c.label;
        // The same photo feeds both the Camera Roll and the Photos figure, so each of them drops
        // by one.
        EXPECT_EQ(counts.at("Photos"), std::to_string(media.photos - 1)) << c.label;
    }
}

namespace {

// Records of an export file as independent readers count them: the Item
// elements of the .xml, the rows under the header of the .xls, the records of
// the .txt (each starts with its first property).
long long exportedRecords(const std::string& path, const std::string& firstProperty)
{
    const std::string ext = path.substr(path.rfind('.') + 1);
    // One short Python program per format, each using a reader that shares no code with the
    // exporter. For .xls the header row is taken off. For .txt a record is found by the blank line
    // before it and its first property, so "Name" searches for CR LF CR LF and then "Name: ".
    std::string script;
    if (ext == "xml")
        script = "import sys, xml.etree.ElementTree as E\nprint(len(list(E.parse(sys.argv[1]).getroot())))";
    else if (ext == "xls")
        script = "import sys, xlrd\nprint(xlrd.open_workbook(sys.argv[1]).sheet_by_index(0).nrows - 1)";
    else
        script = "import sys\nt = open(sys.argv[1], 'rb').read()\nprint(t.count(b'\\r\\n\\r\\n" + firstProperty +
                 ": '))";
    const auto r = kx::test::run({"/usr/bin/python3", "-c", script, path});
    // A file that does not parse gives -1, which no real count equals, so the caller's comparison
    // fails instead of passing by chance.
    if (r.status != 0)
        return -1;
    return std::stoll(r.out);
}

}  // namespace

// Damages only the message database. The loss has to stay within that category: count still gives
// the others but ends with status 1, and an export of messages must not claim success.
TEST(BackupDriverDamageTest, AnUnreadableMessageDatabaseIsToldAndEndsWithStatusOne)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path() + "/backup");
    ASSERT_TRUE(gen.makeAll());
    const std::string sms = gen.contentPath(kSms);
    // Garbage after the SQLite header.
    std::vector<uint8_t> bytes = kx::test::readFile(sms);
    // Guards the fill below, which starts 16 bytes into the file.
    ASSERT_GT(bytes.size(), 16u);
    // The first 16 bytes, the SQLite signature, stay intact. A check of the signature alone would
    // still accept the file; the fault shows only when SQLite reads the rest of the header.
    std::fill(bytes.begin() + 16, bytes.end(), uint8_t(0xA5));
    ASSERT_TRUE(kx::test::writeFile(sms, bytes));

    auto r = scan({"count", gen.folder()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(countLines(r.out)["Message"], "unreadable") << r.out;
    // The call database is untouched, so its 6 records are still counted after the message
    // database has failed.
    EXPECT_EQ(countLines(r.out)["Call History"], "6") << r.out;
    EXPECT_NE(r.err.find(sms + ": file is not a database"), std::string::npos) << r.err;

    const std::string out = dir.path() + "/out/messages.txt";
    r = scan({"export", gen.folder(), "messages", out});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(sms), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("exported"), std::string::npos) << r.out;
}

// Messages whose handle cannot be found must not vanish. An inner join with the handle table would
// drop them, so both the count and the three export formats are compared with the plain number of
// rows in the message table.
TEST(BackupDriverDamageTest, MessagesWithoutAHandleAreExportedInEveryFormat)
{
    KX_REQUIRE_TOOL("sqlite3");
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path() + "/backup");
    BackupOptions o;
    o.sms = SmsLayout::New;
    o.media = false;
    ASSERT_TRUE(gen.makeAll(o));
    // Handle 0 (what a user's own messages to a group carry), NULL and one
    // that is not in the handle table, beside the generator's own.
    ASSERT_TRUE(gen.exec(kSms, "insert into message (guid,text,handle_id,date,is_delivered,is_from_me) values"
                               " ('h0','to the group',0,300000500,1,1),('hn','no handle',NULL,300000600,1,1),"
                               " ('hx','gone',4711,300000700,0,0);"));
    const std::string sms = gen.contentPath(kSms);
    const std::string all = sqliteCount(sms, "select count(*) from message");
    // A left join keeps a message without a partner and must give as many rows as the table has;
    // more would mean that a message matched several handles.
    ASSERT_EQ(all, sqliteCount(sms, "select count(*) from message left join handle on "
                                    "message.handle_id = handle.ROWID"));
    // The three rows inserted above and five of the generator's own.
    ASSERT_EQ(all, "8");

    const auto counted = scan({"count", gen.folder()});
    ASSERT_EQ(counted.status, 0) << counted.err;
    EXPECT_EQ(countLines(counted.out)["Message"], all);
    for (const char* ext : {"txt", "xml", "xls"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.path() + "/out/messages." + ext;
        const auto r = scan({"export", gen.folder(), "messages", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "exported " + all + " records to " + out + "\n");
        // The tool's printed figure is checked above; this counts the records that are really in
        // the file.
        EXPECT_EQ(std::to_string(exportedRecords(out, "Name")), all);
    }
}

// Runs count once per message layout and then exports each category, holding three figures
// together: the one count printed, the one export printed, and the number of records an XML parser
// finds in the file.
TEST(BackupDriverDamageTest, EveryListCategoryExportsTheRecordsItCounts)
{
    KX_REQUIRE_TOOL("sqlite3");
    struct Case {
        const char* key;
        const char* label;
        const char* firstProperty;
    };
    const Case cases[] = {
        {"calls", "Call History", "Name"}, {"contacts", "Contacts", "id"}, {"messages", "Message", "Name"},
        {"notes", "Notes", "id"},          {"safari", "Safari", "Title"},  {"calendar", "Calendar", "Title"},
        {"reminders", "Reminders", "Title"},
    };
    for (SmsLayout layout : {SmsLayout::Old, SmsLayout::New}) {
        // A new folder for each layout, so that neither a database nor an export of the first
        // round is there in the second.
        kx::test::TempDir dir;
        BackupGenerator gen(dir.path() + "/backup");
        BackupOptions o;
        o.sms = layout;
        o.media = false;
        ASSERT_TRUE(gen.makeAll(o));
        // An event whose place is gone is still an event.
        ASSERT_TRUE(gen.exec(kCalendar, "insert into CalendarItem (summary,location_id,entity_type) values "
                                        "('Nowhere',4711,2);"));
        const auto counted = scan({"count", gen.folder()});
        ASSERT_EQ(counted.status, 0) << counted.err;
        // Not const because the loop looks labels up with operator[]. A label that was not printed
        // then gives an empty text, and the comparison fails with that instead of an exception.
        auto counts = countLines(counted.out);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            const std::string out = dir.path() + "/out/" + c.key + ".xml";
            const auto r = scan({"export", gen.folder(), c.key, out});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "exported " + counts[c.label] + " records to " + out + "\n");
            EXPECT_EQ(std::to_string(exportedRecords(out, c.firstProperty)), counts[c.label]);
        }
    }
}

// A new export gets the mode an ordinary create gives, 0666 without the umask bits: 022 leaves
// 0644, 002 leaves 0664, 077 leaves 0600. A replaced file passes its own mode on, even where the
// umask would have cut it: 0660 stays 0660 under 077.
TEST(BackupDriverDamageTest, AnExportTakesThePlainCreateModeOrTheReplacedFilesMode)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path() + "/backup");
    BackupOptions o;
    o.media = false;
    ASSERT_TRUE(gen.makeAll(o));
    struct Case {
        const char* name;
        mode_t umask;
        int existing;  // mode of a file the export replaces; -1: none
        mode_t want;
    };
    const Case cases[] = {
        {"umask 022", 022, -1, 0644},
        {"umask 002", 002, -1, 0664},
        {"umask 077", 077, -1, 0600},
        {"replaces a 0604 file", 022, 0604, 0604},
        {"replaces a 0660 file", 077, 0660, 0660},
    };
    ASSERT_EQ(::mkdir((dir.path() + "/out").c_str(), 0700), 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate name for each case, so that a file from an earlier one is not replaced by
        // accident, which would carry its mode over.
        const std::string out = dir.path() + "/out/calls" + std::to_string(n++) + ".txt";
        if (c.existing >= 0) {
            ASSERT_TRUE(kx::test::writeFile(out, std::vector<uint8_t>{'o', 'l', 'd'}));
            // chmod is not subject to the umask, so the old file has exactly the wanted mode
            // whatever mode it was created with.
            ASSERT_EQ(::chmod(out.c_str(), mode_t(c.existing)), 0);
        }
        // The umask belongs to the process and is inherited by the tool started next. It is put
        // back right after the run, before an ASSERT can leave the test and let the changed value
        // reach later tests.
        const mode_t before = ::umask(c.umask);
        const auto r = scan({"export", gen.folder(), "calls", out});
        ::umask(before);
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions with setuid, setgid and
        // sticky, so an extra bit there would be noticed too.
        EXPECT_EQ(st.st_mode & 07777, c.want);
    }
}

namespace {

// A sample backup of the in-tree maker, turned into `variant` when given;
// empty when it was made, else the maker's complaint.
std::string makeSample(const std::string& folder, const std::string& variant = {})
{
    std::vector<std::string> argv = {kx::test::builtTool("kx-make-sample-backup"), folder};
    if (!variant.empty())
        argv.push_back(variant);
    const auto r = kx::test::run(argv);
    // Empty text means success, so callers compare with "" and a failure prints the status and
    // message in the test log.
    return r.status == 0 ? std::string() : "status " + std::to_string(r.status) + ": " + r.err;
}

// The whole records of a manifest as an independent reader decodes them:
// content name, mode and path, one a line. Stops before a record that runs
// past the end of the file.
std::vector<std::string> peerRecords(const std::string& mbdb)
{
    // After the 6-byte header, each record is five strings, 40 fixed bytes, then two strings per
    // property. A string has a 2-byte big-endian length, where 0 and 0xFFFF both mean empty. The
    // fixed part starts with the mode and ends with the property count, so a count of 2 means four
    // more strings. The line is printed only after the last of them, which is why a cut record is
    // left out. A wrong header gives no records.
    const char* script =
        "import sys, struct, hashlib\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "p = 6 if d[:6] == b'mbdb\\x05\\x00' else len(d)\n"
        "def s():\n"
        "    global p\n"
        "    if p + 2 > len(d): raise EOFError\n"
        "    n = struct.unpack('>H', d[p:p + 2])[0]; p += 2\n"
        "    if n in (0, 0xffff): return b''\n"
        "    if p + n > len(d): raise EOFError\n"
        "    p += n; return d[p - n:p]\n"
        "try:\n"
        "    while p < len(d):\n"
        "        dom = s(); path = s(); s(); s(); s()\n"
        "        if p + 40 > len(d): raise EOFError\n"
        "        mode = struct.unpack('>H', d[p:p + 2])[0]; props = d[p + 39]; p += 40\n"
        "        for i in range(2 * props): s()\n"
        "        print(hashlib.sha1(dom + b'-' + path).hexdigest(), mode, path.decode())\n"
        "except EOFError:\n"
        "    pass\n";
    const auto r = kx::test::run({"/usr/bin/python3", "-c", script, mbdb});
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Whether the file starts with a JPEG or PNG signature.
bool isPicture(const std::string& path)
{
    // Files of four bytes or fewer are no pictures, which also keeps the reads of the first three
    // bytes within the data.
    const std::vector<uint8_t> b = kx::test::readFile(path);
    return b.size() > 4 && ((b[0] == 0xFF && b[1] == 0xD8) || (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N'));
}

// Pictures among the peer's records whose path holds `pattern`, each once.
int peerPictures(const std::string& folder, const std::vector<std::string>& records, const std::string& pattern)
{
    // Content names already taken. The name is a hash of domain and path, so a record written
    // twice has the same name and counts once.
    std::vector<std::string> seen;
    for (const std::string& line : records) {
        std::istringstream fields(line);
        std::string name, path;
        unsigned mode = 0;
        fields >> name >> mode;
        // The rest of the line is taken whole, so a path with spaces in it is not cut short.
        std::getline(fields, path);
        // The top four bits of the mode are the file type. Mode 0x81A4 (0100644) gives 0x8000, a
        // regular file; a folder with 0x41ED gives 0x4000 and is skipped.
        constexpr unsigned kTypeMask = 0xF000, kRegular = 0x8000;
        if (path.find(pattern) == std::string::npos || (mode & kTypeMask) != kRegular ||
            std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
    }
    // The path in the manifest only selects the records; whether one is a picture is decided by
    // the bytes of its content file, not by its extension.
    return int(std::count_if(seen.begin(), seen.end(),
                             [&](const std::string& name) { return isPicture(folder + "/" + name); }));
}

}  // namespace

// Compares the tool with peerRecords on three damaged manifests. If some records could be read,
// the categories fed by the manifest carry a figure marked partial; if none could, they are
// unreadable. Categories read from databases keep the figures of the undamaged sample.
TEST(BackupVariantTest, ADamagedManifestIsNamedAndItsCategoriesMarked)
{
    struct Case {
        const char* variant;
        bool partial;
        const char* reason;
    };
    // A length of 65534 is 0xFFFE, the largest that is not the empty marker 0xFFFF. It stands at
    // byte 6, directly after the header, so the first record already fails and nothing is left to
    // read: the case is not partial.
    const Case cases[] = {
        {"manifest-empty", false, ": it is empty."},
        {"manifest-cut", true, "runs past the end of the file"},
        {"manifest-length", false, ": record 1 at byte 6: a string of 65534 bytes runs past the end of the file"},
    };
    kx::test::TempDir dir;
    const std::string whole = dir.path() + "/whole";
    ASSERT_EQ(makeSample(whole), "");
    const auto wholeCount = scan({"count", whole});
    ASSERT_EQ(wholeCount.status, 0) << wholeCount.err;
    const auto wholeCounts = countLines(wholeCount.out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        const std::string folder = dir.path() + "/" + c.variant;
        ASSERT_EQ(makeSample(folder, c.variant), "");
        const std::string mbdb = folder + "/Manifest.mbdb";
        const std::vector<std::string> records = peerRecords(mbdb);
        const auto r = scan({"count", folder});
        EXPECT_EQ(r.status, 1);
        // A partly read manifest is reported with the number of whole records, which must equal
        // the peer's count; one that gave nothing is reported as skipped.
        const std::string told = (c.partial ? "Read only part of " + mbdb + " (" + std::to_string(records.size()) +
                                                  " records): "
                                            : "Skipped " + mbdb);
        EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        const auto counts = countLines(r.out);
        const struct {
            const char* label;
            const char* pattern;
        } fed[] = {{"SMS Attachments", "Library/SMS"}, {"Camera Roll", "Media/DCIM/100APPLE"}};
        for (const auto& f : fed) {
            const int pictures = peerPictures(folder, records, f.pattern);
            EXPECT_EQ(counts.at(f.label), c.partial ? std::to_string(pictures) + " partial" : "unreadable")
                << f.label;
            // Keeps the peer's figure plausible: damage can take pictures away but not add any to
            // those of the whole sample.
            EXPECT_LE(pictures, std::stoi(wholeCounts.at(f.label))) << f.label;
        }
        EXPECT_NE(counts.at("Voice Memos").find(c.partial ? "partial" : "unreadable"), std::string::npos);
        // The databases do not hang on the manifest.
        EXPECT_EQ(counts.at("Message"), wholeCounts.at("Message"));

        const std::string out = dir.path() + "/media-" + c.variant;
        const auto media = scan({"media", folder, "camera-roll", out});
        EXPECT_EQ(media.status, 1);
        EXPECT_NE(media.err.find(told), std::string::npos) << media.err;
        const int copies = peerPictures(folder, records, "Media/DCIM/100APPLE");
        // When no record could be read both sides are 0, and it makes no difference whether the
        // output folder was created, since namesIn gives an empty list either way.
        EXPECT_EQ(namesIn(out).size(), size_t(copies));
        EXPECT_EQ(media.out, "copied " + std::to_string(copies) + " files to " + out + "\n");
    }
}

// A manifest that lists its records twice must give the same counts as the plain sample, and each
// picture must be copied only once.
TEST(BackupVariantTest, RecordsWrittenTwiceAreCountedAndCopiedOnce)
{
    kx::test::TempDir dir;
    ASSERT_EQ(makeSample(dir.path() + "/whole"), "");
    ASSERT_EQ(makeSample(dir.path() + "/doubled", "manifest-doubled"), "");
    const std::vector<std::string> records = peerRecords(dir.path() + "/doubled/Manifest.mbdb");
    ASSERT_EQ(records.size() % 2, 0u);
    // Proves that the sample is what the test needs: the second half starts with the first record
    // again. With 8 records, number 0 equals number 4.
    ASSERT_EQ(records.front(), records[records.size() / 2]);
    const auto whole = scan({"count", dir.path() + "/whole"});
    const auto doubled = scan({"count", dir.path() + "/doubled"});
    ASSERT_EQ(doubled.status, 0) << doubled.err;
    EXPECT_EQ(doubled.out, whole.out);
    const int pictures = peerPictures(dir.path() + "/doubled", records, "Media/DCIM/100APPLE");
    EXPECT_EQ(countLines(doubled.out).at("Camera Roll"), std::to_string(pictures));
    const std::string out = dir.path() + "/media";
    const auto media = scan({"media", dir.path() + "/doubled", "camera-roll", out});
    ASSERT_EQ(media.status, 0) << media.err;
    EXPECT_EQ(media.out, "copied " + std::to_string(pictures) + " files to " + out + "\n");
    // Counting the folder as well rules out that a repeated record left a second copy under
    // another name.
    EXPECT_EQ(namesIn(out).size(), size_t(pictures));
}

// Two attachments stand in the manifest, but the content of one is absent and that of the other
// has no bytes. Both media and count must name each with its own reason, handle the remaining
// pictures and end with status 1.
TEST(BackupVariantTest, MissingAndEmptyAttachmentsAreNamed)
{
    kx::test::TempDir dir;
    const std::string folder = dir.path() + "/backup";
    ASSERT_EQ(makeSample(folder, "attachments-missing"), "");
    // The content file's name is derived from domain and path, so the expected message can be
    // built without asking the tool.
    const std::string gone = folder + "/" + hashedName(kMissingAttachment.domain, kMissingAttachment.path);
    const std::string empty = folder + "/" + hashedName(kEmptyAttachment.domain, kEmptyAttachment.path);
    const std::string goneLine =
        "Skipped " + gone + ": the content file of " + kMissingAttachment.path + " is missing.";
    const std::string emptyLine =
        "Skipped " + empty + ": the content file of " + kEmptyAttachment.path + " is empty.";
    const int pictures = peerPictures(folder, peerRecords(folder + "/Manifest.mbdb"), "Library/SMS");
    ASSERT_EQ(pictures, 2);

    const std::string out = dir.path() + "/media";
    const auto media = scan({"media", folder, "attachments", out});
    EXPECT_EQ(media.status, 1);
    EXPECT_NE(media.err.find(goneLine), std::string::npos) << media.err;
    EXPECT_NE(media.err.find(emptyLine), std::string::npos) << media.err;
    EXPECT_EQ(media.out, "copied " + std::to_string(pictures) + " files to " + out + "\n");
    EXPECT_EQ(namesIn(out).size(), size_t(pictures));

    const auto r = scan({"count", folder});
    EXPECT_EQ(r.status, 1);
    // The figure stands without "partial": the manifest itself was read to its end, and the two
    // lost files are told on standard error.
    EXPECT_EQ(countLines(r.out).at("SMS Attachments"), std::to_string(pictures));
    EXPECT_NE(r.err.find(goneLine), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(emptyLine), std::string::npos) << r.err;
}

// Uses the sqlite3 shell as the measure for a database that breaks off in the middle: the tool
// must count the rows the shell could list, mark the figure as partial and report the same number
// when exporting.
TEST(BackupVariantTest, ADamagedMessagePageIsCountedAsReadingGivesIt)
{
    KX_REQUIRE_TOOL("sqlite3");
    kx::test::TempDir dir;
    const std::string folder = dir.path() + "/backup";
    ASSERT_EQ(makeSample(folder, "sms-damaged-page"), "");
    const std::string sms = folder + "/" + hashedName(kSms.domain, kSms.path);
    // sqlite3 lists the rows up to the page of the wrong type, then fails.
    const auto peer = kx::test::run({"sqlite3", "-readonly", sms, "select ROWID from message"});
    EXPECT_NE(peer.status, 0);
    // The shell prints one ROWID a line, so the line ends give the number of rows it reached
    // before the error.
    const long long readable = std::count(peer.out.begin(), peer.out.end(), '\n');
    ASSERT_GT(readable, 0);
    // With the check above, this makes sure the damage lies inside the table. If no row or every
    // row were readable, the test would say nothing about partial reading.
    ASSERT_LT(readable, kDamagedSmsRows);

    const auto r = scan({"count", folder});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(countLines(r.out).at("Message"), std::to_string(readable) + " partial");
    const std::string told = "Read only part of " + sms + " (" + std::to_string(readable) + " records)";
    EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
    // The export reads the same rows and says the same.
    const auto exported = scan({"export", folder, "messages", dir.path() + "/messages.txt"});
    EXPECT_EQ(exported.status, 1);
    EXPECT_NE(exported.err.find(told), std::string::npos) << exported.err;
}

// Lists five backups at once: three that differ in how their encryption flag is written and two
// whose Info.plist is refused. A refusal must not stop the list; it gets its own line and a
// reason, and turns the final status to 1.
TEST(BackupVariantTest, ListTakesTruthValuesAndNamesRefusals)
{
    kx::test::TempDir dir;
    const std::string root = dir.path() + "/root";
    // A null reason marks a backup that is taken. The folder letters follow the order of the
    // table, because the list prints its folders sorted and the loop below reads one line per
    // case.
    const struct {
        const char* folder;
        const char* variant;
        const char* line;    // after the folder on standard output (a refused line ends there)
        const char* reason;  // on standard error
    } cases[] = {
        {"a", "encrypted-0", "\tTest iPhone\t", nullptr},
        {"b", "encrypted-false", "\tTest iPhone\t", nullptr},
        {"c", "encrypted-true", "\tTest iPhone\t", nullptr},
        {"d", "info-oversized", "\t\t\trefused", "cannot be opened: Info.plist cannot be read: it is larger than any "
                                                   "real one"},
        {"e", "info-nodes", "\t\t\trefused", "cannot be opened: Info.plist cannot be read: property list has more "
                                               "than a million nodes"},
    };
    for (const auto& c : cases)
        ASSERT_EQ(makeSample(root + "/" + c.folder, c.variant), "") << c.variant;
    const auto r = scan({"list", "--root", root});
    EXPECT_EQ(r.status, 1);
    std::istringstream in(r.out);
    std::string line;
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        ASSERT_TRUE(std::getline(in, line)) << r.out;
        ++n;
        const std::string folder = root + "/" + c.folder + "/";
        EXPECT_EQ(line.rfind(folder + c.line, 0), 0u) << line;
        if (c.reason) {
            // A refused line is compared whole: the columns between the tabs stay empty and
            // nothing follows the word refused. For a taken backup only the beginning and the
            // manifest kind at the end are fixed.
            EXPECT_EQ(line, folder + c.line);
            EXPECT_NE(r.err.find("backup: " + folder + " " + c.reason), std::string::npos) << r.err;
        } else
            EXPECT_EQ(line.substr(line.size() - 5), "\tmbdb");
    }
    // No line may be left over once each case has had its own.
    EXPECT_FALSE(std::getline(in, line)) << r.out;
    // A backup the list takes is read like any other.
    const auto counted = scan({"count", root + "/b"});
    EXPECT_EQ(counted.status, 0) << counted.err;
}
