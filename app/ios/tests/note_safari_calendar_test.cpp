// Notes, Safari and calendar engines over generated backups.
#include <gtest/gtest.h>

#include <QFile>

#include "calendar_recover.h"
#include "contact_recover.h"
#include "engine_checks.h"
#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "safari_recover.h"

using namespace kx::iosfix;

namespace {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { pinUtc(); }
    // The options are taken by value, so switching media off here does not change the caller's
    // copy.
    void make(BackupOptions o = {})
    {
        o.media = false;
        ASSERT_TRUE(gen.makeAll(o));
    }
    // The generator's path is built from dir, so dir must be declared first. Exports are written
    // to dir and stay outside the backup subfolder, where they would change its digest.
    kx::test::TempDir dir;
    BackupGenerator gen{dir.path() + "/backup"};
};

// The bytes are compared as stored, so the line breaks in the expected texts must be written as
// \r\n.
std::string textOf(const std::string& path)
{
    const std::vector<uint8_t> bytes = kx::test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The address has 23 + 2100 = 2123 bytes, enough to show up a limit of 2000.
const std::string kLongUrl = "http://long.example/?q=" + std::string(2100, 'q');

}  // namespace

TEST_F(EngineTest, Notes)
{
    make();
    const std::string db = gen.contentPath(kNotes);
    CNoteRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, db, rec));
    // A note and its body are joined from two tables, so the expected number comes from the same
    // join and not from the note table alone.
    ASSERT_EQ(static_cast<long long>(e.GetItemCount()),
              sqliteCount(db, "select count(*) from ZNOTE,ZNOTEBODY where ZNOTE.ZBODY = ZNOTEBODY.ZOWNER"));
    ASSERT_EQ(e.GetItemCount(), 3u);
    EXPECT_EQ(e.CalcCount(db.c_str()), 3u);
    const auto* leap = static_cast<NoteChunk*>(e.GetItem(0));
    EXPECT_EQ(leap->id, "1");
    EXPECT_EQ(leap->datetime, "2004-02-29 00:00:00");
    EXPECT_EQ(leap->title, "Leap note");
    EXPECT_EQ(leap->contents, "<div>leap day</div>");
    const auto* shopping = static_cast<NoteChunk*>(e.GetItem(1));
    // sqlite formats the same column as a second opinion, and at throws if the row is absent.
    EXPECT_EQ(shopping->datetime,
              sqliteRows(db, "select datetime(ZCREATIONDATE + 978307200,'unixepoch','localtime') from ZNOTE "
                             "where Z_PK = 2")
                  .at(0));
    // A note can come out without a date. It must then be empty, not the first day of 2001.
    EXPECT_EQ(static_cast<NoteChunk*>(e.GetItem(2))->datetime, "");
    e.GetItem(1)->checked = true;
    e.Save(dir.file("n.txt").c_str(), nullptr);
    // The contents hold a semicolon themselves and are written as they stand, so the text cannot
    // be split back into fields at the separators.
    EXPECT_EQ(textOf(dir.file("n.txt")), "\r\n\r\nid: 2; Datetime: " + shopping->datetime +
                                             "; Title: Shopping; Contents: milk; eggs; \r\n\r\n");
}

