// Damaged category databases: a file cut short, garbage after the SQLite
// header, a page size SQLite refuses, a table replaced by a view of itself,
// and a page in the middle of the message table overwritten. Every engine
// tells the file with SQLite's own text and marks its read unreadable (or
// partial, keeping the rows before the damage) instead of listing nothing as
// if the category were empty; the counting pass does the same per category.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calendar_recover.h"
#include "call_recover.h"
#include "contact_recover.h"
#include "engine_checks.h"
#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "kx/test_support.h"
#include "mbdb_size_recover.h"
#include "message_recover.h"
#include "safari_recover.h"

using namespace kx::iosfix;

namespace {

using Outcome = IRecoverBase::ReadOutcome;

// The garbage case leaves exactly these bytes alone, so the file still announces itself as SQLite
// and the damage begins with the page size.
constexpr size_t kSqliteHeaderMagic = 16;  // "SQLite format 3\0"
constexpr size_t kPageSizeOffset = 16;     // big-endian 16-bit page size
// Less than one default page, so the cut leaves not even the first page, which holds the schema,
// complete. damage() also uses it as the lower limit for a file it accepts.
constexpr size_t kCutSize = 1024;
// The two tests with 3000 extra messages compute page positions from this, so they hold only while
// the generated databases keep the default page size.
constexpr size_t kPageBytes = 4096;        // SQLite's default page size
// No valid b-tree page type (SQLite uses 2, 5, 10 and 13), so a b-tree page filled with it is
// recognised as corrupt instead of being read as rows.
constexpr unsigned char kGarbage = 0xA5;

// The first three change raw bytes; the last goes through SQL and leaves a well-formed file whose
// table cannot be read. Damage inside a large message table has its own tests, because it needs
// more rows than the standard backup.
enum class Damage { CutTo1KiB, GarbageAfterHeader, BadPageSize, SelfReferringView };

const char* nameOf(Damage d)
{
    switch (d) {
    case Damage::CutTo1KiB: return "cut to 1 KiB";
    case Damage::GarbageAfterHeader: return "garbage after the header";
    case Damage::BadPageSize: return "bad page size";
    case Damage::SelfReferringView: return "view of itself";
    }
    return "";
}

// A file that cannot be opened gives an empty vector, which damage() then refuses as too small.
std::vector<char> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating on open matters for the cuts: without it the old tail would stay behind the shorter
// content. A failed open also gives false, since the stream is already in its failed state when
// the write comes.
bool writeBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Damages the database at `path`, whose category reads `table`.
bool damage(const std::string& path, Damage d, const std::string& table)
{
    std::vector<char> bytes = bytesOf(path);
    // A file of 1024 bytes or fewer would not be shortened by the cut, and a missing one arrives
    // here empty. Refusing both keeps a test from passing on a file that was never damaged.
    if (bytes.size() <= kCutSize)
        return false;
    switch (d) {
    case Damage::CutTo1KiB:
        bytes.resize(kCutSize);
        return writeBytes(path, bytes);
    case Damage::GarbageAfterHeader:
        // The length stays the same; only the content from offset 16 on is lost, page size and
        // schema included.
        std::fill(bytes.begin() + kSqliteHeaderMagic, bytes.end(), char(kGarbage));
        return writeBytes(path, bytes);
    case Damage::BadPageSize:
        // 768: not a power of two, so no page size at all.
        bytes[kPageSizeOffset] = 0x03;
        bytes[kPageSizeOffset + 1] = 0x00;
        return writeBytes(path, bytes);
    case Damage::SelfReferringView:
        // SQLite does not resolve the body of a view when it is created, so both statements
        // succeed. The circular definition shows only when something selects from the view, which
        // means opening the file and reading its header still work.
        return execSql(path, "drop table " + table + "; create view " + table + " as select * from " + table + ";");
    }
    return false;
}

// Looks for a substring in each text, so a test can ask for the path or a phrase without fixing
// the whole message. An empty list never matches.
bool mentions(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& t : texts)
        out += t + "\n";
    return out;
}

// One row per engine, so that each damage can be tried on each category by the same code.
struct Category {
    const char* name;
    RecoverType type;
    // Compared by address in the first test to find the categories that share a file, so two rows
    // for one file must point at the same constant.
    const KnownFile* file;
    // The table that the view damage replaces. It must be one the engine needs, or the engine
    // would read past the damage without noticing.
    const char* table;
    // A factory instead of an engine, because problems and outcome stay in the engine after a run;
    // each check starts with a fresh one.
    std::function<std::unique_ptr<IRecoverBase>()> make;
    Outcome whenDamaged;  // Safari keeps its history beside damaged bookmarks
};

