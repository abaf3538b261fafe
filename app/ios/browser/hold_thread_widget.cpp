// Implementation notes: the panel never stops the worker on its own
// destruction; its owner does. A confirmed stop ends in threadStop(), whose
// receiver may remove the panel: nothing of the panel is touched after it.
#include "hold_thread_widget.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPalette>

namespace {

// Drives a worker from four buttons and shows progress estimated from timer ticks, not reported by
// the worker. SetThread stores the worker and starts it through OnBtnStart; the button slots then
// keep worker, timer and button visibility in step. OnTimer advances the percentage and the
// countdown. InitControls has to run before InitConnects because it creates the timer that gets
// connected. The worker is borrowed, the timer is owned.
const char* const kProductTitle = "Kestrix";
constexpr int kTickMs = 1000;
constexpr int kTicksPerPercent = 18;
constexpr int kLastPercentBefore = 98;

}  // namespace

// Stands outside the unnamed namespace because Q_INIT_RESOURCE declares an external function and
// cannot be used inside a namespace.
static void initPanelResources()
{
    Q_INIT_RESOURCE(ios_panel);
}

void Ui_QHoldThreadWidget::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("QHoldThreadWidget"));
    form->resize(804, 75);
    m_btnPause = new QImageButton(form);
    m_btnPause->setObjectName(QStringLiteral("m_btnPause"));
    // Pause and resume share the position 592, 28, and start and stop share 687, 28. The slots
    // therefore show one button of a pair when they hide the other.
    m_btnPause->setGeometry(QRect(592, 28, 61, 23));
    m_btnResume = new QImageButton(form);
    m_btnResume->setObjectName(QStringLiteral("m_btnResume"));
    m_btnResume->setGeometry(QRect(592, 28, 40, 40));
    m_btnStart = new QImageButton(form);
    m_btnStart->setObjectName(QStringLiteral("m_btnStart"));
    m_btnStart->setGeometry(QRect(687, 28, 75, 23));
    m_btnStop = new QImageButton(form);
    m_btnStop->setObjectName(QStringLiteral("m_btnStop"));
    m_btnStop->setEnabled(false);
    m_btnStop->setGeometry(QRect(687, 28, 40, 40));
    label = new QLabel(form);
    label->setObjectName(QStringLiteral("label"));
    // Larger than the form's 141 x 16 and 201 x 16: the texts need more room in our font.
    label->setGeometry(QRect(30, 4, 300, 24));
    horizontalLayoutWidget = new QWidget(form);
    horizontalLayoutWidget->setObjectName(QStringLiteral("horizontalLayoutWidget"));
    horizontalLayoutWidget->setGeometry(QRect(30, 30, 641, 23));
    horizontalLayout = new QHBoxLayout(horizontalLayoutWidget);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar(horizontalLayoutWidget);
    m_progress->setObjectName(QStringLiteral("m_progress"));
    m_progress->setValue(0);
    // The bar draws no text of its own; m_labelNum beside it carries the percentage.
    m_progress->setTextVisible(false);
    m_progress->setTextDirection(QProgressBar::TopToBottom);
    horizontalLayout->addWidget(m_progress);
    m_labelNum = new QLabel(horizontalLayoutWidget);
    m_labelNum->setObjectName(QStringLiteral("m_labelNum"));
    horizontalLayout->addWidget(m_labelNum);
    m_labelTime = new QLabel(form);
    m_labelTime->setObjectName(QStringLiteral("m_labelTime"));
    m_labelTime->setGeometry(QRect(440, 4, 240, 24));
    retranslateUi(form);
}

void Ui_QHoldThreadWidget::retranslateUi(QWidget* form)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("QHoldThreadWidget", text); };
    form->setWindowTitle(tr("Form"));
    m_btnPause->setText(tr("pause"));
    m_btnResume->setText(tr("resume"));
    m_btnStart->setText(tr("start"));
    m_btnStop->setText(tr("stop"));
    label->setText(tr("Scaning, please wait..."));
    m_progress->setFormat(tr("%p%"));
    m_labelNum->setText(tr("0%"));
    m_labelTime->setText(tr("Remaining Time:"));
}

QHoldThreadWidget::QHoldThreadWidget(QWidget* parent) : QImageWidget(parent)
{
    initPanelResources();
    ui.setupUi(this);
    SetImageBackgroud(tr(":/Resource/image/bg_thread_control.png"));
    // A failed image load is reported but does not end construction. The timer is created before
    // the first image is loaded, so InitConnects has a valid sender either way.
    if (!InitControls())
        QMessageBox::information(this, QLatin1String(kProductTitle),
                                 QStringLiteral("qholdthreadwidget::InitControls fail"), QMessageBox::Ok,
                                 QMessageBox::Ok);
    InitConnects();
}

QHoldThreadWidget::~QHoldThreadWidget()
{
    // Only the pointer is dropped; the worker is neither stopped nor deleted. The timer has no Qt
    // parent and must be deleted here.
    m_thread = nullptr;
    if (m_timer && m_timer->isActive())
        m_timer->stop();
    delete m_timer;
    m_timer = nullptr;
}