TEST_F(EngineTest, SafariBookmarksThenHistory)
{
    // The history is a property list in binary or XML form. Both must give the same records, so
    // the whole run is repeated in a new folder for each.
    for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
        kx::test::TempDir d;
        BackupGenerator g(d.path());
        BackupOptions o;
        o.history = format;
        o.media = false;
        ASSERT_TRUE(g.makeAll(o));
        const std::string db = g.contentPath(kBookmarks);
        // Rows with an empty address are not counted as bookmarks, and the count of 7 shows that
        // the engine skips them too.
        const long long bookmarks = sqliteCount(db, "select count(*) from bookmarks where url <> ''");
        ASSERT_EQ(bookmarks, 4);
        CSafariRecover e;
        RunRecorder rec;
        ASSERT_TRUE(runEngine(e, db, rec));
        EXPECT_EQ(e.Mode(), 1);
        EXPECT_EQ(e.CalcCount(db.c_str()), 7u);
        ASSERT_EQ(e.GetItemCount(), 7u);
        // Start, 4 bookmarks, 3 history entries, end.
        ASSERT_EQ(rec.reports.size(), 9u);
        EXPECT_EQ(rec.reports[0].chunk, nullptr);
        EXPECT_EQ(rec.reports[0].total, 7u);
        // Progress counts records from zero across both sources: bookmarks take 0 to 3 and history
        // entries 4 to 6. There is no new start when the source changes.
        for (quint64 i = 0; i < 7; ++i) {
            EXPECT_EQ(rec.reports[i + 1].process, i);
            EXPECT_EQ(rec.reports[i + 1].chunk, e.GetItem(i));
        }
        EXPECT_EQ(rec.reports[8].chunk, nullptr);
        // The closing report repeats the last index, 7 - 1 = 6.
        EXPECT_EQ(rec.reports[8].process, 6u);
        // The cast is unchecked and the index must be below 7, which the assertion above has made
        // certain.
        const auto s = [&](quint64 i) { return static_cast<SafariChunk*>(e.GetItem(i)); };
        EXPECT_EQ(s(0)->type, "Bookmark");
        EXPECT_EQ(s(1)->type, "Readlist");
        EXPECT_EQ(s(2)->type, "Undefined");
        EXPECT_EQ(s(3)->url, kLongUrl);  // longer than 2000 bytes, whole
        const std::vector<HistoryEntry> history = BackupGenerator::standardHistory();
        // History starts at item 4, right behind the bookmarks, and keeps the order in which it
        // was written.
        for (quint64 i = 0; i < 3; ++i) {
            EXPECT_EQ(s(4 + i)->type, "History");
            EXPECT_EQ(s(4 + i)->url, history[i].url);
            EXPECT_EQ(s(4 + i)->title, history[i].title);
        }
        // The second history entry is long as well, so the length is tested in the property list
        // and not only in the database.
        EXPECT_GT(s(5)->url.size(), 2000u);
    }
}

TEST_F(EngineTest, SafariFallbackAndMissingTable)
{
    {
        BackupOptions o;
        o.safari = SafariLayout::TypeOnly;
        make(o);
        CSafariRecover e;
        RunRecorder rec;
        ASSERT_TRUE(runEngine(e, gen.contentPath(kBookmarks), rec));
        // Mode 0 stands for the layout with only a type column. The types and the number of
        // records are the same as in the usual layout.
        EXPECT_EQ(e.Mode(), 0);
        ASSERT_EQ(e.GetItemCount(), 7u);
        EXPECT_EQ(static_cast<SafariChunk*>(e.GetItem(0))->type, "Bookmark");
        EXPECT_EQ(static_cast<SafariChunk*>(e.GetItem(1))->type, "Readlist");
    }
    // Neither bookmark layout: the history is still read.
    kx::test::TempDir d;
    BackupGenerator g(d.path());
    BackupOptions o;
    // This backup has no bookmark table at all. The failed queries must not end the run, so item 0
    // is already a history entry.
    o.safari = SafariLayout::NoTable;
    o.media = false;
    ASSERT_TRUE(g.makeAll(o));
    CSafariRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, g.contentPath(kBookmarks), rec));
    ASSERT_EQ(e.GetItemCount(), 3u);
    EXPECT_EQ(static_cast<SafariChunk*>(e.GetItem(0))->type, "History");
    EXPECT_EQ(e.CalcCount(g.contentPath(kBookmarks).c_str()), 3u);
}

