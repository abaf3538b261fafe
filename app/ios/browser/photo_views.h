#pragma once
// The five thumbnail category views: a paged grid of the category's media
// records with check boxes, kept in step with the records' ticks.
#include "mbdb_recover.h"
#include "paged_view.h"
#include "photo_recover.h"

class QPagedThumbViewer;

class QPhotoPagedView : public QBasePagedView {
    Q_OBJECT
public:
    explicit QPhotoPagedView(QWidget* parent = nullptr);
    ~QPhotoPagedView() override;

    QPagedThumbViewer* viewer() const { return m_thumbViewer; }

public slots:
    void Reset(const char* fn) override;
    void OnBegin() override;
    void OnEnd() override;
    void OnReceive(RecoverType type, IDataChunk* data, quint64 process, quint64 total) override;

protected slots:
    void OnCheckChange(void* data);
    void OnCheckAllChange(bool check);
    void OnChangeShowDelete(bool show);

protected:
    // The grid fills the view, so its page controls stay inside the area the
    // details page gives the view.
    void resizeEvent(QResizeEvent* event) override;
    // Steps shared by every thumbnail view: count the record, move the bar.
    void CountAndProgress(IDataChunk* data, quint64 process, quint64 total);
    // Adds the record's thumbnail with `picture` when the filter keeps it.
    void AddThumb(PhotoChunk* record, const std::string& picture);

    QPagedThumbViewer* m_thumbViewer = nullptr;
    CPhotoRecover m_photoRecover;
};

class QMessageAttachmentPagedView : public QPhotoPagedView {
public:
    explicit QMessageAttachmentPagedView(QWidget* parent = nullptr);
    ~QMessageAttachmentPagedView() override;

protected:
    CMessageAttachmentRecover m_recover;
};

class QCameraRollPagedView : public QPhotoPagedView {
public:
    explicit QCameraRollPagedView(QWidget* parent = nullptr);
    ~QCameraRollPagedView() override;

protected:
    CCameraRollRecover m_recover;
};

// Sound records show a fixed picture instead of their own file.
class QVoiceMemoPagedView : public QPhotoPagedView {
public:
    explicit QVoiceMemoPagedView(QWidget* parent = nullptr);
    ~QVoiceMemoPagedView() override;
    void OnReceive(RecoverType type, IDataChunk* data, quint64 process, quint64 total) override;

protected:
    CVoiceMemoRecover m_recover;
};

class QVideoPagedView : public QPhotoPagedView {
public:
    explicit QVideoPagedView(QWidget* parent = nullptr);
    ~QVideoPagedView() override;
    void OnReceive(RecoverType type, IDataChunk* data, quint64 process, quint64 total) override;

protected:
    CVideoRecover m_recover;
};
