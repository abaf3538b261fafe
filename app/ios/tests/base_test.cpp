// The engine base: tick counters, the count query, the year shift, the
// adapter's delivery rules, thread names, the read-only database opener, and
// a small engine run end to end (order of reports, a stop that holds).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>

#include <QFileInfo>

#include <list>
#include <memory>
#include <thread>

#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "kx/test_support.h"
#include "recover_base.h"

using namespace kx::iosfix;

namespace {

// Sqlite's row texts last only for the duration of the row callback, so each record keeps its own
// copy of the address.
struct RowChunk : IDataChunk {
    std::string address;
};

// Reads call rows with two queries in a row, the second one standing for a
// fallback that must end at once after a stop.
class TestEngine : public IRecoverBase {
public:
    // The stop belongs in this destructor. By the time the base destructor ran, m_items and the
    // overrides would already be gone while the worker could still be inside OnExecute.
    ~TestEngine() override { Stop(); }
    RecoverType type() override { return RT_CALL; }
    // Declaring this overload hides the base's other CalcCount overloads. The using line below
    // brings back the one that takes an open database, which OnExecute and the tests call.
    quint64 CalcCount(const char*) override { return 0; }
    using IRecoverBase::CalcCount;
    quint64 GetItemCount() override { return m_items.size(); }
    // Walks the list, so the cost grows with the index. The pointer stays owned by m_items and
    // dies when the next run clears the list or the engine is destroyed.
    IDataChunk* GetItem(quint64 index) override
    {
        if (index >= m_items.size())
            return nullptr;
        auto it = m_items.begin();
        std::advance(it, index);
        return it->get();
    }
    void Serial(IBaseSerial*) override {}
    void DeSerial(IBaseSerial*) override {}

    // Kept as a field so that a test can make the count fail while the record queries still work.
    std::string countSql = "select count(ROWID) from call";
    // OnExecute does not reset this, so it adds up over all runs of one engine.
    int secondQueryRows = 0;
    std::string threadName;

protected:
    // The body of a run. When BeginRun refuses, nothing else happens, not even EndRun. After a
    // successful BeginRun, every path reaches EndRun, including the one where the database cannot
    // be opened.
    void OnExecute() override
    {
        if (!BeginRun("AVeryLongEngineThreadName"))
            return;
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        threadName = name;
        // Frees the records of the previous run, so pointers handed out by that run are dead from
        // here on.
        m_items.clear();
        if (sqlite3* db = OpenBackupDatabase(m_path)) {
            // The success flag is not asked for. A failed count therefore leaves the total at 0
            // and the run carries on with its queries.
            m_total = CalcCount(db, countSql.c_str(), nullptr);
            RunQuery(db, "select address from call", &TestEngine::row);
            RunQuery(db, "select address from call", &TestEngine::second);
            sqlite3_close(db);
        }
        EndRun();
    }

private:
    // Has the shape of a sqlite3_exec callback: a nonzero return ends the query, zero asks for the
    // next row. It is static, so the engine comes in through ctx.
    static int row(void* ctx, int n, char** values, char** names)
    {
        auto* self = static_cast<TestEngine*>(ctx);
        if (!self)
            return 0;
        // Tested before a record is made, so a row that arrives after a stop adds nothing to
        // m_items.
        if (self->StopTest())
            return 1;
        auto chunk = std::make_unique<RowChunk>();
        chunk->owner = self;
        // A cell that is SQL NULL arrives as a null pointer, which must not reach std::string.
        // Such a row still becomes a record, with an empty address.
        for (int i = 0; i < n; ++i)
            if (values[i] && names[i] && std::string(names[i]) == "address")
                chunk->address = values[i];
        // The list takes ownership before the report goes out, so the raw pointer in the report is
        // the same one GetItem returns later.
        self->m_items.push_back(std::move(chunk));
        self->ReportChunk(self->m_items.back().get());
        return 0;
    }
    // Checks the stop before counting. After a stop in the first query this one ends at its first
    // row with the counter still at 0.
    static int second(void* ctx, int, char**, char**)
    {
        auto* self = static_cast<TestEngine*>(ctx);
        if (self->StopTest())
            return 1;
        ++self->secondQueryRows;
        return 0;
    }

    std::list<std::unique_ptr<RowChunk>> m_items;
};

// Member order matters: gen's initialiser reads dir.path(), so dir must be declared first. It is
// also destroyed last, after the generator.
struct Backup {
    kx::test::TempDir dir;
    BackupGenerator gen{dir.path() + "/backup"};
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a constructor.
    Backup() { EXPECT_TRUE(gen.makeAll()); }
};

}  // namespace

