// Implementation notes: the end arrives while the copy worker waits for it,
// so the dialog only closes there; the message and the folder follow from a
// zero-delay timer. A dialog deleted while its copy runs ends that copy
// through the engine first and ignores the end it causes, so no report ever
// reaches a deleted dialog.
#include "photo_serial_dlg.h"

#include <QFile>
#include <QMessageBox>
#include <QPointer>

#include <sys/stat.h>

#include <climits>

#include "record_export.h"
#include "recover_base.h"
#include "ui_photo_serial_dlg.h"

namespace {

const char* const kProductTitle = "Kestrix";

int clampToInt(quint64 value)
{
    return value > static_cast<quint64>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

}  // namespace

QPhotoSerialDlg::QPhotoSerialDlg(QWidget* parent) : QImageDialog(parent), m_ui(new Ui::QPhotoSerialDlg)
{
    m_ui->setupUi(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QPhotoSerialDlg::OnTimer);
}

QPhotoSerialDlg::~QPhotoSerialDlg()
{
    m_tearingDown = true;
    if (m_timer.isActive())
        m_timer.stop();
    // Only the run of this dialog can be in progress: any later export of the
    // engine would have released this one's writer, and with it delivered its end.
    if (m_running && m_recover)
        m_recover->Unsave();
    m_recover = nullptr;
}

void QPhotoSerialDlg::InitRecover(IRecoverBase* recover, const char* path)
{
    m_recover = recover;
    m_path = path ? path : "";
    m_timer.start(300);
}

void QPhotoSerialDlg::OnTimer()
{
    Start();
}

void QPhotoSerialDlg::Start()
{
    if (!m_recover)
        return;
    m_error.clear();
    m_progressSeen = false;
    m_recover->Save(m_path.c_str(), static_cast<void*>(static_cast<IPhotoSerialCallback*>(this)));
}

QProgressBar* QPhotoSerialDlg::progressBar() const
{
    return m_ui->m_progress;
}

void QPhotoSerialDlg::OnBegin()
{
    m_running = true;
}

void QPhotoSerialDlg::OnProgress(quint64 process, quint64 total)
{
    m_progressSeen = true;
    if (process == 0)
        m_ui->m_progress->setMaximum(clampToInt(total));
    m_ui->m_progress->setValue(clampToInt(process));
}

void QPhotoSerialDlg::OnError(const char* msg)
{
    if (!msg)
        return;
    if (!m_error.isEmpty())
        m_error += QLatin1Char('\n');
    m_error += QString::fromUtf8(msg);
}

void QPhotoSerialDlg::OnEnd()
{
    m_running = false;
    if (m_tearingDown)
        return;
    close();
    QTimer::singleShot(0, this, &QPhotoSerialDlg::Conclude);
}

void QPhotoSerialDlg::Conclude()
{
    const QString error = m_error;
    // The folder is looked at by its bytes; the text is only for showing it.
    const QString folder = QFile::decodeName(QByteArray::fromStdString(m_path));
    // A worker that never ran copied nothing: there is no folder to show.
    struct stat st {};
    const bool open = m_progressSeen && !m_path.empty() && ::stat(m_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    QWidget* owner = parentWidget();
    if (!error.isEmpty())
        QMessageBox::warning(owner, QString::fromLatin1(kProductTitle), error);
    if (open)
        TellWhereWritten(owner, folder, QStringLiteral("The files were copied to %1.").arg(folder));
}