TEST_F(EngineTest, SafariHistoryWithSelfClosingKeyAndDamagedLists)
{
    make();
    ASSERT_TRUE(gen.writeHistory(BackupGenerator::standardHistory(), PlistFormat::Xml, true));
    const std::string history = textOf(gen.contentPath(kHistory));
    // Makes sure that the fixture really contains the self-closing key, since the test would
    // otherwise pass without trying it.
    ASSERT_NE(history.find("<key/>"), std::string::npos);
    CSafariRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, gen.contentPath(kBookmarks), rec));
    ASSERT_EQ(e.GetItemCount(), 7u);
    // The first history entry follows the 4 bookmarks, and its address must not be lost to the key
    // without text.
    EXPECT_EQ(static_cast<SafariChunk*>(e.GetItem(4))->url, "http://history.example/one");

    // Damaged or missing history: bookmarks only, no crash.
    for (const std::string& bad : {std::string("bplist00garbage"), std::string("<plist><dict>"), std::string()}) {
        ASSERT_TRUE(kx::test::writeFile(gen.contentPath(kHistory), bad));
        EXPECT_EQ(e.CalcCount(gen.contentPath(kBookmarks).c_str()), 4u);
    }
    QFile::remove(QString::fromStdString(gen.contentPath(kHistory)));
    RunRecorder again;
    // The same engine runs a second time. Its 7 earlier records must be replaced, so 4 are left
    // and not 11.
    ASSERT_TRUE(runEngine(e, gen.contentPath(kBookmarks), again));
    EXPECT_EQ(e.GetItemCount(), 4u);
    e.GetItem(0)->checked = true;
    e.Save(dir.file("s.txt").c_str(), nullptr);
    EXPECT_EQ(textOf(dir.file("s.txt")),
              "\r\n\r\nTitle: Example; Type: Bookmark; Url: http://example.com/; \r\n\r\n");
}

TEST_F(EngineTest, SafariStopSkipsTheHistory)
{
    make();
    CSafariRecover e;
    RunRecorder rec;
    rec.stopEngine = &e;
    rec.stopAfter = 2;  // the start report and the first bookmark
    ASSERT_TRUE(runEngine(e, gen.contentPath(kBookmarks), rec));
    // The stop ends the bookmarks after the first one and also keeps the 3 history entries from
    // being read.
    EXPECT_EQ(e.GetItemCount(), 1u);
    EXPECT_FALSE(e.IsParsed());
}

TEST_F(EngineTest, CalendarAndReminders)
{
    make();
    const std::string db = gen.contentPath(kCalendar);
    // Both engines read the same table and split it by entity_type, 2 for events and 3 for
    // reminders.
    CCalendarRecover cal;
    CReminderRecover rem;
    RunRecorder a, b;
    ASSERT_TRUE(runEngine(cal, db, a));
    ASSERT_TRUE(runEngine(rem, db, b));
    EXPECT_EQ(static_cast<long long>(cal.GetItemCount()),
              sqliteCount(db, "select count(*) from CalendarItem where entity_type = 2"));
    EXPECT_EQ(static_cast<long long>(rem.GetItemCount()),
              sqliteCount(db, "select count(*) from CalendarItem where entity_type = 3"));
    ASSERT_EQ(cal.GetItemCount(), 4u);
    ASSERT_EQ(rem.GetItemCount(), 2u);
    EXPECT_EQ(cal.CalcCount(db.c_str()), 4u);
    EXPECT_EQ(rem.CalcCount(db.c_str()), 2u);
    // The total covers the engine's own 4 events, not all 6 rows of the table.
    EXPECT_EQ(a.reports.back().total, 4u);
    const auto c = [](IRecoverBase& e, quint64 i) { return static_cast<CalendarChunk*>(e.GetItem(i)); };
    EXPECT_EQ(c(cal, 0)->title, "Meeting");
    EXPECT_EQ(c(cal, 0)->location, "Room 1");
    // The start is 500000000 seconds after the beginning of 2001, which is 1478307200 in Unix
    // time. The end is 3600 seconds later.
    EXPECT_EQ(c(cal, 0)->startDatetime, "2016-11-05 00:53:20");
    EXPECT_EQ(c(cal, 0)->endDatetime, "2016-11-05 01:53:20");
    EXPECT_EQ(c(cal, 0)->area, "Asia/Shanghai");
    EXPECT_EQ(c(cal, 0)->allday, "No");
    EXPECT_EQ(c(cal, 0)->status, "Uncompleted");
    EXPECT_EQ(c(cal, 1)->startDatetime, "2004-02-29 00:00:00");
    EXPECT_EQ(c(cal, 1)->area, "");
    EXPECT_EQ(c(cal, 1)->allday, "Yes");
    EXPECT_EQ(c(cal, 1)->status, "Completed");
    EXPECT_EQ(c(cal, 1)->location, "");
    // The value is 800 days after the start of 2001. Reading it from 1970 gives 11 March 1972, and
    // adding 31 years to that would be one day short, because 1972 is a leap year and 2003 is not.
    EXPECT_EQ(c(cal, 2)->startDatetime, "2003-03-12 00:00:00");  // seconds since 2001, not 1970 + 31 years
    EXPECT_EQ(c(cal, 2)->status, "Completed");
    // An event without a usable start is kept as a record with an empty date.
    EXPECT_EQ(c(cal, 3)->startDatetime, "");
    const std::vector<std::string> peer = sqliteRows(
        db, "select datetime(start_date + 978307200,'unixepoch','localtime') from CalendarItem where entity_type = 2");
    // Only the first three events are compared with sqlite, since the fourth has no date to
    // format.
    for (quint64 i = 0; i < 3; ++i)
        EXPECT_EQ(c(cal, i)->startDatetime, peer.at(i));
    EXPECT_EQ(c(rem, 1)->title, "Call Bob");
    EXPECT_EQ(c(rem, 1)->location, "High Street");

    cal.GetItem(0)->checked = true;
    cal.Save(dir.file("c.txt").c_str(), nullptr);
    // The event text has both dates, the all-day flag and the address but no status, although the
    // record holds one.
    EXPECT_EQ(textOf(dir.file("c.txt")),
              "\r\n\r\nTitle: Meeting; Location: Room 1; Description: Weekly; StartDatetime: 2016-11-05 00:53:20; "
              "EndDatetime: 2016-11-05 01:53:20; Area: Asia/Shanghai; Allday: No; Url: http://cal.example/1; "
              "\r\n\r\n");
    rem.GetItem(0)->checked = true;
    rem.Save(dir.file("r.txt").c_str(), nullptr);
    // The reminder text has a single date and the status instead. Empty fields keep their label,
    // so each entry has the same fields in the same order.
    EXPECT_EQ(textOf(dir.file("r.txt")),
              "\r\n\r\nTitle: Buy milk; Location: ; Description: 2l; Datetime: 2016-11-05 00:53:20; Area: ; "
              "Status: Uncompleted; \r\n\r\n");
}

