// Real iOS data placed into generated backups under their hashed names: a
// real iOS 13 sms.db, a real iOS 15 address book, a real Safari History.plist,
// and databases made from real iOS 6 and 9 schemas. Counts are compared with
// what sqlite3 (and Python's plistlib) count on the same files.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#include "calendar_recover.h"
#include "call_recover.h"
#include "contact_recover.h"
#include "engine_checks.h"
#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "message_recover.h"
#include "safari_recover.h"

using namespace kx::iosfix;

namespace {

// Runs the recover engines over real iOS data and checks them against independent readers of the
// same files. Each test starts from a complete generated backup, swaps in one or more real or
// schema-built files under their hashed names, runs an engine through runEngine, and compares its
// items with what sqlite3 or Python's plistlib reports. Files that are not swapped stay as
// generated, so a test can rely on their known rows, such as the address book that gives Alice
// Smith her name. The swap must come before the engine run, and each run needs its own recorder.
class RealDataTest : public ::testing::Test {
protected:
    // UTC is pinned before anything else because the expected date texts are written in UTC. A
    // fatal failure here makes GoogleTest skip the test body, so no test runs on a half-built
    // backup.
    void SetUp() override
    {
        pinUtc();
        BackupOptions o;
        o.media = false;
        ASSERT_TRUE(gen.makeAll(o));
    }
    // Replaces a generated database by one built from a real schema file.
    bool fromSchema(const KnownFile& file, const std::string& schemaPath, const std::string& rows)
    {
        const std::vector<uint8_t> bytes = kx::test::readFile(schemaPath);
        // Dumps list SQLite's own sequence table, which SQLite makes by itself.
        static const QRegularExpression own("CREATE TABLE sqlite_sequence\\s*\\([^)]*\\);",
                                            QRegularExpression::CaseInsensitiveOption);
        // SQLite reserves table names that start with sqlite_, and sqlite3_exec stops at the first
        // failing statement. Left in the dump, this one statement would keep the tables after it
        // from being created.
        const std::string schema = QString::fromStdString(std::string(bytes.begin(), bytes.end()))
                                       .replace(own, QString())
                                       .toStdString();
        // The generated database has to go first, or the schema's create statements would meet
        // tables that already exist. Its manifest record from makeAll stays valid because the
        // hashed name does not change.
        QFile::remove(QString::fromStdString(gen.contentPath(file)));
        return execSql(gen.contentPath(file), schema) && gen.exec(file, rows);
    }
    kx::test::TempDir dir;
    // Declared after dir because its initializer reads dir.path(). Members are built in
    // declaration order, so swapping the two would use an unbuilt directory object.
    BackupGenerator gen{dir.path() + "/backup"};
};

const char kSchemas[] = "iphonebackuptools/schemas/";

}  // namespace

