// Implementation notes: the probe connects for at most 500 ms; a name left
// behind by an instance that did not end cleanly is removed and listened on
// once more. A knocking connection is read for at most 1000 ms and then
// dropped; the window comes to the front either way.
#include "single_application.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

constexpr int kProbeTimeoutMs = 500;
constexpr int kKnockReadTimeoutMs = 1000;

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    m_serverName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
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
        std::fprintf(stderr, "%s already running.\n", m_serverName.toLocal8Bit().constData());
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
