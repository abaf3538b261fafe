// Implementation notes: every thumbnail keeps a pointer to its record, so the
// viewer is always emptied before the engine frees its records (Reset empties
// the viewer first; the destructors stop the engine, then delete the viewer,
// then the engines go).
#include "photo_views.h"

#include <QResizeEvent>

#include "data_util.h"
#include "thumb_viewer.h"

namespace {

// Builds the full path of a bundled picture as UTF-8. The name is read as Latin-1 and needs its
// leading slash, because it is appended to the resource path as it is.
std::string resourcePicture(const char* name)
{
    return (QIVorsalinUtil::getResourcePath() + QLatin1String(name)).toUtf8().toStdString();
}

// Guards the cast to PhotoChunk in QPhotoPagedView::OnReceive: a report carries a plain
// IDataChunk, and its type is what tells which record class is behind it.
bool isThumbType(RecoverType type)
{
    return type == RT_MESSAGE_ATTACHMENT || type == RT_PHOTO || type == RT_CAMERA_ROLL ||
           type == RT_VOICE_MEMO || type == RT_VIDEO;
}

}  // namespace

QPhotoPagedView::QPhotoPagedView(QWidget* parent) : QBasePagedView(parent)
{
    m_thumbViewer = new QPagedThumbViewer(this);
    m_thumbViewer->setGeometry(0, 0, 597, 380);
    m_thumbViewer->show();
    // Derived views point m_engine at their own engine once this constructor has run. Shared code
    // therefore goes through m_engine; m_photoRecover is named directly just here and in the
    // destructor.
    m_engine = &m_photoRecover;
    connect(m_thumbViewer, SIGNAL(checkChanged(void*)), this, SLOT(OnCheckChange(void*)), Qt::AutoConnection);
    // Direct, so the records already carry the new ticks when the viewer's emit returns.
    connect(m_thumbViewer, SIGNAL(checkAllChanged(bool)), this, SLOT(OnCheckAllChange(bool)),
            Qt::DirectConnection);
}

QPhotoPagedView::~QPhotoPagedView()
{
    // Cleared first, so reports that still arrive while the engine stops return early and add no
    // thumbnails.
    m_active = false;
    ReleaseSerialDlg();
    m_photoRecover.Stop();
    // Deleted by hand although the view is its parent: Qt would delete children after
    // m_photoRecover is destroyed, leaving thumbnails with pointers to freed records.
    delete m_thumbViewer;
    m_thumbViewer = nullptr;
}

void QPhotoPagedView::resizeEvent(QResizeEvent* event)
{
    QBasePagedView::resizeEvent(event);
    if (m_thumbViewer)
        m_thumbViewer->setGeometry(rect());
}

void QPhotoPagedView::Reset(const char* fn)
{
    if (m_thumbViewer)
        m_thumbViewer->Reset();
    m_path = fn ? fn : "";
    if (m_engine)
        m_engine->Reset();
}

void QPhotoPagedView::OnBegin()
{
    if (!m_active)
        return;
    m_running = true;
    Reset(m_path.c_str());
    // Keeps the user from changing ticks while records are still arriving; OnEnd enables the grid
    // again.
    if (m_thumbViewer)
        m_thumbViewer->setEnabled(false);
}

void QPhotoPagedView::OnEnd()
{
    // Cleared before the active check, so an inactive view does not stay marked as running.
    m_running = false;
    if (!m_active)
        return;
    emit CalcCount();
    if (m_thumbViewer)
        m_thumbViewer->setEnabled(true);
}

void QPhotoPagedView::CountAndProgress(IDataChunk* data, quint64 process, quint64 total)
{
    if (data && m_engine)
        m_engine->InitRef(data->checked);
    if (m_progress) {
        if (process == 0)
            m_progress->setRange(0, int(total));
        m_progress->setValue(int(process + 1));
    }
}

void QPhotoPagedView::AddThumb(PhotoChunk* record, const std::string& picture)
{
    if (!record || !m_thumbViewer)
        return;
    if (m_showOnlyDeleted && !record->deleted)
        return;
    // The record itself travels as the item's data and comes back in OnCheckChange, which is how a
    // click on a thumbnail finds its record.
    m_thumbViewer->AddItem(picture.c_str(), record->name.c_str(), record->checked, record, -1);
}

void QPhotoPagedView::OnReceive(RecoverType type, IDataChunk* data, quint64 process, quint64 total)
{
    if (!m_active)
        return;
    // Counted before the filter in AddThumb, so a record hidden by the deleted-only filter still
    // adds to the tick count and moves the bar.
    CountAndProgress(data, process, total);
    if (data && isThumbType(type)) {
        auto* record = static_cast<PhotoChunk*>(data);
        AddThumb(record, record->fn);
    }
}

