// The pooled record list: records keep their address and contents across
// block growth until the list is cleared, clearing destroys every record and
// gives every block back, and an engine's records stay intact from their
// report until its next run or Reset. Also the engines' row reader against
// sqlite3_exec.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "chunk_pool.h"
#include "contact_recover.h"
#include "engine_runner.h"
#include "kx/test_support.h"

using namespace kx::iosfix;

namespace {

int g_live = 0;

// A record whose text is too long to live inside the string object, so a
// record that is never destroyed leaks its text (the leak checker sees it).
struct Probe {
    Probe() { ++g_live; }
    ~Probe() { --g_live; }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    int serial = -1;
    std::string text;
};

std::string textOf(int i)
{
    return "record number " + std::to_string(i) + " with a text longer than a short string";
}

// An address book of `people` people with one number each.
void makeAddressBook(const std::string& path, int people)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "create table ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT);"
        "create table ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,"
        " identifier INTEGER, label INTEGER, value TEXT);"
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(people) + ")"
        " insert into ABPerson (ROWID, First, Last) select i, 'Firstname' || i, 'Lastname' || i from n;"
        "insert into ABMultiValue (record_id, property, identifier, label, value)"
        " select ROWID, 3, 0, 1, '+86 138-' || printf('%08d', ROWID) from ABPerson;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

}  // namespace

TEST(ChunkPoolTest, RecordsKeepAddressAndContentsUntilCleared)
{
    TChunkPool<Probe> pool;
    const int count = static_cast<int>(TChunkPool<Probe>::kFirstBlock + 2 * TChunkPool<Probe>::kPerBlock + 5);
    std::vector<Probe*> made;
    for (int i = 0; i < count; ++i) {
        Probe* p = pool.add();
        EXPECT_EQ(p->serial, -1);
        EXPECT_TRUE(p->text.empty());
        p->serial = i;
        p->text = textOf(i);
        made.push_back(p);
    }
    ASSERT_EQ(pool.size(), static_cast<size_t>(count));
    EXPECT_EQ(pool.blocks(), 4u);
    EXPECT_EQ(g_live, count);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(pool[i], made[i]) << i;
        EXPECT_EQ(made[i]->serial, i);
        EXPECT_EQ(made[i]->text, textOf(i));
    }

    pool.clear();
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.blocks(), 0u);

    // The list works again after a clear, and its destructor frees the rest.
    {
        TChunkPool<Probe> again;
        again.add()->text = textOf(1);
        EXPECT_EQ(again[0]->text, textOf(1));
        EXPECT_EQ(g_live, 1);
    }
    EXPECT_EQ(g_live, 0);
}

TEST(ChunkPoolTest, TextsStayIntactAcrossBlocksUntilCleared)
{
    TChunkPool<Probe> pool;
    // Enough short texts to fill the first text block and go on into a large
    // one, and a text too long to be packed with others (a block of its own).
    const std::string longText(TPoolBlocks::kLargeBytes, 'x');
    std::vector<PoolText> kept;
    std::vector<std::string> expected;
    size_t bytes = 0;
    for (int i = 0; bytes < 2 * TPoolBlocks::kSmallBytes + longText.size(); ++i) {
        expected.push_back(textOf(i));
        kept.push_back(i == 500 ? pool.text(longText) : pool.text(expected.back()));
        if (i == 500)
            expected.back() = longText;
        bytes += expected.back().size() + 1;
    }
    EXPECT_EQ(pool.textBlocks(), 3u);
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i], expected[i]) << i;
        ASSERT_EQ(kept[i].size(), expected[i].size()) << i;
    }
    EXPECT_TRUE(pool.text("").empty());
    EXPECT_EQ(pool.text(std::string("cut\0here", 8)), "cut");

    pool.clear();
    EXPECT_EQ(pool.textBlocks(), 0u);
}

