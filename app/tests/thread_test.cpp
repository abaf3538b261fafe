// The worker base (start, pause, resume, stop in every order) and the
// hand-over of found records from a real worker thread to the GUI thread in
// batches: counted queued calls, a held adapter, the cap, a stop's drain.
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "scan_adapter.h"
#include "util_thread.h"

namespace {

// Counts rounds until a stop is requested; pauses at each round.
class CountingWorker : public QUtilThread {
public:
    ~CountingWorker() override { Stop(); }

    std::atomic<int> rounds{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> sawStopInner{false};

protected:
    void OnExecute() override
    {
        ended = false;
        while (!IsStopRequested()) {
            WaitIfPaused();
            ++rounds;
            QThread::usleep(200);
        }
        sawStopInner = IsStopRequested();  // stays seen for every later test
        ended = true;
    }
};

class Recorder : public IScanCallBack {
public:
    int batches = 0;
    std::vector<QString> names;
    std::vector<void*> ntfs;
    std::vector<void*> fat;
    std::vector<bool> onGuiThread;
    std::atomic<int>* workerProgress = nullptr;
    std::vector<int> progressSeen;

    void OnRefresh(QString type) override
    {
        names.push_back(type);
        note();
    }
    void OnRefreshNtfs(NTFS_DEL_FILEINFO_t* record) override
    {
        ntfs.push_back(record);
        note();
    }
    void OnRefreshFat(tagStFatInfo* record) override
    {
        fat.push_back(record);
        note();
    }
    void OnRefreshBatchPlaced() override { ++batches; }

private:
    void note()
    {
        onGuiThread.push_back(QThread::currentThread() == qApp->thread());
        if (workerProgress)
            progressSeen.push_back(workerProgress->load());
    }
};

// A worker that reports records through the adapter the way a scan does.
class ReportingWorker : public QUtilThread {
public:
    explicit ReportingWorker(QScanAdapter* adapter) : m_adapter(adapter) {}
    ~ReportingWorker() override { Stop(); }