TEST_F(RealDataTest, Ios13MessagesCountsDirectionsAndDates)
{
    KX_REQUIRE_REALDATA(sms, "CS426-iphone-sms-forensics/sms.db");
    ASSERT_TRUE(gen.placeFile(kSms, sms));
    const std::string db = gen.contentPath(kSms);
    // Taken after the real file is placed and compared again at the end, so that a change to the
    // backup by either the engine or the sqlite3 peer shows up, including a leftover side file.
    const std::string before = folderDigest(gen.folder());
    CMessageRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, db, rec));
    EXPECT_EQ(e.Mode(), 2);
    // The left join keeps a message whose handle_id matches no handle row. ROWID is unique, so a
    // message can't be doubled either, and the joined count equals the number of messages.
    const char join[] = " from message left join handle on message.handle_id = handle.ROWID";
    ASSERT_EQ(static_cast<long long>(e.GetItemCount()), sqliteCount(db, std::string("select count(*)") + join));
    EXPECT_EQ(static_cast<long long>(e.CalcCount(db.c_str())), sqliteCount(db, "select count(*) from message"));
    // A fixed number beside the peer comparison: it still fails if the engine and the query should
    // go wrong in the same way.
    EXPECT_EQ(e.CalcCount(db.c_str()), 105u);
    // This database stores nanoseconds since 2001. Dividing by 1000000000 gives seconds, and
    // adding 978307200 moves them to the 1970 epoch, so a stored 0 would print as 2001-01-01
    // 00:00:00. The localtime step is neutral because sqliteRows runs sqlite3 under TZ=UTC.
    const std::vector<std::string> peer =
        sqliteRows(db, std::string("select is_from_me, datetime(date / 1000000000 + 978307200,'unixepoch',"
                                   "'localtime')") + join);
    ASSERT_EQ(peer.size(), e.GetItemCount());
    // No ORDER BY on either side: compare (direction, date) pairs as sorted lists.
    std::vector<std::string> ours;
    std::vector<std::string> theirs;
    long long sent = 0;
    for (quint64 i = 0; i < e.GetItemCount(); ++i) {
        const auto* m = static_cast<MessageChunk*>(e.GetItem(i));
        // Builds the same text that sqlite3 prints for a row, direction digit, bar, then date, so
        // both lists compare as plain strings. Any type other than Sent becomes 0 here, which is
        // why the next check also insists on Received.
        ours.push_back((m->type == "Sent" ? "1|" : "0|") + m->datetime);
        EXPECT_TRUE(m->type == "Sent" || m->type == "Received") << m->type;
        // Catches a wrong epoch: without the 2001 offset a date from 2019 would land 31 years
        // earlier, in 1988.
        EXPECT_EQ(m->datetime.str().compare(0, 2, "20"), 0) << m->datetime;
        sent += m->type == "Sent";
    }
    for (const std::string& row : peer)
        theirs.push_back(row);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(sent, sqliteCount(db, std::string("select sum(is_from_me)") + join));
    EXPECT_EQ(folderDigest(gen.folder()), before);
}

TEST_F(RealDataTest, Ios15AddressBookAndCallNames)
{
    KX_REQUIRE_REALDATA(zip, "iLEAPP/admin/test/cases/data/addressBook/"
                             "testdata.addressBook.addressBook.josh_ios15_ffs.zip");
    KX_REQUIRE_TOOL("unzip");
    // The -p option sends the archive entry's raw bytes to standard output, so r.out holds the
    // database itself. It is then written beside the backup folder, as placeFile needs a source
    // path.
    const kx::test::RunResult r =
        kx::test::run({"unzip", "-p", zip, "filesystem2/mobile/Library/AddressBook/AddressBook.sqlitedb"});
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(kx::test::writeFile(dir.file("AddressBook.sqlitedb"), r.out));
    ASSERT_TRUE(gen.placeFile(kAddressBook, dir.file("AddressBook.sqlitedb")));
    const std::string db = gen.contentPath(kAddressBook);
    CContactRecover contacts;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(contacts, db, rec));
    // Counts values, not people: a person with three numbers counts three times. Values whose
    // record_id has no ABPerson row drop out of this join.
    const long long peer = sqliteCount(
        db, "select count(*) from ABMultiValue,ABPerson where ABMultiValue.record_id = ABPerson.ROWID");
    // sqliteCount returns -1 when sqlite3 fails, and an empty book would let the comparisons below
    // pass without testing a row.
    ASSERT_GT(peer, 0);
    EXPECT_EQ(static_cast<long long>(contacts.GetItemCount()), peer);
    EXPECT_EQ(static_cast<long long>(contacts.CalcCount(db.c_str())), peer);
    const std::vector<std::string> ids = sqliteRows(
        db, "select record_id from ABMultiValue,ABPerson where ABMultiValue.record_id = ABPerson.ROWID");
    // Compares position by position, so the engine must return rows in the order the peer query
    // gives them.
    for (quint64 i = 0; i < contacts.GetItemCount(); ++i)
        EXPECT_EQ(static_cast<ContactChunk*>(contacts.GetItem(i))->id, ids.at(i));

    // The call engine builds its name map from the same book.
    CCallRecover calls;
    // A fresh recorder is needed because ended stays true after a run, and waitForEnd would return
    // at once on a used one.
    RunRecorder rec2;
    ASSERT_TRUE(runEngine(calls, gen.contentPath(kCallHistory), rec2));
    EXPECT_FALSE(calls.Contacts().empty());
    // The call history is still the generated one: six rows, including the one whose address is
    // NULL.
    EXPECT_EQ(calls.GetItemCount(), 6u);
}

