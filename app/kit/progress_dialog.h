#pragma once
// Modal dialog in front of a window while its worker copies files out: busy
// bar, blinking caption, the current file's name and a stop button. It never
// closes itself when the copy ends; its owner ends it with done(0).
#include "image_widgets.h"

class QCloseEvent;
class QLabel;
class QProgressBar;
class QTimer;
class QUtilThread;

class QProgressBarDlg : public QImageDialog {
    Q_OBJECT
public:
    explicit QProgressBarDlg(QWidget* parent = nullptr);
    ~QProgressBarDlg() override;

    void setRecoveryThread(QUtilThread* thread);
    void SetExport(int);
    void SetNote(QString);
    void setTimeStart(int ms);

    QString captionText() const;
    QString fileNameText() const;
    QImageButton* stopButton() const { return m_btnStop; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QTimer* blinkTimer() const { return m_timer; }

public slots:
    void OnBtnStop();
    void ontimer();
    void SetfileName(QString name);
    // Escape: the same question as the close control; the dialog goes only
    // once the worker has ended.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Pauses the worker, asks, resumes it; on confirm stops it and waits.
    // True when the user confirmed.
    bool askAndStop(int confirmPicture);

    bool m_blink = false;
    QImageButton* m_btnStop = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_labelCaption = nullptr;
    QLabel* m_labelFile = nullptr;
    QTimer* m_timer = nullptr;
    QUtilThread* m_thread = nullptr;
    bool m_asking = false;  // a question or a stop is under way: further requests wait for it
};
