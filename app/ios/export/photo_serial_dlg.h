#pragma once
// The progress dialog of a media export: starts the export 300 ms after
// InitRecover, shows the copy's progress, and at the end closes, tells what
// could not be copied and opens the destination folder.
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

#include "image_widgets.h"
#include "photo_serial.h"

class IRecoverBase;
class QProgressBar;

namespace Ui {
class QPhotoSerialDlg;
}

class QPhotoSerialDlg : public QImageDialog, public IPhotoSerialCallback {
    Q_OBJECT
public:
    explicit QPhotoSerialDlg(QWidget* parent = nullptr);
    // A copy still running for this dialog is stopped and waited for first.
    ~QPhotoSerialDlg() override;

    void InitRecover(IRecoverBase* recover, const char* path);
    void Start();

    void OnBegin() override;
    void OnEnd() override;
    void OnProgress(quint64 process, quint64 total) override;
    void OnError(const char* msg) override;

    QProgressBar* progressBar() const;
    // Between the export's begin and its end.
    bool isExporting() const { return m_running; }

protected slots:
    void OnTimer();

private:
    // After the end, outside the worker's hand-over: tell and open the folder.
    void Conclude();

    std::unique_ptr<Ui::QPhotoSerialDlg> m_ui;
    IRecoverBase* m_recover = nullptr;
    std::string m_path;
    QTimer m_timer;
    bool m_running = false;
    bool m_tearingDown = false;
    bool m_progressSeen = false;
    QString m_error;
};
