// The usage log: prepare retries, records sent in order with the fixed
// arguments, and the usage-log library writing only to the local file named
// by its setting.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

#include "user_log.h"

namespace {

// base has to stay the first member, because fakePrepare turns the interface pointer it is given
// back into the whole FakeExport.
struct FakeExport {
    IUserLogExport base;
    int prepareCalls = 0;
    int readyAfter = 0;  // prepare call after which the outputs become non-zero; 0 never
};

int fakePrepare(IUserLogExport* self, int* first, int* second)
{
    auto* fake = reinterpret_cast<FakeExport*>(self);
    ++fake->prepareCalls;
    // With readyAfter at 0 the first test fails and both outputs stay as the caller left them,
    // however often prepare is called.
    if (fake->readyAfter && fake->prepareCalls >= fake->readyAfter) {
        *first = 1;
        *second = 0;
    }
    // The return value is 0 whether or not the outputs were set, so a caller can tell readiness
    // from the outputs alone.
    return 0;
}

int fakeSend(IUserLogExport*, int, int, const char*, int, int, int, const char*, const char*)
{
    return 0;
}

const IUserLogExportOps kFakeOps = {fakePrepare, fakeSend};

// A file that cannot be opened gives an empty list, so a caller can poll before the log exists.
// Skipping empty parts drops the piece after the final newline.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class KestrixKitUserLogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void prepareRetries();
    void libraryDropsWithoutSetting();
    void recordsAreSentInOrder();

private:
    QTemporaryDir m_dir;
    QString m_log;
};

void KestrixKitUserLogTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_log = m_dir.filePath("usage.log");
    qputenv("KESTRIX_USAGE_LOG", m_log.toUtf8());
}

void KestrixKitUserLogTest::prepareRetries()
{
    // A case ready at call 2 stops after 2 calls; the one that is never ready gives up after 3.
    const struct {
        int readyAfter;
        int calls;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 3}};
    for (const auto& c : cases) {
        FakeExport fake;
        fake.base.ops = &kFakeOps;
        fake.readyAfter = c.readyAfter;
        QCOMPARE(CSingleUserLog::prepareExport(&fake.base), c.calls);
        QCOMPARE(fake.prepareCalls, c.calls);
    }
    QCOMPARE(CSingleUserLog::prepareExport(nullptr), 0);
}

void KestrixKitUserLogTest::libraryDropsWithoutSetting()
{
    // The setting is put back at the end, since recordsAreSentInOrder runs later and reads m_log.
    const QByteArray saved = qgetenv("KESTRIX_USAGE_LOG");
    qunsetenv("KESTRIX_USAGE_LOG");
    IUserLogExport* dropping = CreateExportObj();
    QVERIFY(dropping);
    int a = 0, b = 0;
    dropping->ops->prepare(dropping, &a, &b);
    // Without a setting prepare still reports ready, so the records are accepted and dropped.
    QVERIFY(a != 0 || b != 0);
    QCOMPARE(dropping->ops->send(dropping, 1, 2, "x", 22, 1033, 101, "6.1.0.0", ""), 0);
    DestroyExportObj(dropping);
    // Only a local absolute path is ever written to.
    qputenv("KESTRIX_USAGE_LOG", "relative.log");
    IUserLogExport* relative = CreateExportObj();
    QCOMPARE(relative->ops->send(relative, 1, 2, "x", 22, 1033, 101, "6.1.0.0", ""), 0);
    DestroyExportObj(relative);
    QVERIFY(!QFile::exists("relative.log"));
    DestroyExportObj(nullptr);
    qputenv("KESTRIX_USAGE_LOG", saved);
    // This holds because Qt Test runs slots in declaration order and no record has been logged
    // yet.
    QVERIFY(!QFile::exists(m_log));
}

void KestrixKitUserLogTest::recordsAreSentInOrder()
{
    CSingleUserLog* log = CSingleUserLog::getInstance();
    QCOMPARE(CSingleUserLog::getInstance(), log);
    QCOMPARE(log->AddUserLog(LOG_APP_START, 0, nullptr, false), 0);
    // The value returned here is ignored; the reading that counts is taken after the burst.
    CSingleUserLog::takeLongestRun();
    for (int i = 1; i <= 5; ++i)
        log->AddUserLog(20000 + i, i, "burst\ttext", true);
    // Six lines are the start record and five burst records. They are polled for because they may
    // reach the file after AddUserLog has returned.
    QTRY_COMPARE_WITH_TIMEOUT(readLines(m_log).size(), 6, 60000);
    const QStringList lines = readLines(m_log);
    // The null text becomes an empty third field. In the burst lines the tab inside the text
    // becomes a space, which keeps every line at eight tab-separated fields.
    QCOMPARE(lines.at(0), QStringLiteral("10201\t0\t\t22\t1033\t101\t6.1.0.0\t"));
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(lines.at(i), QStringLiteral("%1\t%2\tburst text\t22\t1033\t101\t6.1.0.0\t").arg(20000 + i).arg(i));
    // A burst goes out without a pause between its records.
    QVERIFY2(CSingleUserLog::takeLongestRun() >= 5, "the sender paused inside a burst");
}

QTEST_GUILESS_MAIN(KestrixKitUserLogTest)
#include "userlog_test.moc"
