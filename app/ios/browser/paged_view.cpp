// Implementation notes: an engine's record list has no lock. The worker
// appends only while a run is between OnBegin and OnEnd, so everything that
// walks the list from the GUI thread outside a report (the export, the
// filters, check-all) is refused or disabled while m_running is set.
#include "paged_view.h"

#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include "path_helpers.h"
#include "photo_serial_dlg.h"
#include "record_export.h"

namespace {

const char* const kProductTitle = "Kestrix";

}  // namespace

const char* const QBasePagedView::kNoEngine = "Please choose a genre to recover!";
const char* const QBasePagedView::kNothingTicked = "Please choose any of items to recover!";
const char* const QBasePagedView::kNoFolder = "Please choose a valid directory!";
const char* const QBasePagedView::kStillReading =
    "This category is still being read. Please wait until it is complete, then export.";
const char* const QBasePagedView::kSaveFailed = "The file could not be written completely. Nothing was exported.";
const char* const QBasePagedView::kBadExtension =
    "Please name the file with one of the extensions .xls, .xml or .txt.";

QBasePagedView::QBasePagedView(QWidget* parent) : QImageWidget(parent)
{
    setGeometry(207, 198, 600, 370);
}

// Runs after a derived view's own members are gone, so a view that owns its engine has to release
// the dialog in its own destructor. By then the pointer is null and the release here has no
// effect.
QBasePagedView::~QBasePagedView()
{
    ReleaseSerialDlg();
    // The progress bar and the response object are borrowed from whoever called SetResponseCtrl,
    // so they are dropped here without being deleted.
    m_progress = nullptr;
    m_response = nullptr;
}

void QBasePagedView::Reset(const char* path)
{
    // A null path is stored as an empty string. OnBegin passes m_path's own characters, so the
    // source stays the same while the engine is emptied.
    m_path = path ? path : "";
    if (m_engine)
        m_engine->Reset();
}

void QBasePagedView::Refresh()
{
    // A parsed category is not read again: showing it a second time keeps its records and their
    // ticks. The view passes itself as the callback, so the run reports back through OnBegin,
    // OnReceive and OnEnd.
    if (!m_engine || m_engine->IsParsed())
        return;
    m_engine->Parse(m_path.c_str(), this);
}

void QBasePagedView::Stop()
{
    if (m_engine)
        m_engine->Stop();
}

void QBasePagedView::SetHasDeletedItems(bool has)
{
    m_hasDeletedItems = has;
}

void QBasePagedView::OnBegin()
{
    // Set before the reset, so Recovery already refuses to walk the list while the records are
    // being freed. Reset is virtual, so a view's own override runs here.
    m_running = true;
    Reset(m_path.c_str());
}

void QBasePagedView::OnEnd()
{
    // Cleared even for an inactive view, and before the signal, so a slot that asks isRunning()
    // during CalcCount gets false.
    m_running = false;
    if (m_active)
        emit CalcCount();
}

void QBasePagedView::OnSize(RecoverType, quint64) {}

void QBasePagedView::OnReceive(RecoverType, IDataChunk* data, quint64 process, quint64 total)
{
    if (!m_active)
        return;
    if (data && m_engine)
        m_engine->InitRef(data->checked);
    // process counts from zero: with total 5 the first record sets the range 0 to 5 and the value
    // 1, and the last one (process 4) sets 5, a full bar. A run that delivers no record leaves the
    // bar as it was.
    if (m_progress) {
        if (process == 0)
            m_progress->setRange(0, int(total));
        m_progress->setValue(int(process + 1));
    }
}

void QBasePagedView::OnError(const char*) {}

IRecoverCallback::TNotifyResult QBasePagedView::OnNotify(TNotifyMode, const char*)
{
    return NR_NONE;
}

void QBasePagedView::SetResponseCtrl(QObject* response, QProgressBar* progress)
{
    m_response = response;
    m_progress = progress;
    // The slot is looked up by name at run time, so the response object must declare OnCalcCount()
    // as a slot. Each call with a response adds one more connection; calling twice with the same
    // object makes its slot run twice per signal.
    if (response)
        connect(this, SIGNAL(CalcCount()), response, SLOT(OnCalcCount()), Qt::AutoConnection);
}

