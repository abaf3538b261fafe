#pragma once
// The application object, which is also the single-instance guard: a second
// start finds the first through a local socket server named after the
// executable, says so on standard error and ends; the first raises its window.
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
