// Call history and address book engines over generated backups, checked
// against the sqlite3 program on the same files.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <map>
#include <string>
#include <string_view>

#include "call_recover.h"
#include "contact_recover.h"
#include "engine_checks.h"
#include "engine_runner.h"
#include "ios_backup_fixture.h"

using namespace kx::iosfix;

namespace {

// Each test gets its own freshly generated backup, so one that edits or removes a database does
// not affect the others. dir is declared before gen because gen's initialiser reads its path.
class CallContactTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine and the sqlite3 program both show dates in local time, so the time zone has
        // to be fixed for the literal dates to hold on every machine.
        pinUtc();
        ASSERT_TRUE(gen.makeAll());
    }
    kx::test::TempDir dir;
    BackupGenerator gen{dir.path() + "/backup"};
};

// The cast is unchecked, so it may only be used on an engine whose records are CallHistoryChunk.
// An index past the end must be ruled out first, which the tests do by checking the record count.
CallHistoryChunk* call(IRecoverBase& e, quint64 i)
{
    return static_cast<CallHistoryChunk*>(e.GetItem(i));
}

}  // namespace

TEST_F(CallContactTest, CallRecordsCarryNamesDatesTypesAndDurations)
{
    const std::string db = gen.contentPath(kCallHistory);
    CCallRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, db, rec));
    ASSERT_EQ(e.GetItemCount(), static_cast<quint64>(sqliteCount(db, "select count(*) from call")));
    ASSERT_EQ(rec.reports.size(), 6u);
    EXPECT_EQ(e.CalcCount(db.c_str()), 6u);

    // The query has no ordering clause, so its rows come in table order and are compared with the
    // records index by index.
    const std::vector<std::string> dates =
        sqliteRows(db, "select datetime(date,'unixepoch','localtime') from call");
    ASSERT_EQ(dates.size(), 6u);
    struct Expect {
        const char* name;
        const char* number;
        const char* type;
        const char* duration;
    };
    // Durations are written as hours, minutes, seconds and milliseconds: 65 seconds give
    // 00:01:05.000 and 3725 give 01:02:05.000. A number without an address book entry and a call
    // without a number both keep an empty name.
    const Expect expected[] = {
        {"Alice Smith", "13812345678", "Incoming", "00:01:05.000"},
        {"Bob", "7700900123", "Outgoing", "01:02:05.000"},
        {"Zhang", "01088881234", "Undefined", "00:00:00.000"},
        {"", "012345", "Incoming", "00:00:00.000"},
        {"", "", "Outgoing", "00:00:30.000"},
        {"Alice Smith", "5551234", "Incoming", "00:00:00.000"},
    };
    for (quint64 i = 0; i < 6; ++i) {
        const CallHistoryChunk* c = call(e, i);
        EXPECT_EQ(c->name, expected[i].name) << i;
        EXPECT_EQ(c->phoneNumber, expected[i].number) << i;
        EXPECT_EQ(c->type, expected[i].type) << i;
        EXPECT_EQ(c->duration, expected[i].duration) << i;
        EXPECT_EQ(c->datetime, dates[i]) << i;
        EXPECT_FALSE(c->deleted);
    }
    // The loop compares two programs that could share a wrong time zone. This fixed text, Unix
    // time 1300000000 in UTC, would show it.
    EXPECT_EQ(call(e, 0)->datetime, "2011-03-13 07:06:40");
}

TEST_F(CallContactTest, GenreTables)
{
    EXPECT_EQ(CCallRecover::ExplainGenre("4"), "Incoming");
    EXPECT_EQ(CCallRecover::ExplainGenre("5"), "Outgoing");
    EXPECT_EQ(CCallRecover::ExplainGenre("0"), "Undefined");
    // The code is matched as text and not as a number, so a leading zero makes it unknown.
    EXPECT_EQ(CCallRecover::ExplainGenre("04"), "Undefined");
    const char* const labels[] = {"Moblie", "iPhone", "Home", "Office", "Primary",
                                  "Home Fax", "Office Fax", "BBQ", "Others"};
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(CContactRecover::ExplainGenre(std::to_string(i)), labels[i - 1]);
    EXPECT_EQ(CContactRecover::ExplainGenre("10"), "Undefined");
    EXPECT_EQ(CContactRecover::ExplainGenre(""), "Undefined");
}