void QBasePagedView::SetFromiOS(bool fromiOS)
{
    if (m_engine)
        m_engine->SetFromiOS(fromiOS);
}

void QBasePagedView::ShowMessage(const char* text)
{
    QMessageBox::information(this, QLatin1String(kProductTitle), QString::fromUtf8(text), QMessageBox::Ok,
                             QMessageBox::Ok);
}

// Checks run from cheap to costly: an engine, no run in progress, then at least one ticked record.
// After that the category decides the target: one file for the text records, a folder for the
// media.
void QBasePagedView::Recovery()
{
    if (!m_engine) {
        ShowMessage(kNoEngine);
        return;
    }
    // Must come before the loop below, which walks the engine's list without a lock.
    if (m_running) {
        ShowMessage(kStillReading);
        return;
    }
    const quint64 count = m_engine->GetItemCount();
    bool anyTicked = false;
    // Stops at the first ticked record; a null entry counts as not ticked.
    for (quint64 i = 0; i < count && !anyTicked; ++i) {
        IDataChunk* record = m_engine->GetItem(i);
        anyTicked = record && record->checked;
    }
    if (!anyTicked) {
        ShowMessage(kNothingTicked);
        return;
    }
    const RecoverType category = m_engine->type();
    switch (category) {
    case RT_CALL:
    case RT_CONTACT:
    case RT_MESSAGE:
    case RT_NOTE:
    case RT_SAFARI:
    case RT_CALENDAR:
    case RT_REMINDER: {
        const QString start = QStringLiteral("%1/%2").arg(
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QLatin1String(kProductTitle));
        QString filter;
        const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Save File"), start,
                                                            QLatin1String(kRecordExportFilter), &filter);
        if (chosen.isEmpty())
            return;
        const QString path = ExportPathForFilter(chosen, filter);
        // Lower-cased, so "Calls.XLS" passes as xls. With several dots the part after the last one
        // decides: "calls.2.txt" is a txt file.
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix != QLatin1String("xls") && suffix != QLatin1String("xml") && suffix != QLatin1String("txt")) {
            ShowMessage(kBadExtension);
            return;
        }
        // The dialog asked about replacing the name it gave; a name that got
        // its extension here is asked about now.
        if (path != chosen && QFileInfo::exists(path) &&
            QMessageBox::question(this, QLatin1String(kProductTitle),
                                  QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(path)) !=
                QMessageBox::Yes)
            return;
        ExportRecords(this, m_engine, path);
        return;
    }
    case RT_MESSAGE_ATTACHMENT:
    case RT_PHOTO:
    case RT_CAMERA_ROLL:
    case RT_VOICE_MEMO: {
        const QString folder = QFileDialog::getExistingDirectory(
            this, tr("Save"), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
            QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        // Qt gives a null string when the user cancels, which ends the export without a message. A
        // string that is empty but not null gets the message below.
        if (folder.isNull())
            return;
        if (folder.isEmpty()) {
            ShowMessage(kNoFolder);
            return;
        }
        StartMediaExport(QFile::encodeName(folder).toStdString());
        return;
    }
    default:
        return;
    }
}

void QBasePagedView::ReleaseSerialDlg()
{
    // Deleting null is harmless and the pointer is cleared, so repeated calls are fine.
    delete m_serialDlg;
    m_serialDlg = nullptr;
}

void QBasePagedView::StartMediaExport(const std::string& folder)
{
    // The dialog starts the copy itself, shows its progress, tells what could
    // not be copied and opens the folder at the end.
    ReleaseSerialDlg();
    // A view holds one export dialog at a time: the release above ends an earlier copy before its
    // pointer is overwritten.
    m_serialDlg = new QPhotoSerialDlg(this);
    // Set before show(), since changing the window flags of a visible widget hides it.
    m_serialDlg->setWindowFlags(Qt::Sheet);
    m_serialDlg->InitRecover(m_engine, folder.c_str());
    m_serialDlg->show();
}