TEST(EngineBase, GetRefSummarisesTheTickCounters)
{
    struct Case {
        int checked;
        int unchecked;
        int expected;
    };
    // GetRef answers 1 when nothing is checked, 2 when everything is and 3 for a mix. Empty
    // counters answer 2, the same as all checked.
    const Case cases[] = {{0, 0, 2}, {0, 5, 1}, {1, 1, 3}, {5, 0, 2}};
    for (const Case& c : cases) {
        TestEngine e;
        for (int i = 0; i < c.checked; ++i) {
            bool t = true;
            e.InitRef(t);
        }
        for (int i = 0; i < c.unchecked; ++i) {
            bool f = false;
            e.InitRef(f);
        }
        EXPECT_EQ(e.GetRef(), c.expected) << c.checked << "/" << c.unchecked;
    }
    TestEngine e;
    bool f = false;
    e.InitRef(f);
    e.InitRef(f);
    bool t = true;
    // From 0 checked and 2 unchecked, the first move makes a mix (3) and the second leaves none
    // unchecked (2). Removing one checked record keeps 2, and so does the reset, because empty
    // counters also read as 2.
    e.MoveRef(t);
    EXPECT_EQ(e.GetRef(), 3);
    e.MoveRef(t);
    EXPECT_EQ(e.GetRef(), 2);
    e.DelRef(t);
    EXPECT_EQ(e.GetRef(), 2);
    e.ResetRef();
    EXPECT_EQ(e.GetRef(), 2);
    EXPECT_EQ(e.GetCheck(), CS_CHECKED);
}

TEST(EngineBase, IncYearChangesOnlyTheYear)
{
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    };
    // The number before the first dash is raised by 31, so 1982 becomes 2013 and the rest of the
    // text is kept. An empty year counts as 0, which turns "-05" into "31-05". Without a dash the
    // call fails and leaves the text alone.
    const Case cases[] = {{"1982-03-05 10:11:12", true, "2013-03-05 10:11:12"},
                          {"no dash here", false, "no dash here"},
                          {"-05", true, "31-05"},
                          {"", false, ""}};
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(IRecoverBase::incYear(text, 31), c.ok) << c.in;
        EXPECT_EQ(text, c.out);
    }
}

TEST(EngineBase, CalcCountReadsTheFirstCell)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_exec(db, "create table t(a); insert into t values (1),(2),(3);", nullptr, nullptr, nullptr);
    TestEngine e;
    bool ok = false;
    EXPECT_EQ(e.CalcCount(db, "select count(*) from t", &ok), 3u);
    EXPECT_TRUE(ok);
    // No row at all is a successful count of 0. Only the flag tells it from the broken query
    // below, which also returns 0.
    EXPECT_EQ(e.CalcCount(db, "select a from t where a > 5", &ok), 0u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(e.CalcCount(db, "select nothing from nowhere", &ok), 0u);
    EXPECT_FALSE(ok);
    // Text is read by its leading digits, so '12abc' gives 12 and 'abc' gives 0. NULL also gives
    // 0, and the flag pointer may be null.
    EXPECT_EQ(e.CalcCount(db, "select '12abc'", &ok), 12u);
    EXPECT_EQ(e.CalcCount(db, "select NULL", &ok), 0u);
    EXPECT_EQ(e.CalcCount(db, "select 'abc'", nullptr), 0u);
    sqlite3_close(db);
}

TEST(EngineBase, AdapterDropsReportsBeyondTheTotal)
{
    app();
    RunRecorder rec;
    auto* adapter = new QRecoverCallbackAdapter(&rec);
    ASSERT_EQ(rec.events.size(), 1u);  // begin arrives while the adapter is made
    IDataChunk chunk;
    std::thread worker([&] {
        // A report passes while its position is not above the total: 5 of 5 arrives, 6 of 5 is
        // dropped, and 0 of 0 arrives even with a null chunk.
        adapter->DoReceive(RT_CALL, &chunk, 5, 5);
        adapter->DoReceive(RT_CALL, &chunk, 6, 5);
        adapter->DoReceive(RT_CALL, nullptr, 0, 0);
        adapter->DoSize(RT_NOTE, 7);
        adapter->Finish();
        adapter->DoReceive(RT_CALL, &chunk, 0, 5);  // after the end: nothing
        // The adapter belongs to the test's thread, so the worker does not delete it directly but
        // posts the deletion to that thread.
        adapter->deleteLater();
    });
    ASSERT_TRUE(waitForEnd(rec));
    worker.join();
    // A deferred delete waits for an event loop that this test no longer runs. Sending it by hand
    // destroys the adapter while rec still exists. The join above makes sure it has been posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const std::vector<std::string> expected = {"begin", "receive", "receive", "size", "end"};
    EXPECT_EQ(rec.events, expected);
    ASSERT_EQ(rec.reports.size(), 2u);
    EXPECT_EQ(rec.reports[0].process, 5u);
    EXPECT_EQ(rec.reports[1].chunk, nullptr);
}