bool QHoldThreadWidget::InitControls()
{
    m_timer = new QTimer;
    m_timer->setInterval(kTickMs);
    // Starting value of the countdown, 30 minutes. OnTimer takes one second off per tick, and a
    // pause keeps the remainder.
    m_remainTime = QTime(0, 30, 0);
    if (!ui.m_btnStart->setBtnImage(tr(":/Resource/progress/btn_start.png")))
        return false;
    if (!ui.m_btnPause->setBtnImage(tr(":/Resource/progress/btn_pause.png")))
        return false;
    if (!ui.m_btnResume->setBtnImage(tr(":/Resource/progress/btn_continue.png")))
        return false;
    if (!ui.m_btnStop->setBtnImage(tr(":/Resource/progress/btn_stop.png")))
        return false;
    ui.m_btnStart->hide();
    ui.m_btnResume->hide();
    ui.m_btnPause->hide();
    QPalette white;
    // QLabel draws its text with the WindowText role, so this turns the three labels white.
    white.setColor(QPalette::WindowText, Qt::white);
    for (QLabel* label : {ui.label, ui.m_labelNum, ui.m_labelTime})
        label->setPalette(white);
    return true;
}

void QHoldThreadWidget::InitConnects()
{
    connect(ui.m_btnStart, SIGNAL(clicked()), this, SLOT(OnBtnStart()));
    connect(ui.m_btnPause, SIGNAL(clicked()), this, SLOT(OnBtnPause()));
    connect(ui.m_btnResume, SIGNAL(clicked()), this, SLOT(OnBtnCoutinue()));
    connect(ui.m_btnStop, SIGNAL(clicked()), this, SLOT(OnBtnStop()));
    connect(m_timer, SIGNAL(timeout()), this, SLOT(OnTimer()));
}

// The pointer must stay valid while the panel can still use it. With null, OnBtnStart returns at
// once and neither worker nor timer starts.
void QHoldThreadWidget::SetThread(QUtilThread* thread)
{
    m_thread = thread;
    OnBtnStart();
}

void QHoldThreadWidget::OnBtnStart()
{
    if (!m_thread)
        return;
    m_thread->Start();
    m_timer->start();
    ui.m_btnStart->hide();
    ui.m_btnStop->show();
}

// Worker and timer halt together, so the estimates do not run on while nothing is copied. The tick
// count is kept, and OnBtnCoutinue carries on from it.
void QHoldThreadWidget::OnBtnPause()
{
    if (!m_thread)
        return;
    m_thread->Pause();
    m_timer->stop();
    ui.m_btnPause->hide();
    ui.m_btnResume->show();
}

void QHoldThreadWidget::OnBtnCoutinue()
{
    if (!m_thread)
        return;
    m_thread->Resume();
    m_timer->start();
    ui.m_btnPause->show();
    ui.m_btnResume->hide();
}

void QHoldThreadWidget::OnBtnStop()
{
    if (!m_thread)
        return;
    // The worker is held while the question is open, so nothing more is copied before the user has
    // decided.
    m_thread->Pause();
    m_timer->stop();
    const int answer = QMessageBox::information(
        this, QLatin1String(kProductTitle),
        QStringLiteral("Scanning process cannot be resumed at this stage. Are you sure you want to stop the scanning?"),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
    // Resumed whatever the answer: after Cancel the copy simply goes on, and after Ok the worker
    // is no longer paused when Stop is called.
    m_thread->Resume();
    if (answer != QMessageBox::Ok) {
        m_timer->start();
        return;
    }
    m_thread->Stop();
    ui.m_progress->reset();
    ui.m_btnStop->hide();
    ui.m_btnStart->show();
    emit threadStop();
}

void QHoldThreadWidget::OnTimer()
{
    // Acts on every 18th tick: count 0 gives 0 percent, 18 gives 1 and 36 gives 2. Count 1782 sets
    // 99, after which the bar's value exceeds 98 and the branch is closed, so the estimate never
    // claims 100 percent.
    if (m_tickCount % kTicksPerPercent == 0 && ui.m_progress->value() <= kLastPercentBefore) {
        const int percent = m_tickCount / kTicksPerPercent;
        ui.m_progress->setValue(percent);
        ui.m_labelNum->setText(QStringLiteral("%1%").arg(percent));
    }
    m_tickCount += 1;
    // Zero is never stored: from 00:00:01 the next value would be 00:00:00, which is refused, so
    // the label stays at one second. This also keeps QTime from wrapping round to 23:59:59.
    const QTime next = m_remainTime.addSecs(-1);
    if (next.isValid() && next != QTime(0, 0, 0)) {
        m_remainTime = next;
        ui.m_labelTime->setText(tr("Remaining Time: %1").arg(m_remainTime.toString(QStringLiteral("hh:mm:ss"))));
    }
    // For the first 30 ticks the panel is repainted immediately instead of waiting for a scheduled
    // update.
    if (m_repaintCount > 0) {
        --m_repaintCount;
        repaint();
    }
}