TEST_F(RealDataTest, SafariHistoryPlist)
{
    KX_REQUIRE_REALDATA(history, "plaso/test_data/plist/History.plist");
    KX_REQUIRE_TOOL("python3");
    // plistlib detects XML or binary by itself. The path travels as an argument rather than inside
    // the script, so it needs no quoting.
    const kx::test::RunResult r = kx::test::run(
        {"python3", "-c", "import plistlib,sys;print(len(plistlib.load(open(sys.argv[1],'rb'))['WebHistoryDates']))",
         history});
    ASSERT_EQ(r.status, 0);
    // atoll gives 0 for text without a number, which the next assertion rejects.
    const long long entries = std::atoll(r.out.c_str());
    ASSERT_GT(entries, 0);
    ASSERT_TRUE(gen.placeFile(kHistory, history));
    // The engine receives just the bookmarks path, yet its items must include the history entries
    // stored in the same folder under another hashed name.
    const std::string db = gen.contentPath(kBookmarks);
    CSafariRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, db, rec));
    // Comparing NULL with '' yields NULL, so the filter drops NULL urls as well as empty ones. Of
    // the six rows writeBookmarks inserts, four remain.
    const long long bookmarks = sqliteCount(db, "select count(*) from bookmarks where url <> ''");
    EXPECT_EQ(static_cast<long long>(e.GetItemCount()), bookmarks + entries);
    EXPECT_EQ(static_cast<long long>(e.CalcCount(db.c_str())), bookmarks + entries);
    // Bookmarks come first in the item list, so with four of them at indexes 0 to 3 the first
    // history entry is at index 4.
    const auto* first = static_cast<SafariChunk*>(e.GetItem(static_cast<quint64>(bookmarks)));
    EXPECT_EQ(first->type, "History");
    EXPECT_EQ(first->url.compare(0, 4, "http"), 0) << first->url;
}

