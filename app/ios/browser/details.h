#pragma once
// Page 10: one backup's twelve categories in a tree with their counts, the
// view of the chosen category, its export, and Back to the picker.
#include <QAbstractItemModel>
#include <QIcon>
#include <QItemDelegate>
#include <QLabel>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QTimer>
#include <QTreeView>
#include <string>
#include <vector>

#include "copy_road.h"
#include "device_info.h"
#include "device_mgr.h"
#include "image_widgets.h"
#include "recover_base.h"
#include "util_thread.h"

class QBasePagedView;
class QCallPagedView;
class QContactPagedView;
class QMessagePagedView;
class QNotePagedView;
class QSafariPagedView;
class QCalendarPagedView;
class QReminderPagedView;
class QPhotoPagedView;
class QMessageAttachmentPagedView;
class QCameraRollPagedView;
class QVoiceMemoPagedView;
class QVideoPagedView;
class CMbdbSizeRecover;
class QHoldThreadWidget;

// g_Genres, the twelve categories in tree order, is declared with the backup finder.

struct tagTreeItem {
    QString label;
    QIcon icon;
    QBasePagedView* view = nullptr;
    int count = 0;
    // A database that could not be read shows so instead of a count.
    IRecoverBase::ReadOutcome outcome = IRecoverBase::ReadOutcome::Whole;
};

class TreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TreeModel(QObject* parent = nullptr);

    void setList(QList<tagTreeItem*> items);
    void refresh();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<tagTreeItem*> m_items;
};

class QTreeItemDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit QTreeItemDelegate(QObject* parent = nullptr) : QItemDelegate(parent) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    // A row longer than the pane ("Camera Roll (could not be read)") takes
    // smaller type rather than being cut.
    void drawDisplay(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                     const QString& text) const override;
};

class Ui_QDetails {
public:
    QTreeView* treeView = nullptr;
    QImageButton* m_btnBack = nullptr;
    QImageButton* m_btnRecovery = nullptr;
    void setupUi(QWidget* form);
};

// Besides a backup, the page can show files that a copier puts into its work
// folder (the device copy road): the copier reports through ICopyFileCallBack
// and runs as the page's own worker under a control panel.
class QDetails : public QImageWidget, public IRecoverCallback, public ICopyFileCallBack, public QUtilThread {
    Q_OBJECT
public:
    explicit QDetails(QWidget* parent = nullptr);
    ~QDetails() override;

    void SetDevice(QDeviceInfo* info);
    void SetBackupPath(std::string folder);
    tagTreeItem* InsertItem(QString label, QBasePagedView* view, QIcon icon, int count);
    // Stops every category view (the page's worker is QUtilThread::Stop).
    void Stop();
    void SetFromIOSDevice(bool fromDevice);

    // IRecoverCallback: the counting pass reports here.
    void OnBegin() override;
    void OnEnd() override;
    void OnSize(RecoverType type, quint64 count) override;
    void OnReceive(RecoverType type, IDataChunk* data, quint64 process, quint64 total) override;
    void OnError(const char* msg) override;
    TNotifyResult OnNotify(TNotifyMode mode, const char* text) override;

    // For the page's owner and tests.
    QTreeView* tree() const { return m_ui.treeView; }
    QImageButton* backButton() const { return m_ui.m_btnBack; }
    QImageButton* recoveryButton() const { return m_ui.m_btnRecovery; }
    QBasePagedView* currentView() const { return m_current; }
    QBasePagedView* view(RecoverType type) const;
    tagTreeItem* item(RecoverType type) const;
    const QString& workFolder() const { return m_workFolder; }
    QLabel* notice() const { return m_notice; }
    // How many files the counting pass and the categories' runs skipped or
    // read only in part; its tip names each with its reason (hidden when none).
    QLabel* problems() const { return m_problems; }
    bool isCounting() const;
    // The counting pass has delivered its end report.
    bool countingEnded() const { return m_countingEnded; }
    const QDeviceInfo& deviceInfo() const { return m_info; }

    static const char* const kNewerLayout;
    // What a category's row shows for a database that could not be read, or
    // was read only in part.
    static const char* const kUnreadable;
    static const char* const kPartial;
    static const char* const kNoBackup;

    // Media kinds by extension, for files copied from a device.
    static bool IsPhoto(QString name);
    static bool IsVideos(QString name);
    static bool IsMusic(QString name);

    // The device copy road, for tests.
    QHoldThreadWidget* holdThreadWidget() const { return m_holdThreadWidget; }
    QCopyFileCallbackAdapter* copyAdapter() const { return m_copyAdapter; }
    QTimer* pageTimer() { return &m_timer; }
    bool workerEnded() const { return IsStopRequested(); }

signals:
    void threadStop();

public slots:
    void OnCalcCount();
    void OnClickTree(QModelIndex index);
    void OnBack();
    void OnBtnRecover();
    void OnTimer();
    // ICopyFileCallBack: a copier's reports, delivered by m_copyAdapter.
    void OnCopyDoneFile(int category, std::string path) override;
    void OnStartRecoverMidea() override;
    void OnThreadStop() override;

protected:
    // The copier's body; none exists yet.
    void OnExecute() override {}

private:
    void BuildTree();
    void StopCounting();
    // Adds a run's skipped or damaged files to the line under the tree.
    void TellProblems(const std::vector<std::string>& texts);

    Ui_QDetails m_ui;
    QDeviceInfo m_info;
    QTreeItemDelegate m_treeDelegate;
    QCallPagedView* m_callView = nullptr;
    QContactPagedView* m_contactView = nullptr;
    QMessagePagedView* m_messageView = nullptr;
    QNotePagedView* m_noteView = nullptr;
    QSafariPagedView* m_safariView = nullptr;
    QCalendarPagedView* m_calendarView = nullptr;
    QReminderPagedView* m_reminderView = nullptr;
    QPhotoPagedView* m_photoView = nullptr;
    QMessageAttachmentPagedView* m_attachmentView = nullptr;
    QCameraRollPagedView* m_cameraRollView = nullptr;
    QVoiceMemoPagedView* m_voiceMemoView = nullptr;
    QVideoPagedView* m_videoView = nullptr;
    QBasePagedView* m_current = nullptr;
    CMbdbSizeRecover* m_sizeRecover = nullptr;
    bool m_counting = true;
    bool m_countingEnded = false;
    TreeModel* m_model = nullptr;
    tagTreeItem* m_items[12] = {};  // indexed by RecoverType
    QList<tagTreeItem*> m_itemList;
    QString m_workFolder;
    QTimer m_timer;
    QLabel* m_notice = nullptr;
    QLabel* m_problems = nullptr;
    std::string m_backupFolder;    // the backup's bytes, ending in "/"
    QStringList m_problemLines;
    bool m_leaving = false;        // Back is stopping the runs
    bool m_stoppingCount = false;  // StopCounting waits for the pass
    QMutex m_mutex;
    QCopyFileCallbackAdapter* m_copyAdapter = nullptr;
    QHoldThreadWidget* m_holdThreadWidget = nullptr;
    bool m_fromDevice = false;
};
