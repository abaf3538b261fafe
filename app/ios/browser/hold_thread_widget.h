#pragma once
// The control panel of a copying worker: start, pause, resume and stop over
// the worker base, with a progress bar and a countdown that are estimates
// from elapsed time alone (1 percent per 18 seconds, 30 minutes).
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTime>
#include <QTimer>

#include "image_widgets.h"
#include "util_thread.h"

class Ui_QHoldThreadWidget {
public:
    QImageButton* m_btnPause = nullptr;
    QImageButton* m_btnResume = nullptr;
    QImageButton* m_btnStart = nullptr;
    QImageButton* m_btnStop = nullptr;
    QLabel* label = nullptr;
    QWidget* horizontalLayoutWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_labelNum = nullptr;
    QLabel* m_labelTime = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

class QHoldThreadWidget : public QImageWidget {
    Q_OBJECT
public:
    explicit QHoldThreadWidget(QWidget* parent = nullptr);
    ~QHoldThreadWidget() override;

    void SetThread(QUtilThread* thread);
    QProgressBar* GetProgressPos() { return ui.m_progress; }
    bool InitControls();
    void InitConnects();

    // For tests: the form, the tick timer and the countdown.
    const Ui_QHoldThreadWidget& form() const { return ui; }
    QTimer* timer() const { return m_timer; }
    QTime remainTime() const { return m_remainTime; }
    int tickCount() const { return m_tickCount; }

signals:
    void threadStop();

public slots:
    void OnBtnStart();
    void OnBtnPause();
    void OnBtnCoutinue();
    void OnBtnStop();
    void OnTimer();

private:
    Ui_QHoldThreadWidget ui;
    QUtilThread* m_thread = nullptr;
    QTimer* m_timer = nullptr;
    QTime m_remainTime;
    int m_tickCount = 0;
    int m_repaintCount = 30;
};