// Built once on first use and shared by reference. Calendar and reminders name the same file and
// the same table, so damage made for one of them reaches both.
const std::vector<Category>& categories()
{
    static const std::vector<Category> all = {
        {"calls", RT_CALL, &kCallHistory, "call", [] { return std::make_unique<CCallRecover>(); },
         Outcome::Unreadable},
        {"contacts", RT_CONTACT, &kAddressBook, "ABMultiValue",
         [] { return std::make_unique<CContactRecover>(); }, Outcome::Unreadable},
        {"messages", RT_MESSAGE, &kSms, "message", [] { return std::make_unique<CMessageRecover>(); },
         Outcome::Unreadable},
        {"notes", RT_NOTE, &kNotes, "ZNOTE", [] { return std::make_unique<CNoteRecover>(); }, Outcome::Unreadable},
        {"safari", RT_SAFARI, &kBookmarks, "bookmarks", [] { return std::make_unique<CSafariRecover>(); },
         Outcome::Partial},
        {"calendar", RT_CALENDAR, &kCalendar, "CalendarItem", [] { return std::make_unique<CCalendarRecover>(); },
         Outcome::Unreadable},
        {"reminders", RT_REMINDER, &kCalendar, "CalendarItem",
         [] { return std::make_unique<CReminderRecover>(); }, Outcome::Unreadable},
    };
    return all;
}

}  // namespace

TEST(DamagedDatabaseTest, EveryEngineTellsADatabaseItCannotRead)
{
    const Damage damages[] = {Damage::CutTo1KiB, Damage::GarbageAfterHeader, Damage::BadPageSize,
                              Damage::SelfReferringView};
    // Seven categories with four damages make 28 rounds. Each round generates its own backup, so
    // no damage carries over into the next one.
    for (const Category& c : categories()) {
        for (Damage d : damages) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(d));
            kx::test::TempDir dir;
            BackupGenerator gen(dir.path() + "/backup");
            BackupOptions o;
            o.sms = SmsLayout::New;
            o.media = false;
            ASSERT_TRUE(gen.makeAll(o));
            const std::string db = gen.contentPath(*c.file);
            ASSERT_TRUE(damage(db, d, c.table));

            std::unique_ptr<IRecoverBase> engine = c.make();
            RunRecorder rec;
            // The run itself must succeed on a damaged file. The damage is told through Problems()
            // and LastReadOutcome(), not through a failed run.
            ASSERT_TRUE(runEngine(*engine, db, rec));
            EXPECT_TRUE(mentions(engine->Problems(), db)) << joined(engine->Problems());
            EXPECT_EQ(engine->LastReadOutcome(), c.whenDamaged);
            // An unreadable category must list nothing at all. Safari instead lists exactly the
            // standard history entries: one more would mean that a bookmark came out of the
            // damaged database, one fewer that the history was dropped with it.
            if (c.whenDamaged == Outcome::Unreadable) {
                EXPECT_EQ(engine->GetItemCount(), 0u);
            } else {
                EXPECT_EQ(engine->GetItemCount(), BackupGenerator::standardHistory().size());
            }

            // The count straight from the file tells the same.
            std::unique_ptr<IRecoverBase> counter = c.make();
            // A second engine, so that the outcome checked next comes from counting alone and not
            // from the run above.
            counter->CalcCount(db.c_str());
            EXPECT_EQ(counter->LastReadOutcome(), c.whenDamaged);

            // So does the counting pass, for this category only.
            CMbdbSizeRecover pass;
            RunRecorder passRec;
            ASSERT_TRUE(runEngine(pass, gen.mbdbPath(), passRec));
            EXPECT_TRUE(mentions(pass.Problems(), db)) << joined(pass.Problems());
            EXPECT_EQ(pass.OutcomeOf(c.type), c.whenDamaged);
            for (const Category& other : categories()) {
                // Files are compared, not categories: when the calendar database is damaged,
                // reminders are damaged too and must not be expected whole. Each category with a
                // file of its own has to stay whole, which shows that one bad database does not
                // spoil the rest of the pass.
                if (other.file != c.file) {
                    EXPECT_EQ(pass.OutcomeOf(other.type), Outcome::Whole) << other.name;
                }
            }
        }
    }
}

TEST(DamagedDatabaseTest, MessagesBeforeADamagedPageAreKeptAndThePartIsTold)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path() + "/backup");
    BackupOptions o;
    o.media = false;
    ASSERT_TRUE(gen.makeAll(o));
    const std::string db = gen.contentPath(kSms);
    // Rows in ROWID order fill the table's leaf pages one after the other.
    ASSERT_TRUE(gen.exec(kSms, "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) "
                               "insert into message (address,date,text,flags) select '+8613800000000', "
                               "1300000000 + i, 'message ' || i || ' with some words to fill the page', 2 from n;"));
    std::vector<char> bytes = bytesOf(db);
    const size_t pages = bytes.size() / kPageBytes;
    // With more than 20 pages the 3000 messages take up most of the file, so the page in the
    // middle belongs to them and not to some small table or index near the start.
    ASSERT_GT(pages, 20u);
    const size_t middle = pages / 2;
    // Overwrites one page, counted from zero: with 50 pages, middle is 25 and bytes 102400 up to
    // but not including 106496 change. The first page keeps the header and the schema, so the
    // database still opens and the error comes in the middle of reading rows.
    std::fill(bytes.begin() + static_cast<long>(middle * kPageBytes),
              bytes.begin() + static_cast<long>((middle + 1) * kPageBytes), char(kGarbage));
    ASSERT_TRUE(writeBytes(db, bytes));

    CMessageRecover engine;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(engine, db, rec));
    // The bounds are loose because the number of rows on a page is not fixed here. More than 100
    // rules out an engine that throws away what it had read when the error came.
    EXPECT_GT(engine.GetItemCount(), 100u);
    EXPECT_LT(engine.GetItemCount(), 3005u);
    EXPECT_EQ(engine.LastReadOutcome(), Outcome::Partial);
    EXPECT_TRUE(mentions(engine.Problems(), "Read only part of " + db)) << joined(engine.Problems());
    // Part of SQLite's own text for a corrupt database, "database disk image is malformed"; it
    // shows that the engine passes the library's message on.
    EXPECT_TRUE(mentions(engine.Problems(), "malformed")) << joined(engine.Problems());
}