TEST_F(RealDataTest, Ios6And9Schemas)
{
    KX_REQUIRE_REALDATA(root, kSchemas);
    for (const char* version : {"6.1.6", "9.3.5"}) {
        SCOPED_TRACE(version);
        // The address is punctuated differently from the address book entry, so finding the name
        // below also proves that numbers are matched without their separators.
        ASSERT_TRUE(fromSchema(kCallHistory, root + "calls/calls2_" + version + ".sql",
                               "insert into call (address,date,duration,flags) values "
                               "('+86 138 1234 5678',1300000000,65,4),('+447700900123',1300003600,10,5);"));
        CCallRecover calls;
        RunRecorder r1;
        ASSERT_TRUE(runEngine(calls, gen.contentPath(kCallHistory), r1));
        ASSERT_EQ(static_cast<long long>(calls.GetItemCount()),
                  sqliteCount(gen.contentPath(kCallHistory), "select count(*) from call"));
        EXPECT_EQ(static_cast<CallHistoryChunk*>(calls.GetItem(0))->name, "Alice Smith");
        // Call dates count from 1970: 1300000000 is this moment in UTC.
        EXPECT_EQ(static_cast<CallHistoryChunk*>(calls.GetItem(0))->datetime, "2011-03-13 07:06:40");

        // Note dates count from 2001: 99705600 seconds are exactly 1154 days, which reaches the
        // leap day of 2004. ZBODY and ZOWNER point at each other's keys, so the note and its body
        // join either way.
        ASSERT_TRUE(fromSchema(kNotes, root + "oldnotes/notes_" + version + ".sql",
                               "insert into ZNOTE (Z_PK,ZBODY,ZCREATIONDATE,ZTITLE) values (1,1,99705600,'t');"
                               "insert into ZNOTEBODY (Z_PK,ZOWNER,ZCONTENT) values (1,1,'c');"));
        CNoteRecover notes;
        RunRecorder r2;
        ASSERT_TRUE(runEngine(notes, gen.contentPath(kNotes), r2));
        ASSERT_EQ(notes.GetItemCount(), 1u);
        EXPECT_EQ(static_cast<NoteChunk*>(notes.GetItem(0))->datetime, "2004-02-29 00:00:00");

        // One table holds both kinds of entry: entity_type 2 is expected from the calendar engine
        // and 3 from the reminder engine. The event starts 69120000 seconds, or 800 days, after
        // 2001-01-01, and takes its location text from the Location row.
        ASSERT_TRUE(fromSchema(kCalendar, root + "calendars/calendars_" + version + ".sql",
                               "insert into Location (ROWID,title) values (1,'Here');"
                               "insert into CalendarItem (summary,location_id,start_date,end_date,all_day,"
                               "status,entity_type) values ('E',1,69120000,69123600,0,0,2),"
                               "('R',NULL,500000000,NULL,0,1,3);"));
        CCalendarRecover cal;
        CReminderRecover rem;
        RunRecorder r3, r4;
        ASSERT_TRUE(runEngine(cal, gen.contentPath(kCalendar), r3));
        ASSERT_TRUE(runEngine(rem, gen.contentPath(kCalendar), r4));
        ASSERT_EQ(cal.GetItemCount(), 1u);
        ASSERT_EQ(rem.GetItemCount(), 1u);
        EXPECT_EQ(static_cast<CalendarChunk*>(cal.GetItem(0))->startDatetime, "2003-03-12 00:00:00");
        EXPECT_EQ(static_cast<CalendarChunk*>(cal.GetItem(0))->location, "Here");
    }
    for (const char* version : {"iOS6.1.6", "iOS9.2.1"}) {
        SCOPED_TRACE(version);
        // Dates are plain seconds since 2001 here, unlike the nanoseconds of the iOS 13 file. The
        // third message names handle 7, which is not inserted.
        ASSERT_TRUE(fromSchema(kSms, root + "messages/" + version + ".sql",
                               "insert into handle (ROWID,id,service) values (1,'+8613812345678','SMS');"
                               "insert into message (guid,text,handle_id,date,is_delivered,is_from_me) values "
                               "('a','in',1,99705600,1,0),('b','out',1,300000000,1,1),('c','orphan',7,1,1,1);"));
        const std::string db = gen.contentPath(kSms);
        CMessageRecover e;
        RunRecorder rec;
        ASSERT_TRUE(runEngine(e, db, rec));
        EXPECT_EQ(e.Mode(), 2);
        ASSERT_EQ(static_cast<long long>(e.GetItemCount()),
                  sqliteCount(db, "select count(*) from message left join handle on message.handle_id = handle.ROWID"));
        ASSERT_EQ(e.GetItemCount(), 3u);  // the message whose handle is gone stays
        // Items 0 and 1 are expected in insertion order, the incoming message first.
        const auto* in = static_cast<MessageChunk*>(e.GetItem(0));
        const auto* out = static_cast<MessageChunk*>(e.GetItem(1));
        EXPECT_EQ(in->type, "Received");
        EXPECT_EQ(out->type, "Sent");
        EXPECT_EQ(in->datetime, "2004-02-29 00:00:00");
        EXPECT_EQ(in->name, "Alice Smith");
        EXPECT_EQ(e.CalcCount(db.c_str()), 3u);
    }
}
