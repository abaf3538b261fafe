// Implementation notes: the probe connects for at most 500 ms; a name left
// behind by an instance that did not end cleanly is removed and listened on
// once more. A knocking connection is read for at most 1000 ms and then
// dropped; the window comes to the front either way. When no server can be
// made, the program says so: it never runs as a silent second instance.
#include "single_application.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

constexpr int kProbeTimeoutMs = 500;
constexpr int kKnockReadTimeoutMs = 1000;
// Longest path a Unix socket address holds (its field keeps a closing NUL).
constexpr int kMaxSocketPath = static_cast<int>(sizeof(sockaddr_un::sun_path)) - 1;

bool fits(const QString& path)
{
    return QFile::encodeName(path).size() <= kMaxSocketPath;
}

// A folder only this user can enter: ours, a real folder (not a link), no
// access for group or others.
bool privateFolder(const QString& dir)
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(dir);
    if (lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

QString SingleApplication::serverNameFor(const QString& name, const QString& tempDir, const QString& runtimeDir)
{
    if (fits(QDir(tempDir).filePath(name)))
        return name;
    if (!runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir)) {
        const QString inRuntime = QDir(runtimeDir).filePath(name);
        if (fits(inRuntime) && privateFolder(runtimeDir))
            return inRuntime;
    }
    const QString own = QStringLiteral("/tmp/kestrix-%1").arg(geteuid());
    mkdir(QFile::encodeName(own).constData(), 0700);
    if (!privateFolder(own))
        return {};
    return QDir(own).filePath(name);
}

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    m_serverName = serverNameFor(name, QDir::tempPath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (m_serverName.isEmpty()) {
        std::fprintf(stderr, "%s cannot make sure it runs only once: no private folder for its socket.\n",
                     name.toLocal8Bit().constData());
        return;
    }
    _initLocalConnection();
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isRunning() const
{
    return m_running;
}

void SingleApplication::_initLocalConnection()
{
    m_running = false;
    auto probe = std::make_unique<QLocalSocket>();
    probe->connectToServer(m_serverName, QIODevice::ReadWrite);
    if (probe->waitForConnected(kProbeTimeoutMs)) {
        std::fprintf(stderr, "%s already running.\n", QFileInfo(m_serverName).fileName().toLocal8Bit().constData());
        m_running = true;
        return;
    }
    _newLocalServer();
}

void SingleApplication::_newLocalServer()
{
    m_localServer = new QLocalServer(this);
    connect(m_localServer, SIGNAL(newConnection()), this, SLOT(_newLocalConnection()));
    if (!m_localServer->listen(m_serverName) &&
        m_localServer->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(m_serverName);
        m_localServer->listen(m_serverName);
    }
    if (m_localServer->isListening())
        return;
    // Another start may have taken the name meanwhile: then this one is the second.
    QLocalSocket probe;
    probe.connectToServer(m_serverName, QIODevice::ReadWrite);
    if (probe.waitForConnected(kProbeTimeoutMs)) {
        std::fprintf(stderr, "%s already running.\n", QFileInfo(m_serverName).fileName().toLocal8Bit().constData());
        m_running = true;
        return;
    }
    std::fprintf(stderr, "%s cannot make sure it runs only once: %s\n",
                 QFileInfo(m_serverName).fileName().toLocal8Bit().constData(),
                 m_localServer->errorString().toLocal8Bit().constData());
}

void SingleApplication::_newLocalConnection()
{
    QLocalSocket* socket = m_localServer ? m_localServer->nextPendingConnection() : nullptr;
    if (!socket)
        return;
    socket->waitForReadyRead(kKnockReadTimeoutMs);
    delete socket;
    _activateWindow();
}

void SingleApplication::_activateWindow()
{
    if (!w)
        return;
    w->show();
    w->raise();
    w->activateWindow();
}