    std::atomic<int> progress{0};
    int count = 50;
    bool ntfsOnly = false;

protected:
    void OnExecute() override
    {
        if (ntfsOnly) {
            for (int i = 0; i < count && !IsStopRequested(); ++i) {
                m_adapter->DoRefreshTreeNtfs(reinterpret_cast<NTFS_DEL_FILEINFO_t*>(quintptr(0x1000 + i)));
                progress = i + 1;
            }
            m_adapter->Flush();
            return;
        }
        for (int i = 0; i < count && !IsStopRequested(); ++i) {
            // Every record travels by pointer; distinct fake addresses tell the order.
            auto* fake = reinterpret_cast<NTFS_DEL_FILEINFO_t*>(quintptr(0x1000 + i));
            auto* fakeFat = reinterpret_cast<tagStFatInfo*>(quintptr(0x2000 + i));
            m_adapter->DoRefreshTree(QString::number(i));
            progress = 3 * i + 1;
            m_adapter->DoRefreshTreeNtfs(fake);
            progress = 3 * i + 2;
            m_adapter->DoRefreshTreeFat(fakeFat);
            progress = 3 * i + 3;
        }
    }

private:
    QScanAdapter* m_adapter;
};

}  // namespace

class KestrixKitThreadTest : public QObject {
    Q_OBJECT
private slots:
    void stopNeverStarted();
    void startRunsAndStopEnds();
    void pauseHoldsAndResumeReleases();
    void stopWhilePaused();
    void restartStopsThePreviousWorker();
    void workerEndingByItself();
    void adapterDeliversInOrder();
    void adapterWithoutCallback();
    void adapterSignalsCarryEveryRecord();
    void adapterSlotsPlaceOneRecord();
    void stopDeliversPendingHandOver();
    void batchesAreHandedOver();
    void heldAdapterPlacesNothing();
    void workerWaitsAtTheCap();
};

void KestrixKitThreadTest::stopNeverStarted()
{
    CountingWorker w;
    QVERIFY(w.IsStopRequested());
    QVERIFY(w.Stop());
    QVERIFY(w.Stop());
    QVERIFY(w.IsStopRequested());
    w.Resume();  // without a pause: nothing changes
    QCOMPARE(w.rounds.load(), 0);
}

void KestrixKitThreadTest::startRunsAndStopEnds()
{
    CountingWorker w;
    w.Start();
    QVERIFY(!w.IsStopRequested());
    QTRY_VERIFY(w.rounds.load() > 5);
    QVERIFY(w.Stop());
    QVERIFY(w.ended.load());
    QVERIFY(w.sawStopInner.load());
    QVERIFY(w.IsStopRequested());
    QVERIFY(w.Stop());  // twice: returns at once
}

void KestrixKitThreadTest::pauseHoldsAndResumeReleases()
{
    CountingWorker w;
    w.Start();
    QTRY_VERIFY(w.rounds.load() > 0);
    w.Pause();
    QTest::qWait(50);
    const int held = w.rounds.load();
    QTest::qWait(100);
    QVERIFY(w.rounds.load() <= held + 1);  // at most the round already past its pause point
    w.Resume();
    QTRY_VERIFY(w.rounds.load() > held + 5);
    QVERIFY(w.Stop());
}

void KestrixKitThreadTest::stopWhilePaused()
{
    CountingWorker w;
    w.Start();
    QTRY_VERIFY(w.rounds.load() > 0);
    w.Pause();
    QTest::qWait(30);
    QVERIFY(w.Stop());
    QVERIFY(w.ended.load());
}

void KestrixKitThreadTest::restartStopsThePreviousWorker()
{
    CountingWorker w;
    w.Start();
    QTRY_VERIFY(w.rounds.load() > 0);
    w.Start();  // stops and waits for the first worker, then runs a new one
    QVERIFY(!w.IsStopRequested());
    const int before = w.rounds.load();
    QTRY_VERIFY(w.rounds.load() > before + 3);
    QVERIFY(w.Stop());
}

void KestrixKitThreadTest::workerEndingByItself()
{
    class Short : public QUtilThread {
    public:
        ~Short() override { Stop(); }
        std::atomic<bool> done{false};

    protected:
        void OnExecute() override { done = true; }
    } w;
    w.Start();
    QTRY_VERIFY(w.done.load());
    QTest::qWait(20);
    QVERIFY(!w.IsStopRequested());  // the token is still held until a stop
    QVERIFY(w.Stop());
}

void KestrixKitThreadTest::adapterDeliversInOrder()
{
    Recorder recorder;
    QScanAdapter adapter(&recorder, nullptr);
    ReportingWorker worker(&adapter);
    recorder.workerProgress = &worker.progress;
    worker.Start();
    QTRY_COMPARE_WITH_TIMEOUT(int(recorder.fat.size()), worker.count, 20000);
    QVERIFY(worker.Stop());
    QCOMPARE(int(recorder.names.size()), worker.count);
    QCOMPARE(int(recorder.ntfs.size()), worker.count);
    for (int i = 0; i < worker.count; ++i) {
        QCOMPARE(recorder.names[i], QString::number(i));
        QCOMPARE(recorder.ntfs[i], reinterpret_cast<void*>(quintptr(0x1000 + i)));
        QCOMPARE(recorder.fat[i], reinterpret_cast<void*>(quintptr(0x2000 + i)));
    }
    // The worker did not wait for each record: the records came in passes.
    QVERIFY(recorder.batches < 3 * worker.count);
    for (size_t k = 1; k < recorder.progressSeen.size(); ++k)
        QVERIFY(recorder.progressSeen[k] >= recorder.progressSeen[k - 1]);
    for (bool gui : recorder.onGuiThread)
        QVERIFY(gui);
}

void KestrixKitThreadTest::adapterWithoutCallback()
{
    QScanAdapter adapter(nullptr, nullptr);
    ReportingWorker worker(&adapter);
    worker.count = 5;
    worker.Start();
    QTRY_COMPARE(worker.progress.load(), 15);
    QVERIFY(worker.Stop());
}

// Each placed record is emitted on the GUI thread through its signal, in the
// order found, in the batches of the hand-over: a listener sees what the
// window gets.
void KestrixKitThreadTest::adapterSignalsCarryEveryRecord()
{
    Recorder recorder;
    QScanAdapter adapter(&recorder, nullptr);
    std::vector<QString> names;
    std::vector<void*> ntfs;
    std::vector<void*> fat;
    bool allOnGui = true;
    auto onGui = [&allOnGui] { allOnGui = allOnGui && QThread::currentThread() == qApp->thread(); };
    connect(&adapter, &QScanAdapter::RefreshTree, [&](QString strType) {
        names.push_back(strType);
        onGui();
    });
    connect(&adapter, &QScanAdapter::RefreshTreeNtfs, [&](NTFS_DEL_FILEINFO* info) {
        ntfs.push_back(info);
        onGui();
    });
    connect(&adapter, &QScanAdapter::RefreshTreeFat, [&](stFatInFo* info) {
        fat.push_back(info);
        onGui();
    });
    ReportingWorker worker(&adapter);
    worker.count = 3 * int(QScanAdapter::kBatchRecords) / 2;  // more than one batch
    worker.Start();
    QTRY_COMPARE_WITH_TIMEOUT(int(fat.size()), worker.count, 60000);
    QVERIFY(worker.Stop());
    QCOMPARE(int(names.size()), worker.count);
    QCOMPARE(int(ntfs.size()), worker.count);
    for (int i = 0; i < worker.count; ++i) {
        QCOMPARE(names[i], QString::number(i));
        QCOMPARE(ntfs[i], reinterpret_cast<void*>(quintptr(0x1000 + i)));
        QCOMPARE(fat[i], reinterpret_cast<void*>(quintptr(0x2000 + i)));
    }
    QVERIFY(allOnGui);
    // The window got the same records through the slots the signals reach.
    QCOMPARE(recorder.names, names);
    QCOMPARE(recorder.ntfs, ntfs);
    QCOMPARE(recorder.fat, fat);
    QCOMPARE(adapter.PlacedRecords(), quint64(3 * worker.count));
    QVERIFY(adapter.HandOverCalls() < quint64(worker.count));
}

// The slots hand one record to the window, and nothing once there is none.
void KestrixKitThreadTest::adapterSlotsPlaceOneRecord()
{
    Recorder recorder;
    QScanAdapter adapter(&recorder, nullptr);
    auto* ntfs = reinterpret_cast<NTFS_DEL_FILEINFO*>(quintptr(0x3000));
    auto* fat = reinterpret_cast<stFatInFo*>(quintptr(0x4000));
    adapter.OnRefreshTree(QStringLiteral("jpg"));
    adapter.OnRefreshTreeNtfs(ntfs);
    adapter.OnRefreshTreeFat(fat);
    QCOMPARE(recorder.names, std::vector<QString>{QStringLiteral("jpg")});
    QCOMPARE(recorder.ntfs, std::vector<void*>{ntfs});
    QCOMPARE(recorder.fat, std::vector<void*>{fat});
    QScanAdapter alone(nullptr, nullptr);
    alone.OnRefreshTree(QStringLiteral("jpg"));
    alone.OnRefreshTreeNtfs(ntfs);
    alone.OnRefreshTreeFat(fat);
}

void KestrixKitThreadTest::stopDeliversPendingHandOver()
{
    // Stop keeps processing GUI events, so a worker waiting at the cap goes on
    // and reaches its stop test; the drain then places every collected record.
    Recorder recorder;
    QScanAdapter adapter(&recorder, nullptr);
    ReportingWorker worker(&adapter);
    worker.count = 1000000;
    worker.Start();
    QTRY_VERIFY(recorder.names.size() > 3);
    QVERIFY(worker.Stop());
    QVERIFY(worker.IsStopRequested());
    adapter.Drain();
    const size_t seen = recorder.names.size();
    QCOMPARE(quint64(seen + recorder.ntfs.size() + recorder.fat.size()), adapter.PlacedRecords());
    QCOMPARE(adapter.PlacedRecords(), adapter.CollectedRecords());
    QTest::qWait(450);  // two ticks: nothing more arrives
    QCOMPARE(recorder.names.size(), seen);
}

void KestrixKitThreadTest::batchesAreHandedOver()
{
    constexpr int kRecords = 100000;
    Recorder recorder;
    QScanAdapter adapter(&recorder, nullptr);
    ReportingWorker worker(&adapter);
    worker.count = kRecords;
    worker.ntfsOnly = true;
    worker.Start();
    QTRY_COMPARE_WITH_TIMEOUT(int(recorder.ntfs.size()), kRecords, 120000);
    QVERIFY(worker.Stop());
    for (int i = 0; i < kRecords; ++i)
        QCOMPARE(recorder.ntfs[i], reinterpret_cast<void*>(quintptr(0x1000 + i)));
    // One queued call per full batch (and one for the rest at the end), not one a record.
    const quint64 batchCalls = kRecords / QScanAdapter::kBatchRecords + 1;
    QVERIFY2(adapter.HandOverCalls() <= batchCalls, qPrintable(QString::number(adapter.HandOverCalls())));
    QVERIFY(adapter.HandOverCalls() >= 1);
    // Counts are updated once a batch: far fewer passes than records.
    QVERIFY2(recorder.batches <= kRecords / 1000, qPrintable(QString::number(recorder.batches)));
    QVERIFY(recorder.batches >= kRecords / int(QScanAdapter::kBatchRecords));
    for (bool gui : recorder.onGuiThread)
        QVERIFY(gui);
}

void KestrixKitThreadTest::heldAdapterPlacesNothing()
{
    Recorder recorder;
    QScanAdapter adapter(&recorder, nullptr);
    adapter.HoldScan(true);
    ReportingWorker worker(&adapter);
    worker.count = 10;
    worker.ntfsOnly = true;
    worker.Start();
    QTRY_COMPARE(worker.progress.load(), 10);
    QTest::qWait(3 * QScanAdapter::kTickMs);  // ticks pass: a held adapter places nothing
    QCOMPARE(adapter.PlacedRecords(), quint64(0));
    QVERIFY(recorder.ntfs.empty());
    adapter.HoldScan(false);
    QTRY_COMPARE(int(recorder.ntfs.size()), 10);
    QVERIFY(worker.Stop());
}

void KestrixKitThreadTest::workerWaitsAtTheCap()
{
    // A worker far ahead of the GUI waits at the cap instead of growing the queue.
    Recorder recorder;
    QScanAdapter adapter(&recorder, nullptr);
    ReportingWorker worker(&adapter);
    worker.count = 100000;
    worker.ntfsOnly = true;
    worker.Start();
    const int cap = int(BatchHandOver<int>::kCapItems);
    for (long i = 0; i < 100000000L && worker.progress.load() < cap; ++i)
        QThread::yieldCurrentThread();
    QCOMPARE(worker.progress.load(), cap);
    for (int i = 0; i < 100000; ++i)
        QThread::yieldCurrentThread();
    QCOMPARE(worker.progress.load(), cap);
    QVERIFY(recorder.ntfs.empty());
    QTRY_COMPARE_WITH_TIMEOUT(int(recorder.ntfs.size()), worker.count, 120000);
    QVERIFY(worker.Stop());
}

QTEST_MAIN(KestrixKitThreadTest)
#include "thread_test.moc"
