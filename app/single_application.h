#pragma once
// The application object, which is also the single-instance guard: a second
// start finds the first through a local socket server named after the
// executable, says so on standard error and ends; the first raises its window.
// The socket lives in the temporary folder; when that path is too long for a
// Unix socket address it lives in a short private per-user folder instead.
#include <QApplication>
#include <QString>

class QLocalServer;

class SingleApplication : public QApplication {
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv);
    ~SingleApplication() override;

    bool isRunning() const;
    QLocalServer* localServer() const { return m_localServer; }
    QString serverName() const { return m_serverName; }

    // The server name for `name`: the bare name (a socket in tempDir) when that
    // path fits a socket address, else the path in runtimeDir when it fits and
    // is a private folder of ours, else in /tmp/kestrix-<uid> (made private).
    // Empty when none of them can be used.
    static QString serverNameFor(const QString& name, const QString& tempDir, const QString& runtimeDir);

    QWidget* w = nullptr;  // the main window, set by the entry function

private slots:
    void _newLocalConnection();

private:
    void _initLocalConnection();
    void _newLocalServer();
    void _activateWindow();

    bool m_running = false;
    QLocalServer* m_localServer = nullptr;
    QString m_serverName;
};