TEST_F(CallContactTest, LaterAddressBookRowWinsAndNamesSurviveARun)
{
    // Stripped of +86, the dash and the spaces, the new value becomes 13812345678, the key that
    // Alice Smith already holds. The later row replaces her name.
    ASSERT_TRUE(gen.exec(kAddressBook, "insert into ABPerson (ROWID,First,Last) values (5,'Later','Name');"
                                       "insert into ABMultiValue (UID,record_id,property,label,value) values "
                                       "(8,5,3,1,'+86-138 1234 5678');"));
    CCallRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, gen.contentPath(kCallHistory), rec));
    EXPECT_EQ(call(e, 0)->name, "Later Name");
    EXPECT_EQ(e.Contacts().at("13812345678"), "Later Name");
}

TEST_F(CallContactTest, AddressBookMapKeepsEarlierRunsAndJoinsNameParts)
{
    CCallRecover e;
    RunRecorder first;
    ASSERT_TRUE(runEngine(e, gen.contentPath(kCallHistory), first));
    // A copy is needed, because the second run changes the engine's own map.
    const std::map<std::string, std::string> before(e.Contacts().begin(), e.Contacts().end());
    ASSERT_FALSE(before.empty());
    // Covers the edges of joining and keying: a NULL number becomes the empty key, an empty first
    // and last name give an empty name, and a NULL part adds no stray space, so the results are
    // "Solo" and "Only".
    ASSERT_TRUE(gen.exec(kAddressBook,
                         "delete from ABMultiValue;"
                         "insert into ABPerson (ROWID,First,Last) values (20,NULL,'Solo'),(21,'',''),(22,'Only',NULL);"
                         "insert into ABMultiValue (UID,record_id,property,label,value) values "
                         "(30,20,3,1,NULL),(31,21,3,1,'+86 139-0000 1111'),(32,22,3,1,'+86 138 1234 5678'),"
                         "(33,20,3,1,'999');"));
    RunRecorder second;
    ASSERT_TRUE(runEngine(e, gen.contentPath(kCallHistory), second));
    // Starts from the first run's entries although their rows have been deleted: a run adds and
    // replaces names but does not remove any.
    std::map<std::string, std::string> expected = before;
    expected[""] = "Solo";
    expected["13900001111"] = "";
    expected["13812345678"] = "Only";
    expected["999"] = "Solo";
    const std::map<std::string, std::string> after(e.Contacts().begin(), e.Contacts().end());
    EXPECT_EQ(after, expected);
    EXPECT_EQ(call(e, 0)->name, "Only");
    // Byte-wise order, as the map is walked.
    const char* previous = nullptr;
    for (const auto& entry : e.Contacts()) {
        // Strictly smaller also rules out equal keys. The kept pointer stays valid because the map
        // is not changed during the walk.
        EXPECT_TRUE(!previous || std::string_view(previous) < std::string_view(entry.first));
        previous = entry.first.c_str();
    }
}

TEST_F(CallContactTest, MissingAddressBookListsCallsWithoutNames)
{
    ASSERT_TRUE(QFile::remove(QString::fromStdString(gen.contentPath(kAddressBook))));
    CCallRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, gen.contentPath(kCallHistory), rec));
    ASSERT_EQ(e.GetItemCount(), 6u);
    for (quint64 i = 0; i < 6; ++i)
        EXPECT_EQ(call(e, i)->name, "");
    // Looking up names must not create an empty database in place of the missing one.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(gen.contentPath(kAddressBook))));
}

TEST_F(CallContactTest, StopBeforeTheFirstRowEndsWithNoRecord)
{
    CCallRecover e;
    RunRecorder rec;
    rec.stopEngine = &e;
    rec.stopOnBegin = true;  // seen in the address-book pass or at the first call row
    app();
    e.Parse(gen.contentPath(kCallHistory).c_str(), &rec);
    ASSERT_TRUE(waitForEnd(rec));
    e.Stop();
    // Whichever pass notices the stop, no call may have been stored by then.
    EXPECT_EQ(e.GetItemCount(), 0u);
    EXPECT_FALSE(e.IsParsed());
    EXPECT_EQ(rec.events.back(), "end");
}

