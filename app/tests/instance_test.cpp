// Single instance: a second start prints "<name> already running." and ends
// with 0; a name left behind by a killed instance is taken over; a knock on
// the running instance brings its window to the front.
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

}  // namespace

class KestrixShellInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void secondStartEndsAtOnce();
    void staleNameIsTakenOver();
    void knockRaisesWindow();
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
    QTest::qWait(3000);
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
    SingleApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    KestrixShellInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "instance_test.moc"