TEST(EngineBase, AdapterHandsOverInBatchesAndTheEndPlacesTheRest)
{
    app();
    RunRecorder rec;
    auto* adapter = new QRecoverCallbackAdapter(&rec);
    constexpr quint64 kReports = 100000;
    // Sized once and never grown, so the address of each chunk stays fixed and can serve as the
    // identity of its report.
    std::vector<IDataChunk> chunks(kReports);
    std::thread worker([&] {
        adapter->DoSize(RT_NOTE, 3);
        for (quint64 i = 0; i < kReports; ++i)
            adapter->DoReceive(RT_CALL, &chunks[i], i, kReports);
        adapter->Finish();
        adapter->deleteLater();
    });
    ASSERT_TRUE(waitForEnd(rec));
    worker.join();
    // Every report before the end, in the order made, on this thread.
    ASSERT_EQ(rec.reports.size(), kReports);
    EXPECT_EQ(rec.events[1], "size");
    for (quint64 i = 0; i < kReports; ++i) {
        // ASSERT ends the test at the first mismatch instead of printing up to 100000 failures.
        ASSERT_EQ(rec.reports[i].chunk, &chunks[i]);
        ASSERT_EQ(rec.reports[i].process, i);
    }
    EXPECT_EQ(rec.events.back(), "end");
    EXPECT_EQ(rec.workerReports.load(), kReports);
}