TEST(ChunkPoolTest, EngineRecordsStayIntactUntilTheNextRunAndReset)
{
    kx::test::TempDir dir;
    const std::string db = dir.file("AddressBook.sqlitedb");
    // More people than the first block and one large block hold.
    const int people = static_cast<int>(TChunkPool<ContactChunk>::kFirstBlock + TChunkPool<ContactChunk>::kPerBlock + 7);
    makeAddressBook(db, people);

    CContactRecover engine;
    RunRecorder first;
    ASSERT_TRUE(runEngine(engine, db, first));
    ASSERT_EQ(first.reports.size(), static_cast<size_t>(people));
    ASSERT_EQ(engine.GetItemCount(), static_cast<quint64>(people));
    for (size_t i = 0; i < first.reports.size(); ++i) {
        const auto* c = static_cast<const ContactChunk*>(first.reports[i].chunk);
        ASSERT_EQ(c, engine.GetItem(i)) << i;
        const std::string n = std::to_string(i + 1);
        ASSERT_EQ(c->id, n);
        ASSERT_EQ(c->name, "Firstname" + n + " Lastname" + n);
        ASSERT_EQ(c->type, "Moblie");
        ASSERT_EQ(c->owner, &engine);
        ASSERT_FALSE(c->checked);
    }

    // A second run replaces the records; the new ones are as intact.
    RunRecorder second;
    ASSERT_TRUE(runEngine(engine, db, second));
    ASSERT_EQ(engine.GetItemCount(), static_cast<quint64>(people));
    const auto* last = static_cast<const ContactChunk*>(second.reports.back().chunk);
    EXPECT_EQ(last->name, "Firstname" + std::to_string(people) + " Lastname" + std::to_string(people));

    engine.Reset();
    EXPECT_EQ(engine.GetItemCount(), 0u);
    EXPECT_EQ(engine.GetItem(0), nullptr);
}

namespace {

// An engine with no run of its own, to call the row reader directly.
class RowReader : public IRecoverBase {
public:
    ~RowReader() override { Stop(); }
    RecoverType type() override { return RT_CALL; }
    quint64 CalcCount(const char*) override { return 0; }
    using IRecoverBase::CalcCount;
    quint64 GetItemCount() override { return 0; }
    IDataChunk* GetItem(quint64) override { return nullptr; }
    void Serial(IBaseSerial*) override {}
    void DeSerial(IBaseSerial*) override {}
    using IRecoverBase::ExecRows;

    std::vector<std::string> rows;
    size_t abortAfter = 0;

    static int collect(void* context, int count, char** values, char** names)
    {
        // Both readers call with different contexts: the engine, or the list itself.
        auto* into = static_cast<std::vector<std::string>*>(context);
        std::string row;
        for (int i = 0; i < count; ++i)
            row += std::string(names[i]) + "=" + (values[i] ? values[i] : "(null)") + ";";
        into->push_back(row);
        return 0;
    }
    static int collectHere(void* context, int count, char** values, char** names)
    {
        auto* self = static_cast<RowReader*>(context);
        collect(&self->rows, count, values, names);
        return self->abortAfter != 0 && self->rows.size() >= self->abortAfter ? 1 : 0;
    }

protected:
    void OnExecute() override {}
};

}  // namespace

TEST(ExecRowsTest, RowsReadAsSqliteExecGivesThem)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("mixed.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create table t (a, b, c);"
                           "insert into t values (0, -1, 'text');"
                           "insert into t values (9223372036854775807, -9223372036854775808, x'41424300');"
                           "insert into t values (1.5, 1e300, null);"
                           "insert into t values (-0.0, 100000000000000000000, '');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const char* query = "select a, b as second, c, a + 1, datetime(0, 'unixepoch') from t; select count(*) from t";
    std::vector<std::string> expected;
    ASSERT_EQ(sqlite3_exec(db, query, &RowReader::collect, &expected, nullptr), SQLITE_OK);
    ASSERT_EQ(expected.size(), 5u);

    RowReader reader;
    EXPECT_EQ(reader.ExecRows(db, query, &RowReader::collectHere), SQLITE_OK);
    EXPECT_EQ(reader.rows, expected);

    // A callback that answers non-zero ends the query as sqlite3_exec does.
    reader.rows.clear();
    reader.abortAfter = 2;
    EXPECT_EQ(reader.ExecRows(db, query, &RowReader::collectHere), SQLITE_ABORT);
    EXPECT_EQ(reader.rows.size(), 2u);

    // A query that does not prepare gives the same error, and no rows.
    reader.rows.clear();
    EXPECT_EQ(reader.ExecRows(db, "select nothere from t", &RowReader::collectHere),
              sqlite3_exec(db, "select nothere from t", nullptr, nullptr, nullptr));
    EXPECT_TRUE(reader.rows.empty());
    sqlite3_close(db);
}
