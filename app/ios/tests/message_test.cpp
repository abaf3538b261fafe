// The message engine over both sms.db layouts, checked against sqlite3.
#include <gtest/gtest.h>

#include "engine_checks.h"
#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "message_recover.h"

using namespace kx::iosfix;

namespace {

class MessageTest : public ::testing::Test {
protected:
    // The expected dates are fixed strings and sqlite's localtime follows the zone of the process,
    // so the zone must be pinned before a test formats any date.
    void SetUp() override { pinUtc(); }
    void make(SmsLayout layout)
    {
        // These tests read only messages and contacts, so the media files are left out of the
        // backup.
        BackupOptions o;
        o.sms = layout;
        o.media = false;
        ASSERT_TRUE(gen.makeAll(o));
    }
    // Members are initialised in the order they are declared, and the generator takes its path
    // from dir, so dir has to come first. The backup gets a subfolder, which keeps exported files
    // out of it.
    kx::test::TempDir dir;
    BackupGenerator gen{dir.path() + "/backup"};
};

// The cast is unchecked: the engine must be a message engine and the index below its item count.
const MessageChunk* msg(IRecoverBase& e, quint64 i)
{
    return static_cast<const MessageChunk*>(e.GetItem(i));
}

// Every message, with or without a handle that names its address.
const char kJoinCount[] =
    "select count(*) from message left join handle on message.handle_id = handle.ROWID";

}  // namespace

TEST_F(MessageTest, OlderLayout)
{
    make(SmsLayout::Old);
    const std::string db = gen.contentPath(kSms);
    CMessageRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, db, rec));
    // Mode tells which layout was read: 1 for the older one here and 2 for the newer ones below.
    EXPECT_EQ(e.Mode(), 1);
    ASSERT_EQ(static_cast<long long>(e.GetItemCount()), sqliteCount(db, "select count(*) from message"));
    EXPECT_EQ(e.CalcCount(db.c_str()), 5u);
    // The older layout stores Unix seconds, so sqlite formats the column without an offset. The
    // rows are matched to the records by index.
    const std::vector<std::string> dates =
        sqliteRows(db, "select datetime(date,'unixepoch','localtime') from message");
    struct Expect {
        const char* name;
        const char* number;
        const char* type;
        const char* text;
        const char* recipients;
    };
    // Numbers come out without their country prefix, so +447700900123 is expected as 7700900123,
    // but the recipients of the group message keep theirs. A number without a contact leaves the
    // name empty, and the last row shows that a message of unknown direction is still kept.
    const Expect expected[] = {
        {"Alice Smith", "13812345678", "Received", "Hello", ""},
        {"Bob", "7700900123", "Sent", "Hi Bob", ""},
        {"", "12345", "Received", "Code 0000", ""},
        {"Bob", "7700900123", "Sent", "Group", "+447700900123,+8613812345678"},
        {"", "5550100", "Undefined", "odd", ""},
    };
    ASSERT_EQ(dates.size(), 5u);
    for (quint64 i = 0; i < 5; ++i) {
        const MessageChunk* m = msg(e, i);
        EXPECT_EQ(m->name, expected[i].name) << i;
        EXPECT_EQ(m->phoneNumber, expected[i].number) << i;
        EXPECT_EQ(m->type, expected[i].type) << i;
        EXPECT_EQ(m->contents, expected[i].text) << i;
        EXPECT_EQ(m->recipients, expected[i].recipients) << i;
        EXPECT_EQ(m->datetime, dates[i]) << i;
    }
}

