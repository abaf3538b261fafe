// Implementation notes: the worker is paused only while a stop question is
// open and is always resumed before the handler returns. Escape goes through
// reject(), which asks the same question as the close control: closing the
// dialog while the worker copies would let the user change the trees under
// it. While one question or stop is under way further requests are ignored,
// since Stop keeps GUI events flowing while it waits for the worker.
#include "progress_dialog.h"

#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include "data_util.h"
#include "message_dialogs.h"
#include "util_thread.h"

namespace {

const char* const kStopQuestion =
    "Are you sure you want to stop the recovery ? \nif so,the selected files can't be recovered.";
constexpr int kBlinkMs = 500;
constexpr int kNameMargin = 10;  // the label reaches the dialog's right edge

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

}  // namespace

QProgressBarDlg::QProgressBarDlg(QWidget* parent) : QImageDialog(parent)
{
    setWindowTitle(QStringLiteral("Kestrix"));
    setWindowIcon(QIcon(res("/image/logo.png")));
    SetImageBackgroud(res("/image/m_progressbardlg.png"));

    m_progressBar = new QProgressBar(this);
    m_progressBar->setGeometry(5, 76, 400, 25);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(1);

    QFont font;
    font.setPointSize(11);
    m_labelCaption = new QLabel(this);
    // Wide enough for the six-dot caption at 11 points; it ends where the
    // file name begins.
    m_labelCaption->setGeometry(10, 20, 235, 30);
    m_labelCaption->setFont(font);
    m_labelCaption->setText(QStringLiteral("Recovering please wait ..."));

    m_labelFile = new QLabel(this);
    m_labelFile->setGeometry(250, 20, 300, 30);
    m_labelFile->setFont(font);

    m_btnStop = new QImageButton(this);
    m_btnStop->move(430, 73);
    m_btnStop->setBtnImage(res("/image/stop_btn.png"));
    connect(m_btnStop, SIGNAL(clicked()), this, SLOT(OnBtnStop()));

    m_timer = new QTimer(this);
    connect(m_timer, SIGNAL(timeout()), this, SLOT(ontimer()));
    m_timer->start(kBlinkMs);

    // Busy indicator for the dialog's whole life.
    m_progressBar->setRange(0, 0);
}

QProgressBarDlg::~QProgressBarDlg()
{
    delete m_labelFile;
    m_labelFile = nullptr;
    delete m_labelCaption;
    m_labelCaption = nullptr;
    delete m_timer;
    m_timer = nullptr;
    delete m_btnStop;
    m_btnStop = nullptr;
}

void QProgressBarDlg::setRecoveryThread(QUtilThread* thread)
{
    m_thread = thread;
}

void QProgressBarDlg::SetExport(int)
{
    m_progressBar->setRange(0, 0);
}

void QProgressBarDlg::SetNote(QString) {}

void QProgressBarDlg::setTimeStart(int ms)
{
    if (ms > 0)
        m_timer->start(ms);
}

QString QProgressBarDlg::captionText() const
{
    return m_labelCaption->text();
}

QString QProgressBarDlg::fileNameText() const
{
    return m_labelFile->toolTip();
}

void QProgressBarDlg::ontimer()
{
    m_labelCaption->setText(m_blink ? QStringLiteral("Recovering, please wait ...")
                                    : QStringLiteral("Recovering, please wait ......"));
    m_blink = !m_blink;
}

void QProgressBarDlg::SetfileName(QString name)
{
    // A long name keeps its start and its extension; the whole name is in the tip.
    m_labelFile->setText(m_labelFile->fontMetrics().elidedText(name, Qt::ElideMiddle, m_labelFile->width() - kNameMargin));
    m_labelFile->setToolTip(name);
}

bool QProgressBarDlg::askAndStop(int confirmPicture)
{
    auto* question = new QMessageDlg(this);
    question->SetNoteText(QString::fromLatin1(kStopQuestion));
    question->MsgSetBtn(dlgMSGbtn(confirmPicture));
    if (m_thread)
        m_thread->Pause();
    const int answer = question->exec();
    if (m_thread)
        m_thread->Resume();
    if (answer != QMessageDlg::ResultConfirm)
        return false;
    if (m_thread)
        m_thread->Stop();
    return true;
}

void QProgressBarDlg::OnBtnStop()
{
    if (m_asking)
        return;
    m_asking = true;
    QPointer<QProgressBarDlg> alive(this);
    askAndStop(MSG_BTN_STOP);
    if (alive)
        m_asking = false;
}

void QProgressBarDlg::closeEvent(QCloseEvent* event)
{
    if (m_asking) {
        event->ignore();
        return;
    }
    m_asking = true;
    QPointer<QProgressBarDlg> alive(this);
    const bool stopped = askAndStop(MSG_BTN_EXIT);
    if (!alive)
        return;
    m_asking = false;
    if (stopped) {
        setResult(0);
        event->accept();
    } else {
        event->ignore();
    }
}

void QProgressBarDlg::reject()
{
    if (m_asking)
        return;
    m_asking = true;
    QPointer<QProgressBarDlg> alive(this);
    const bool stopped = askAndStop(MSG_BTN_EXIT);
    if (!alive)
        return;
    m_asking = false;
    // The owner may already have ended the dialog while Stop waited.
    if (stopped && isVisible())
        done(0);
}