TEST_F(EngineTest, CalendarOlderEventTable)
{
    BackupOptions o;
    // This layout has a separate event table and no reminders.
    o.calendar = CalendarLayout::EventOnly;
    make(o);
    const std::string db = gen.contentPath(kCalendar);
    CCalendarRecover cal;
    CReminderRecover rem;
    RunRecorder a, b;
    ASSERT_TRUE(runEngine(cal, db, a));
    ASSERT_TRUE(runEngine(rem, db, b));
    // Mode 0 shows that the calendar engine used the older table.
    EXPECT_EQ(cal.Mode(), 0);
    EXPECT_EQ(static_cast<long long>(cal.GetItemCount()), sqliteCount(db, "select count(*) from Event"));
    EXPECT_EQ(cal.GetItemCount(), 3u);
    EXPECT_EQ(cal.CalcCount(db.c_str()), 3u);
    EXPECT_EQ(a.reports.back().total, 3u);
    // The reminder engine finds nothing, yet its run succeeds and its mode stays 1. An empty
    // result is therefore not an error.
    EXPECT_EQ(rem.GetItemCount(), 0u);
    EXPECT_EQ(rem.CalcCount(db.c_str()), 0u);
    EXPECT_EQ(rem.Mode(), 1);
    EXPECT_EQ(static_cast<CalendarChunk*>(cal.GetItem(0))->location, "Room 9");
}

TEST_F(EngineTest, EnginesLeaveTheBackupByteIdentical)
{
    make();
    // The digest is taken after the backup is complete and before any engine opens it. The
    // calendar database is read by two engines, and the two counts at the end open their files
    // once more before the comparison.
    const std::string before = folderDigest(gen.folder());
    CNoteRecover notes;
    CSafariRecover safari;
    CCalendarRecover cal;
    CReminderRecover rem;
    RunRecorder r1, r2, r3, r4;
    ASSERT_TRUE(runEngine(notes, gen.contentPath(kNotes), r1));
    ASSERT_TRUE(runEngine(safari, gen.contentPath(kBookmarks), r2));
    ASSERT_TRUE(runEngine(cal, gen.contentPath(kCalendar), r3));
    ASSERT_TRUE(runEngine(rem, gen.contentPath(kCalendar), r4));
    safari.CalcCount(gen.contentPath(kBookmarks).c_str());
    cal.CalcCount(gen.contentPath(kCalendar).c_str());
    EXPECT_EQ(folderDigest(gen.folder()), before);
}