TEST(DamagedDatabaseTest, MessagesOfADatabaseCutShortAreKeptUpToTheCut)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path() + "/backup");
    BackupOptions o;
    o.media = false;
    ASSERT_TRUE(gen.makeAll(o));
    const std::string db = gen.contentPath(kSms);
    ASSERT_TRUE(gen.exec(kSms, "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) "
                               "insert into message (address,date,text,flags) select '+8613800000000', "
                               "1300000000 + i, 'message ' || i || ' with some words to fill the page', 2 from n;"));
    std::vector<char> bytes = bytesOf(db);
    const size_t pages = bytes.size() / kPageBytes;
    ASSERT_GT(pages, 20u);
    // Division comes first, so the cut falls on a page boundary: 51 pages give 25 * 4096 = 102400
    // bytes. The pages that remain are complete, but the header still states the old page count,
    // and the engine has to deliver rows in spite of that.
    bytes.resize(pages / 2 * kPageBytes);
    ASSERT_TRUE(writeBytes(db, bytes));

    CMessageRecover engine;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(engine, db, rec));
    EXPECT_GT(engine.GetItemCount(), 100u);
    EXPECT_LT(engine.GetItemCount(), 3005u);
    EXPECT_EQ(engine.LastReadOutcome(), Outcome::Partial);
    EXPECT_TRUE(mentions(engine.Problems(), "Read only part of " + db)) << joined(engine.Problems());
    // The backup stays as it was: the file is only read.
    EXPECT_EQ(bytesOf(db), bytes);
}

// The counterpart of the damage tests: an engine that reported trouble for intact files as well
// would fail here. Requiring at least one item keeps an empty listing from passing as a whole
// read.
TEST(DamagedDatabaseTest, AWholeDatabaseTellsNothing)
{
    for (const Category& c : categories()) {
        SCOPED_TRACE(c.name);
        kx::test::TempDir dir;
        BackupGenerator gen(dir.path() + "/backup");
        BackupOptions o;
        o.sms = SmsLayout::New;
        o.media = false;
        ASSERT_TRUE(gen.makeAll(o));
        std::unique_ptr<IRecoverBase> engine = c.make();
        RunRecorder rec;
        ASSERT_TRUE(runEngine(*engine, gen.contentPath(*c.file), rec));
        EXPECT_TRUE(engine->Problems().empty()) << joined(engine->Problems());
        EXPECT_EQ(engine->LastReadOutcome(), Outcome::Whole);
        EXPECT_GT(engine->GetItemCount(), 0u);
    }
}

TEST(DamagedDatabaseTest, SafariCountsTheHistoryEntriesItLists)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path() + "/backup");
    BackupOptions o;
    o.media = false;
    ASSERT_TRUE(gen.makeAll(o));
    // One entry among elements that are not entries and give no record.
    const std::string history =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>WebHistoryDates</key><array>"
        "<dict><key></key><string>http://a.example/</string><key>title</key><string>A</string></dict>"
        "<string>not an entry</string><integer>5</integer></array></dict></plist>";
    // Replaces the generated history, so the number of history entries in this test is known
    // exactly: one dictionary, beside a string and an integer in the same array.
    ASSERT_TRUE(kx::test::writeFile(gen.contentPath(kHistory), history));
    const std::string db = gen.contentPath(kBookmarks);
    CSafariRecover engine;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(engine, db, rec));
    // Rows with an empty or NULL url fall out of this count, since comparing NULL with <> is not
    // true in SQL.
    const long long bookmarks = sqliteCount(db, "select count(*) from bookmarks where url <> ''");
    // The one added is the single dictionary in the history array. Counting the array's elements
    // instead would add three.
    EXPECT_EQ(static_cast<long long>(engine.GetItemCount()), bookmarks + 1);
    // Counting and listing are separate calls and must leave out the same elements, or the number
    // shown for the category would differ from its list.
    EXPECT_EQ(engine.CalcCount(db.c_str()), engine.GetItemCount());
}