TEST_F(MessageTest, NewerLayoutsTakeDatesFrom2001AndDirectionFromIsFromMe)
{
    struct Case {
        SmsLayout layout;
        const char* dateSql;
        const char* types[5];
    };
    // The newer dates count from 2001, and 978307200 is the number of seconds from 1970 to then.
    // The nanosecond layout is divided down to seconds before the offset is added. In the last
    // layout only the second and third messages change direction.
    const Case cases[] = {
        {SmsLayout::New, "date + 978307200", {"Received", "Sent", "Received", "Sent", "Received"}},
        {SmsLayout::NewNanoseconds, "date / 1000000000 + 978307200",
         {"Received", "Sent", "Received", "Sent", "Received"}},
        // Without is_from_me the delivery flag decides, as the layout knows nothing better.
        {SmsLayout::NewNoFromMe, "date + 978307200", {"Received", "Received", "Sent", "Sent", "Received"}},
    };
    for (const Case& c : cases) {
        kx::test::TempDir d;
        BackupGenerator g(d.path());
        BackupOptions o;
        o.sms = c.layout;
        o.media = false;
        ASSERT_TRUE(g.makeAll(o));
        const std::string db = g.contentPath(kSms);
        CMessageRecover e;
        RunRecorder rec;
        ASSERT_TRUE(runEngine(e, db, rec));
        EXPECT_EQ(e.Mode(), 2);
        // The left join keeps the message whose handle does not exist. An inner join would count 4
        // and hide its loss.
        ASSERT_EQ(static_cast<long long>(e.GetItemCount()), sqliteCount(db, kJoinCount));
        ASSERT_EQ(e.GetItemCount(), 5u);
        EXPECT_EQ(rec.reports.front().total, 5u);  // the count covers every message
        // The dates are read through the same join as the count, so row i stands for record i.
        const std::vector<std::string> dates =
            sqliteRows(db, std::string("select datetime(") + c.dateSql +
                               ",'unixepoch','localtime') from message left join handle on "
                               "message.handle_id = handle.ROWID");
        ASSERT_EQ(dates.size(), 5u);
        for (quint64 i = 0; i < 5; ++i) {
            EXPECT_EQ(msg(e, i)->datetime, dates[i]) << i;
            EXPECT_EQ(msg(e, i)->type, c.types[i]) << i;
            EXPECT_EQ(msg(e, i)->recipients, "");
        }
        // 29 February stays a real date.
        EXPECT_EQ(msg(e, 1)->datetime, "2004-02-29 00:00:00");
        // This date is 300000000 seconds after the start of 2001, and adding 978307200 gives
        // 1278307200 in Unix time.
        EXPECT_EQ(msg(e, 0)->datetime, "2010-07-05 05:20:00");
        EXPECT_EQ(msg(e, 0)->name, "Alice Smith");
        EXPECT_EQ(msg(e, 2)->phoneNumber, "7700900123");  // "p:" tag and prefix gone
        EXPECT_EQ(msg(e, 2)->name, "Bob");
        // An address that is no phone number comes through unchanged.
        EXPECT_EQ(msg(e, 3)->phoneNumber, "carol@example.com");
        // Handle 0 names no address and so no contact; the message stays.
        EXPECT_EQ(msg(e, 4)->contents, "orphan");
        EXPECT_EQ(msg(e, 4)->phoneNumber, "");
        EXPECT_EQ(msg(e, 4)->name, "");
    }
}

TEST_F(MessageTest, GenreAndPhoneTag)
{
    // The direction arrives as text. 1 and 2 mean received, 0 and 3 sent, and 4 falls through to
    // Undefined.
    EXPECT_EQ(CMessageRecover::ExplainGenre("1"), "Received");
    EXPECT_EQ(CMessageRecover::ExplainGenre("2"), "Received");
    EXPECT_EQ(CMessageRecover::ExplainGenre("0"), "Sent");
    EXPECT_EQ(CMessageRecover::ExplainGenre("3"), "Sent");
    EXPECT_EQ(CMessageRecover::ExplainGenre("4"), "Undefined");
    CMessageRecover e;
    std::string a = "p:+447700900123";
    // The string is changed in place and only the tag goes; the country prefix is still there
    // afterwards. A string shorter than the tag stays as it is.
    e.ExplainPhone(a);
    EXPECT_EQ(a, "+447700900123");
    std::string b = "x";
    e.ExplainPhone(b);
    EXPECT_EQ(b, "x");
}

TEST_F(MessageTest, StopMidRunHoldsThroughTheFallback)
{
    make(SmsLayout::Old);
    CMessageRecover e;
    RunRecorder rec;
    rec.stopEngine = &e;
    rec.stopAfter = 2;
    ASSERT_TRUE(runEngine(e, gen.contentPath(kSms), rec));
    // The records read before the stop are kept. The stop has to outlast the first query, or the
    // fallback would start reading again.
    EXPECT_EQ(e.GetItemCount(), 2u);  // the newer-layout query after the stop adds nothing
    EXPECT_FALSE(e.IsParsed());
    EXPECT_EQ(rec.events.back(), "end");
}

TEST_F(MessageTest, ExportLeavesOutRecipients)
{
    make(SmsLayout::Old);
    CMessageRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, gen.contentPath(kSms), rec));
    // The fourth message is ticked because it is the one with recipients, so leaving them out can
    // be seen in the text.
    e.GetItem(3)->checked = true;
    e.Save(dir.file("m.txt").c_str(), nullptr);
    const std::vector<uint8_t> bytes = kx::test::readFile(dir.file("m.txt"));
    // Only the ticked message appears, between pairs of line breaks. Its date is 1300000300 in
    // Unix seconds, shown in UTC.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "\r\n\r\nName: Bob; PhoneNumber: 7700900123; Datetime: 2011-03-13 07:11:40; Type: Sent; "
              "Contents: Group; \r\n\r\n");
}

TEST_F(MessageTest, LeavesTheBackupByteIdentical)
{
    make(SmsLayout::New);
    const std::string before = folderDigest(gen.folder());
    CMessageRecover e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, gen.contentPath(kSms), rec));
    // Counting opens the database separately from the run, so the digest is compared only after
    // both.
    e.CalcCount(gen.contentPath(kSms).c_str());
    EXPECT_EQ(folderDigest(gen.folder()), before);
}