TEST(EngineBase, AdapterSignalsCarryEveryReportAndItsSlotsDeliverThem)
{
    app();
    RunRecorder rec;
    auto* adapter = new QRecoverCallbackAdapter(&rec);
    // The signals and slots exist under their signature texts.
    const QMetaObject* meta = adapter->metaObject();
    // indexOfSignal and indexOfSlot return -1 for an unknown signature. The text must match
    // exactly, because the invokeMethod calls below also find the slots by name and argument type.
    EXPECT_GE(meta->indexOfSignal("size(SizeData*)"), 0);
    EXPECT_GE(meta->indexOfSignal("receive(ReceiveData*)"), 0);
    EXPECT_GE(meta->indexOfSlot("OnSize(SizeData*)"), 0);
    EXPECT_GE(meta->indexOfSlot("OnReceive(ReceiveData*)"), 0);

    // More reports than one batch holds, so batches and the end both place.
    constexpr quint64 kReports = 3 * BatchHandOver<int>::kBatchItems + 5;
    std::vector<IDataChunk> chunks(kReports);
    std::vector<QRecoverCallbackAdapter::SizeData> sizes;
    std::vector<QRecoverCallbackAdapter::ReceiveData> received;
    // Connected without a context object, the lambda runs in whichever thread emits, so the
    // vectors are read only after the worker is joined. It copies the value, so the checks do not
    // depend on how long the pointed-to data lives.
    QObject::connect(adapter, &QRecoverCallbackAdapter::size,
                     [&](QRecoverCallbackAdapter::SizeData* d) { sizes.push_back(*d); });
    QObject::connect(adapter, &QRecoverCallbackAdapter::receive,
                     [&](QRecoverCallbackAdapter::ReceiveData* d) { received.push_back(*d); });
    std::thread worker([&] {
        adapter->DoSize(RT_NOTE, 3);
        // Three batches fill up completely and 5 reports are left over, which Finish() has to
        // place.
        for (quint64 i = 0; i < kReports; ++i)
            adapter->DoReceive(RT_CALL, &chunks[i], i, kReports);
        adapter->DoSize(RT_PHOTO, 9);
        adapter->Finish();
    });
    ASSERT_TRUE(waitForEnd(rec));
    worker.join();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].type, RT_NOTE);
    EXPECT_EQ(sizes[0].count, 3u);
    EXPECT_EQ(sizes[1].type, RT_PHOTO);
    EXPECT_EQ(sizes[1].count, 9u);
    ASSERT_EQ(received.size(), kReports);
    ASSERT_EQ(rec.reports.size(), kReports);
    for (quint64 i = 0; i < kReports; ++i) {
        ASSERT_EQ(received[i].chunk, &chunks[i]);
        ASSERT_EQ(received[i].process, i);
        ASSERT_EQ(received[i].total, kReports);
        ASSERT_EQ(rec.reports[i].chunk, &chunks[i]);
    }

    // The slots hand one report to the callback, as the signals reach them.
    const size_t before = rec.events.size();
    QRecoverCallbackAdapter::SizeData size{RT_VIDEO, 4};
    // QGenericArgument takes the address of the argument's value. The argument is itself a
    // pointer, so it needs a variable of its own whose address can be passed.
    QRecoverCallbackAdapter::SizeData* sizeArg = &size;
    // A direct call runs the slot before returning, so the event count can be compared at once.
    // The result only says that the slot was found and called, not that anything was delivered.
    ASSERT_TRUE(QMetaObject::invokeMethod(adapter, "OnSize", Qt::DirectConnection,
                                          QGenericArgument("SizeData*", &sizeArg)));
    QRecoverCallbackAdapter::ReceiveData one{RT_CALL, &chunks[0], 0, 1};
    QRecoverCallbackAdapter::ReceiveData* oneArg = &one;
    ASSERT_TRUE(QMetaObject::invokeMethod(adapter, "OnReceive", Qt::DirectConnection,
                                          QGenericArgument("ReceiveData*", &oneArg)));
    // After the end the adapter has no callback left: nothing more arrives.
    EXPECT_EQ(rec.events.size(), before);
    // Deleted directly, because this worker posted no deleteLater and has already been joined.
    delete adapter;

    RunRecorder fresh;
    // Finish() is not called on this adapter, so it still has its callback and the same two slot
    // calls now arrive.
    QRecoverCallbackAdapter live(&fresh);
    ASSERT_TRUE(QMetaObject::invokeMethod(&live, "OnSize", Qt::DirectConnection,
                                          QGenericArgument("SizeData*", &sizeArg)));
    ASSERT_TRUE(QMetaObject::invokeMethod(&live, "OnReceive", Qt::DirectConnection,
                                          QGenericArgument("ReceiveData*", &oneArg)));
    const std::vector<std::string> expected = {"begin", "size", "receive"};
    EXPECT_EQ(fresh.events, expected);
    ASSERT_EQ(fresh.reports.size(), 1u);
    EXPECT_EQ(fresh.reports[0].chunk, &chunks[0]);
}

TEST(EngineBase, AdapterPostsOneQueuedCallPerBatch)
{
    app();
    RunRecorder rec;
    QRecoverCallbackAdapter adapter(&rec);
    constexpr quint64 kReports = 100000;
    std::thread worker([&] {
        for (quint64 i = 0; i < kReports; ++i)
            adapter.DoReceive(RT_CALL, nullptr, i, kReports);
    });
    // Without Finish() there is no end event to wait for, so the loop runs queued calls until
    // every report is placed. The last, partly filled batch has to arrive without an end to push
    // it out.
    while (adapter.PlacedReports() < kReports)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    worker.join();
    EXPECT_EQ(rec.reports.size(), kReports);
    // The division gives the number of full batches and the 1 allows for a partly filled last one.
    // A queued call per report would give 100000.
    EXPECT_LE(adapter.HandOverCalls(), kReports / BatchHandOver<int>::kBatchItems + 1);
    EXPECT_GE(adapter.HandOverCalls(), 1u);
}

TEST(EngineBase, RunReportsBeginRecordsEndInOrder)
{
    Backup b;
    TestEngine e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, b.gen.contentPath(kCallHistory), rec));
    ASSERT_EQ(rec.events.front(), "begin");
    ASSERT_EQ(rec.events.back(), "end");
    EXPECT_EQ(rec.reports.size(), 6u);
    for (size_t i = 0; i < rec.reports.size(); ++i) {
        // Positions count from 0 while the total is the full count, so the last of the six records
        // reports 5 of 6.
        EXPECT_EQ(rec.reports[i].process, i);
        EXPECT_EQ(rec.reports[i].total, 6u);
        EXPECT_EQ(rec.reports[i].chunk, e.GetItem(i));
        EXPECT_EQ(rec.reports[i].chunk->owner, &e);
        EXPECT_FALSE(rec.reports[i].chunk->checked);
    }
    EXPECT_EQ(e.GetItemCount(), 6u);
    EXPECT_EQ(e.GetItem(6), nullptr);
    EXPECT_TRUE(e.IsParsed());
    EXPECT_EQ(e.secondQueryRows, 6);
    // Linux keeps 15 bytes of a thread name; a longer one is cut, not refused.
    EXPECT_EQ(e.threadName, "AVeryLongEngine");
}