void QPhotoPagedView::OnCheckChange(void* data)
{
    if (!data || !m_engine)
        return;
    // The viewer sends its own item, not the record; the record is the pointer AddThumb stored in
    // it.
    auto* item = static_cast<ThumbItemRecord*>(data);
    auto* record = static_cast<IDataChunk*>(item->data);
    if (!record)
        return;
    record->checked = item->checked;
    bool check = item->checked;
    m_engine->MoveRef(check);
}

void QPhotoPagedView::OnCheckAllChange(bool check)
{
    if (!m_engine || m_running)
        return;
    // The count is rebuilt from zero, one InitRef per record, instead of being moved step by step.
    // The loop walks the engine's list and not the grid, so records hidden by the filter are
    // ticked too.
    m_engine->ResetRef();
    const quint64 count = m_engine->GetItemCount();
    for (quint64 i = 0; i < count; ++i) {
        IDataChunk* record = m_engine->GetItem(i);
        if (!record)
            continue;
        record->checked = check;
        m_engine->InitRef(check);
    }
}

void QPhotoPagedView::OnChangeShowDelete(bool show)
{
    if (!m_engine || m_running)
        return;
    m_showOnlyDeleted = show;
    if (m_thumbViewer)
        m_thumbViewer->Reset();
    // The filter is applied as records arrive, so changing it takes a new run. Parse is called
    // directly because Refresh returns at once for a category that is already parsed.
    m_engine->Parse(m_path.c_str(), this);
}

// ---- the four file-index categories ----

QMessageAttachmentPagedView::QMessageAttachmentPagedView(QWidget* parent) : QPhotoPagedView(parent)
{
    // From here on the inherited methods work on this engine; the base's m_photoRecover stays
    // unused.
    m_engine = &m_recover;
}

QMessageAttachmentPagedView::~QMessageAttachmentPagedView()
{
    m_active = false;
    ReleaseSerialDlg();
    m_recover.Stop();
    // m_recover is destroyed when this body ends, before the base destructor deletes the viewer,
    // so the thumbnails have to go now.
    if (m_thumbViewer)
        m_thumbViewer->Reset();
}

QCameraRollPagedView::QCameraRollPagedView(QWidget* parent) : QPhotoPagedView(parent)
{
    m_engine = &m_recover;
}

QCameraRollPagedView::~QCameraRollPagedView()
{
    m_active = false;
    ReleaseSerialDlg();
    // Stopped while the view is still whole: the engine reports to this object, and its overrides
    // are gone once the base destructor starts.
    m_recover.Stop();
    if (m_thumbViewer)
        m_thumbViewer->Reset();
}

QVoiceMemoPagedView::QVoiceMemoPagedView(QWidget* parent) : QPhotoPagedView(parent)
{
    m_engine = &m_recover;
}

QVoiceMemoPagedView::~QVoiceMemoPagedView()
{
    m_active = false;
    ReleaseSerialDlg();
    m_recover.Stop();
    if (m_thumbViewer)
        m_thumbViewer->Reset();
}

void QVoiceMemoPagedView::OnReceive(RecoverType type, IDataChunk* data, quint64 process, quint64 total)
{
    if (!m_active)
        return;
    // The base OnReceive is not called, as it would add a second thumbnail made from the record's
    // own file. Counting and the bar are therefore driven from here.
    CountAndProgress(data, process, total);
    if (data && type == RT_VOICE_MEMO)
        AddThumb(static_cast<PhotoChunk*>(data), resourcePicture("/image/preview_recording.png"));
}

QVideoPagedView::QVideoPagedView(QWidget* parent) : QPhotoPagedView(parent)
{
    m_engine = &m_recover;
}

QVideoPagedView::~QVideoPagedView()
{
    m_active = false;
    ReleaseSerialDlg();
    // The base destructor stops just m_photoRecover, so each derived view has to stop its own
    // engine.
    m_recover.Stop();
    if (m_thumbViewer)
        m_thumbViewer->Reset();
}

void QVideoPagedView::OnReceive(RecoverType type, IDataChunk* data, quint64 process, quint64 total)
{
    if (!m_active)
        return;
    CountAndProgress(data, process, total);
    // The fixed picture replaces the record's file, while the caption, the tick and the
    // deleted-only filter still come from the record.
    if (data && type == RT_VIDEO)
        AddThumb(static_cast<PhotoChunk*>(data), resourcePicture("/image/preview_video.png"));
}