TEST_F(CallContactTest, ContactRecordsPerStoredValue)
{
    const std::string db = gen.contentPath(kAddressBook);
    CContactRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, db, rec));
    // The join gives one row per stored value and not per person, so a person with three values
    // makes three records.
    const long long peer = sqliteCount(
        db, "select count(*) from ABMultiValue,ABPerson where ABMultiValue.record_id = ABPerson.ROWID");
    ASSERT_EQ(static_cast<long long>(e.GetItemCount()), peer);
    ASSERT_EQ(e.GetItemCount(), 6u);
    EXPECT_EQ(e.CalcCount(db.c_str()), 6u);
    struct Expect {
        const char* id;
        const char* name;
        const char* number;
        const char* type;
    };
    // The records follow the order of the stored values, which is why Alice Smith comes back at
    // the end under the same id. Person 4 has an empty name and a label without a known text.
    const Expect expected[] = {
        {"1", "Alice Smith", "13812345678", "Moblie"}, {"1", "Alice Smith", "alice@example.com", "Home"},
        {"2", "Bob", "7700900123", "iPhone"},          {"3", "Zhang", "01088881234", "Office"},
        {"4", "", "5550100", "Undefined"},             {"1", "Alice Smith", "5551234", "BBQ"},
    };
    for (quint64 i = 0; i < 6; ++i) {
        const auto* c = static_cast<ContactChunk*>(e.GetItem(i));
        EXPECT_EQ(c->id, expected[i].id) << i;
        EXPECT_EQ(c->name, expected[i].name) << i;
        EXPECT_EQ(c->phoneNumber, expected[i].number) << i;
        EXPECT_EQ(c->type, expected[i].type) << i;
    }
}

TEST_F(CallContactTest, TextExportsWriteTickedRecordsInOrder)
{
    CContactRecover contacts;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(contacts, gen.contentPath(kAddressBook), rec));
    // A single record is ticked, so the exact comparison below also shows that unticked ones stay
    // out of the file.
    contacts.GetItem(2)->checked = true;
    // The extension is in capitals and the out folder does not exist yet, so this also covers
    // matching without regard to case and making the folder.
    contacts.Save(dir.file("out/contacts.TXT").c_str(), nullptr);
    EXPECT_TRUE(contacts.LastSaveSucceeded());
    const std::vector<uint8_t> bytes = kx::test::readFile(dir.file("out/contacts.TXT"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "\r\n\r\nid: 2; Name: Bob; PhoneNumber: 7700900123; Type: iPhone; \r\n\r\n");

    CCallRecover calls;
    RunRecorder rec2;
    ASSERT_TRUE(runEngine(calls, gen.contentPath(kCallHistory), rec2));
    calls.GetItem(0)->checked = true;
    calls.Save(dir.file("calls.txt").c_str(), nullptr);
    const std::vector<uint8_t> c = kx::test::readFile(dir.file("calls.txt"));
    EXPECT_EQ(std::string(c.begin(), c.end()),
              "\r\n\r\nName: Alice Smith; PhoneNumber: 13812345678; Datetime: 2011-03-13 07:06:40; Type: Incoming; "
              "Duration: 00:01:05.000; \r\n\r\n");
    calls.Save(dir.file("calls.csv").c_str(), nullptr);
    // A .csv name is not an export format here, so the call leaves no file, not even an empty one.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("calls.csv"))));
}

TEST_F(CallContactTest, EveryEngineLeavesTheBackupByteIdentical)
{
    const std::string before = folderDigest(gen.folder());
    CCallRecover calls;
    CContactRecover contacts;
    RunRecorder a, b;
    ASSERT_TRUE(runEngine(calls, gen.contentPath(kCallHistory), a));
    ASSERT_TRUE(runEngine(contacts, gen.contentPath(kAddressBook), b));
    calls.CalcCount(gen.contentPath(kCallHistory).c_str());
    contacts.CalcCount(gen.contentPath(kAddressBook).c_str());
    // This content file was not generated. Counting it must not create it, which the digest below
    // would show as an extra file.
    calls.CalcCount(gen.contentPath("HomeDomain", "nothing").c_str());
    EXPECT_EQ(folderDigest(gen.folder()), before);
}
