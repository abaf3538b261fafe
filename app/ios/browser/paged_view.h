#pragma once
// The base of the twelve category views of the backup details page: it binds
// a category's engine to its source, starts a run the first time the category
// is shown, counts the ticks of arriving records and carries the export road.
#include <QProgressBar>
#include <string>

#include "image_widgets.h"
#include "recover_base.h"

class QPhotoSerialDlg;

class QBasePagedView : public QImageWidget, public IRecoverCallback {
    Q_OBJECT
public:
    explicit QBasePagedView(QWidget* parent = nullptr);
    ~QBasePagedView() override;

    virtual void Reset(const char* path);
    virtual void Refresh();
    virtual void Recovery();
    virtual void Stop();
    virtual void SetHasDeletedItems(bool has);

    void OnBegin() override;
    void OnEnd() override;
    void OnSize(RecoverType type, quint64 count) override;
    void OnReceive(RecoverType type, IDataChunk* data, quint64 process, quint64 total) override;
    void OnError(const char* msg) override;
    TNotifyResult OnNotify(TNotifyMode mode, const char* text) override;

    void SetResponseCtrl(QObject* response, QProgressBar* progress);
    void SetFromiOS(bool fromiOS);

    IRecoverBase* engine() const { return m_engine; }
    const std::string& path() const { return m_path; }
    // A run of the engine has begun and not yet ended.
    bool isRunning() const { return m_running; }
    // The progress dialog of this view's last media export, or null.
    QPhotoSerialDlg* serialDialog() const { return m_serialDlg; }

    // Texts of the messages the export road shows.
    static const char* const kNoEngine;
    static const char* const kNothingTicked;
    static const char* const kNoFolder;
    static const char* const kStillReading;
    static const char* const kSaveFailed;
    static const char* const kBadExtension;

signals:
    void CalcCount();

protected:
    // The media categories' export into `folder` (UTF-8); the progress dialog
    // of the media copy plugs in here.
    virtual void StartMediaExport(const std::string& folder);
    void ShowMessage(const char* text);
    // Deletes the media export's dialog, which ends a copy still running;
    // views call it before their engine goes.
    void ReleaseSerialDlg();

    bool m_hasDeletedItems = false;
    bool m_showOnlyDeleted = false;
    bool m_active = true;
    bool m_running = false;
    std::string m_path;
    IRecoverBase* m_engine = nullptr;
    QProgressBar* m_progress = nullptr;
    QObject* m_response = nullptr;
    QPhotoSerialDlg* m_serialDlg = nullptr;
};