TEST(EngineBase, FailedCountQueryDeliversOnlyTheFirstRecord)
{
    Backup b;
    TestEngine e;
    e.countSql = "select count(ROWID) from nosuchtable";
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, b.gen.contentPath(kCallHistory), rec));
    // The failed count leaves the total at 0. The first record reports 0 of 0 and passes, while
    // the second would be 1 of 0 and is dropped as beyond the total. The engine still stores all
    // six.
    EXPECT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(e.GetItemCount(), 6u);
}

TEST(EngineBase, StopHoldsForTheRestOfTheRun)
{
    Backup b;
    TestEngine e;
    RunRecorder rec;
    rec.stopEngine = &e;
    rec.stopAfter = 2;
    ASSERT_TRUE(runEngine(e, b.gen.contentPath(kCallHistory), rec));
    EXPECT_EQ(rec.reports.size(), 2u);
    // The third row finds the stop before a record is made, so the records stored equal the
    // reports delivered.
    EXPECT_EQ(e.GetItemCount(), 2u);
    EXPECT_EQ(e.secondQueryRows, 0);  // the later query ends at its first row
    EXPECT_FALSE(e.IsParsed());
    EXPECT_EQ(rec.events.back(), "end");

    // A new run starts afresh.
    RunRecorder again;
    ASSERT_TRUE(runEngine(e, b.gen.contentPath(kCallHistory), again));
    // Six and not eight: the run cleared the two records left by the stopped one, and the earlier
    // stop no longer holds.
    EXPECT_EQ(again.reports.size(), 6u);
    EXPECT_TRUE(e.IsParsed());
}

TEST(EngineBase, DestroyingARunningEngineStopsAndDeliversTheEnd)
{
    Backup b;
    RunRecorder rec;
    {
        TestEngine e;
        app();
        rec.stopEngine = &e;
        rec.holdUntilStopped = true;
        // Parse is called directly because runEngine waits for the end, and this test needs the
        // engine to leave its scope during the run. The recorder is declared outside that scope so
        // that it can still receive the end.
        e.Parse(b.gen.contentPath(kCallHistory).c_str(), &rec);
        // The worker now waits at its first report; the destructor stops it.
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(rec.ended);
    EXPECT_EQ(rec.events.back(), "end");
    EXPECT_LT(rec.reports.size(), 6u);
}

TEST(EngineBase, MissingDatabaseStillBeginsAndEnds)
{
    kx::test::TempDir dir;
    TestEngine e;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(e, dir.file("missing.db"), rec));
    const std::vector<std::string> expected = {"begin", "end"};
    EXPECT_EQ(rec.events, expected);
    // Sqlite's default open mode would create the missing file, so its absence shows that the
    // engine opens without that permission.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("missing.db"))));
}

TEST(EngineBase, BackupDatabasesAreOpenedReadOnly)
{
    kx::test::TempDir dir;
    // A folder name with URI specials must still name the file, not a parameter.
    BackupGenerator gen(dir.path() + "/odd ?name#50%");
    ASSERT_TRUE(gen.makeAll());
    const std::string before = folderDigest(gen.folder());
    // In an sqlite URI '?' starts the parameters, '#' starts a fragment and '%' starts an escape,
    // so each of them would cut or change this path if passed on as it stands.
    const std::string path = gen.contentPath(kCallHistory);
    sqlite3* db = IRecoverBase::OpenBackupDatabase(path);
    ASSERT_NE(db, nullptr);
    TestEngine e;
    EXPECT_EQ(e.CalcCount(db, "select count(ROWID) from call", nullptr), 6u);
    EXPECT_NE(sqlite3_exec(db, "insert into call (address) values ('x')", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // The digest also covers the folder after the refused insert, so neither changed data nor a
    // leftover journal file would go unnoticed.
    EXPECT_EQ(folderDigest(gen.folder()), before);
    EXPECT_EQ(IRecoverBase::OpenBackupDatabase(gen.folder() + "/nothere"), nullptr);
    EXPECT_EQ(folderDigest(gen.folder()), before);
}
