// Implementation notes: the details page's device copy road. A view's engine
// may still be running when a copy report or the folder poll re-points it, so
// every view is stopped before its reset. The control panel is removed with
// deleteLater: its own stop button's click is still on the stack when the
// page hears threadStop.
#include <QDebug>
#include <QMessageBox>

#include <memory>

#include "calendar_recover.h"
#include "call_recover.h"
#include "contact_recover.h"
#include "details.h"
#include "hold_thread_widget.h"
#include "list_views.h"
#include "mbdb_recover.h"
#include "message_recover.h"
#include "photo_recover.h"
#include "photo_views.h"
#include "safari_recover.h"

namespace {

// Connects the details page, which is also the copying worker, to its control panel and to the
// views that show what has been copied. SetFromIOSDevice builds the panel and thereby starts the
// worker. From then on OnTimer recounts the media folder and re-points the media views, while
// OnCopyDoneFile handles one reported category at a time. Both send counts through OnSize, and
// both stop a view before resetting it. OnThreadStop takes the panel away and tells the user.
const char* const kProductTitle = "Kestrix";
constexpr int kPollMs = 3000;
constexpr int kCategories = 12;

// The engine of a tree row (the rows follow g_Genres, not RecoverType).
std::unique_ptr<IRecoverBase> engineOfRow(int row)
{
    // The case order must match kRowTypes in OnCopyDoneFile: row 8, for example, is the voice memo
    // engine here and RT_VOICE_MEMO there. A row outside 0 to 11 gives null, which the caller has
    // to test.
    switch (row) {
    case 0: return std::make_unique<CCallRecover>();
    case 1: return std::make_unique<CContactRecover>();
    case 2: return std::make_unique<CMessageRecover>();
    case 3: return std::make_unique<CMessageAttachmentRecover>();
    case 4: return std::make_unique<CNoteRecover>();
    case 5: return std::make_unique<CSafariRecover>();
    case 6: return std::make_unique<CCalendarRecover>();
    case 7: return std::make_unique<CReminderRecover>();
    case 8: return std::make_unique<CVoiceMemoRecover>();
    case 9: return std::make_unique<CCameraRollRecover>();
    case 10: return std::make_unique<CPhotoRecover>();
    case 11: return std::make_unique<CVideoRecover>();
    default: return nullptr;
    }
}

}  // namespace

bool QDetails::IsPhoto(QString name)
{
    return IsPhotoName(name);
}

bool QDetails::IsVideos(QString name)
{
    return IsVideoName(name);
}

bool QDetails::IsMusic(QString name)
{
    return IsMusicName(name);
}

// With false, only the flag is stored and no panel is made. With true, the page becomes the
// panel's Qt parent.
void QDetails::SetFromIOSDevice(bool fromDevice)
{
    m_fromDevice = fromDevice;
    if (!fromDevice)
        return;
    m_holdThreadWidget = new QHoldThreadWidget(this);
    // Across the page's foot, over Back and Recovery while the copier runs.
    m_holdThreadWidget->move(0, height() - m_holdThreadWidget->height());
    m_holdThreadWidget->show();
    m_holdThreadWidget->raise();
    // SetThread starts the worker at once, so the panel is placed and shown before this call.
    m_holdThreadWidget->SetThread(this);
    connect(m_holdThreadWidget, SIGNAL(threadStop()), this, SLOT(OnThreadStop()));
}

void QDetails::OnStartRecoverMidea()
{
    m_timer.start(kPollMs);
}

void QDetails::OnTimer()
{
    // Kept in a local string because the engines and views below receive only its c_str() pointer.
    // A work folder of "/tmp/a" gives "/tmp/a/DCIM/".
    const std::string folder = QStringLiteral("%1/DCIM/").arg(m_workFolder).toUtf8().toStdString();
    // Read once, ahead of the pass, so that all four media kinds act on the same answer. A stop
    // requested during the pass is picked up by the next tick, which then does the final full
    // reset.
    const bool ended = IsStopRequested();
    struct Media {
        std::unique_ptr<IRecoverBase> engine;
        QBasePagedView* view;
    };
    Media media[] = {
        {std::make_unique<CPhotoRecover>(), m_photoView},
        {std::make_unique<CVideoRecover>(), m_videoView},
        {std::make_unique<CVoiceMemoRecover>(), m_voiceMemoView},
        {std::make_unique<CMessageAttachmentRecover>(), m_attachmentView},
    };
    for (Media& m : media) {
        const quint64 count = m.engine->CalcCount(folder.c_str());
        OnSize(m.engine->type(), count);
        m.engine.reset();
        // A view the user is looking at is left alone while copying goes on, because a reset every
        // three seconds would disturb it. Hidden views are re-pointed on each tick, and the last
        // pass includes the visible one too.
        if (m.view && (!m.view->isVisible() || ended)) {
            m.view->Stop();
            m.view->Reset(folder.c_str());
        }
    }
    if (!ended)
        return;
    // Reached only on the final pass: polling ends, and the views, now all reset to the folder,
    // are refreshed.
    m_timer.stop();
    for (QBasePagedView* view : {static_cast<QBasePagedView*>(m_photoView), static_cast<QBasePagedView*>(m_attachmentView),
                                 static_cast<QBasePagedView*>(m_videoView), static_cast<QBasePagedView*>(m_voiceMemoView)})
        if (view)
            view->Refresh();
}

void QDetails::OnCopyDoneFile(int category, std::string path)
{
    // The unsigned casts reject negative values with the same comparison: -1 becomes a huge number
    // and fails just as 12 does. The check must precede the kRowTypes lookup.
    if (unsigned(category) >= unsigned(kCategories))
        return;
    std::unique_ptr<IRecoverBase> engine = engineOfRow(category);
    static const RecoverType kRowTypes[kCategories] = {
        RT_CALL, RT_CONTACT,  RT_MESSAGE,    RT_MESSAGE_ATTACHMENT, RT_NOTE,  RT_SAFARI,
        RT_CALENDAR, RT_REMINDER, RT_VOICE_MEMO, RT_CAMERA_ROLL, RT_PHOTO, RT_VIDEO};
    QBasePagedView* target = view(kRowTypes[category]);
    if (!engine || !target)
        return;
    target->Stop();
    target->SetFromiOS(true);
    target->Reset(path.c_str());
    target->Refresh();
    OnSize(engine->type(), engine->CalcCount(path.c_str()));
}

void QDetails::OnThreadStop()
{
    if (m_holdThreadWidget) {
        qDebug() << "m_holdThreadWidget---------------------------";
        m_holdThreadWidget->hide();
        m_holdThreadWidget->close();
        m_holdThreadWidget->deleteLater();
        // Cleared at once, so a second call skips the removal. Qt holds back the deferred delete
        // while the message box below runs its nested event loop, so the panel outlives the click
        // being handled.
        m_holdThreadWidget = nullptr;
    }
    m_ui.m_btnBack->setEnabled(true);
    QMessageBox::information(this, QLatin1String(kProductTitle),
                             QStringLiteral("Scan completed, please select files for recovery."), QMessageBox::Ok);
}
