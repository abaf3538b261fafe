// Single instance: a second start prints "<name> already running." and ends
// with 0; a name left behind by a killed instance is taken over; a knock on
// the running instance brings its window to the front; a temporary folder too
// deep for a socket address still guards. The test runs in a short private
// folder under /tmp, whatever folder the checkout lies in.
#include <unistd.h>

#include <cstdlib>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "single_application.h"

namespace {

QProcessEnvironment programEnvironment(const QString& runtimeDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KESTRIX_DISKS", "");
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    env.remove("KESTRIX_USAGE_LOG");
    return env;
}

QString serverPath()
{
    return QDir(QDir::tempPath()).filePath("Kestrix");
}

bool answers(const QString& name)
{
    QLocalSocket probe;
    probe.connectToServer(name);
    return probe.waitForConnected(500);
}

}  // namespace

class KestrixShellInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartEndsAtOnce();
    void staleNameIsTakenOver();
    void knockRaisesWindow();
    void serverNameFitsASocketAddress();
    void deepTemporaryFolderStillGuards();
    void cleanupTestCase();

private:
    void startFirst(QProcess& p);
    void expectRefused();

    QTemporaryDir m_runtime;
    QProcess m_first;
    QProcess m_third;
};

void KestrixShellInstanceTest::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::remove(serverPath());
}

void KestrixShellInstanceTest::startFirst(QProcess& p)
{
    p.setProcessEnvironment(programEnvironment(m_runtime.path()));
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(KX_PROGRAM_PATH), QStringList());
    QVERIFY(p.waitForStarted(10000));
}

void KestrixShellInstanceTest::expectRefused()
{
    QProcess second;
    second.setProcessEnvironment(programEnvironment(m_runtime.path()));
    second.start(QStringLiteral(KX_PROGRAM_PATH), QStringList());
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(second.readAllStandardError());
    QCOMPARE(err, QStringLiteral("Kestrix already running.\n"));
}

void KestrixShellInstanceTest::secondStartEndsAtOnce()
{
    startFirst(m_first);
    // The first instance is up once its server answers.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(serverPath()), 30000);
    expectRefused();
    QCOMPARE(m_first.state(), QProcess::Running);
}

void KestrixShellInstanceTest::staleNameIsTakenOver()
{
    m_first.kill();  // no clean end: the server's name stays behind
    QVERIFY(m_first.waitForFinished(10000));
    QVERIFY(QFile::exists(serverPath()));
    startFirst(m_third);
    QTRY_VERIFY_WITH_TIMEOUT(answers(serverPath()), 30000);
    QCOMPARE(m_third.state(), QProcess::Running);  // it took the name over
    expectRefused();
}

void KestrixShellInstanceTest::knockRaisesWindow()
{
    auto* app = qobject_cast<SingleApplication*>(qApp);
    QVERIFY(app);
    QVERIFY(!app->isRunning());
    QVERIFY(app->localServer() && app->localServer()->isListening());
    QWidget window;
    app->w = &window;
    QVERIFY(!window.isVisible());
    QLocalSocket knock;
    knock.connectToServer(app->serverName());
    QVERIFY(knock.waitForConnected(2000));
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 5000);
    app->w = nullptr;
}

void KestrixShellInstanceTest::serverNameFitsASocketAddress()
{
    const QString shortDir = QDir::tempPath();
    const QString deep = shortDir + "/" + QString(120, 'd');
    QCOMPARE(SingleApplication::serverNameFor("Kestrix", shortDir, {}), QStringLiteral("Kestrix"));
    // Too deep: the private runtime folder when it is short ...
    QCOMPARE(SingleApplication::serverNameFor("Kestrix", deep, m_runtime.path()),
             QDir(m_runtime.path()).filePath("Kestrix"));
    // ... but never a runtime folder others can enter, nor one too deep itself.
    QTemporaryDir open;
    QFile::setPermissions(open.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                           QFile::ExeOther | QFile::WriteOther);
    const QString own = QStringLiteral("/tmp/kestrix-%1/Kestrix").arg(geteuid());
    QCOMPARE(SingleApplication::serverNameFor("Kestrix", deep, open.path()), own);
    QCOMPARE(SingleApplication::serverNameFor("Kestrix", deep, deep), own);
    QCOMPARE(SingleApplication::serverNameFor("Kestrix", deep, {}), own);
    QFileInfo ownDir(QFileInfo(own).path());
    QVERIFY(ownDir.isDir() && !ownDir.isSymLink());
    QCOMPARE(ownDir.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
             QFile::Permissions());
}

void KestrixShellInstanceTest::deepTemporaryFolderStillGuards()
{
    // A temporary folder whose socket path passes the 107 bytes an address holds.
    QString deep = QDir::tempPath();
    for (int i = 0; i < 4; ++i)
        deep += "/" + QString(30, QChar('a' + i));
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(QFile::encodeName(deep + "/Kestrix").size() > 107);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = programEnvironment(runtime.path());
    env.insert("TMPDIR", deep);
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(KX_PROGRAM_PATH), QStringList());
    QVERIFY(first.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(answers(QDir(runtime.path()).filePath("Kestrix")), 30000);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(KX_PROGRAM_PATH), QStringList());
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(second.readAllStandardError()), QStringLiteral("Kestrix already running.\n"));
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    if (!first.waitForFinished(10000))
        first.kill();
    first.waitForFinished(5000);
}

void KestrixShellInstanceTest::cleanupTestCase()
{
    if (m_third.state() != QProcess::NotRunning) {
        m_third.terminate();
        if (!m_third.waitForFinished(10000))
            m_third.kill();
        m_third.waitForFinished(5000);
    }
    QFile::remove(serverPath());
}

int main(int argc, char** argv)
{
    // Socket paths must stay short wherever the build tree lies: the test and
    // the programs it starts get a private folder of their own under /tmp.
    char shortDir[] = "/tmp/kxi-XXXXXX";
    if (!mkdtemp(shortDir))
        return 1;
    setenv("TMPDIR", shortDir, 1);
    int rc = 0;
    {
        SingleApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        KestrixShellInstanceTest test;
        rc = QTest::qExec(&test, argc, argv);
    }
    QDir(QString::fromLocal8Bit(shortDir)).removeRecursively();
    return rc;
}

#include "instance_test.moc"
