#pragma once
// The raw-scan window: runs one signature scan of a partition on its worker,
// shows found types live, then the final type tree, the finds of a type as a
// table, thumbnails or a preview, and copies ticked finds out (again on the
// worker). Reopened from a saved scan it starts in the finished state.
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

#include "copy_out.h"
#include "image_widgets.h"
#include "scan_adapter.h"
#include "kx/found_files.h"
#include "scan_types.h"
#include "util_thread.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class OpenFilePathDlg;
class QPagedThumbViewer;
class QPreviewImageCtrl;
class QProgressBarDlg;
class ScanOver;
class SourceAndVolume;
class lineedit;
class savedlg;

class QScaningDlg : public QImageDialog, public IScanCallBack, public QUtilThread {
    Q_OBJECT
public:
    explicit QScaningDlg(QWidget* parent = nullptr);
    ~QScaningDlg() override;

    void SetScanType(tagScanFileType type);
    void SetScanPartition(Partiton_Struct* partition);
    void setReadmode(Read_Mode_TYPE mode);
    void start();
    void CreateFileTree();
    void DeleteChildItem(QTreeWidgetItem* item);
    void DeleteTableNode();
    int GetScanFileCount(const char* type);
    unsigned GetFileCount() const;

    static void CallBackFun(void* record, int kind, void* page);

    // Copies one find into a new file for a preview or thumbnail: a find of
    // kPreviewLimit bytes or more is left empty (it would stall the GUI thread).
    bool HeadRecovery(void* find, QString path, unsigned long long block, void* buffer);

    // Read by tests and by the page switch.
    bool scanFinished() const { return m_scanFinished; }
    bool workerBusy() const { return m_workerBusy.load(); }
    int notSavedMark() const { return m_notSaved; }
    QString destinationFolder() const { return m_destination; }
    int lastFailedCopies() const { return m_run ? m_run->tally.failedCount() : 0; }
    QStringList lastFailureReasons() const { return m_run ? m_run->tally.reasons() : QStringList(); }

    void OnRefresh(QString type) override;
    void OnRefreshNtfs(NTFS_DEL_FILEINFO_t* record) override;
    void OnRefreshFat(tagStFatInfo* record) override;

signals:
    void testxxx();
    void toProgressClose();
    void Progress_To100();
    void Raw_Recovery_TableWidgetItem_Changed();
    void Recover_ProcessDlgChange(QString name);

public slots:
    // Scan run.
    void OnTimer();
    void On_Progress_TO100();
    void OnPause();
    void OnContinue();
    void OnStopClicked();
    void OnStopScanThreed();
    void Btnback_and_BtnRecovery_state_changed();
    // Ticks.
    void OnItemClicked(QTreeWidgetItem* item);
    void selectALL();
    void OnTreeItemClickCheckBox();
    void On_Select_Table_Item_All(bool state);
    void onItemchanged(int index, bool state);
    void OnItemClickTree_CheckState(QTreeWidgetItem* item, int column);
    void OnCellClicked();
    void On_Raw_Recovery_TableWidgetItem_Changed();
    void OnCellChanged(int row, int column);
    // Table, views, preview.
    void OnBtnleft();
    void OnBtnMid();
    void OnBtnRight();
    void OnTableWidgetItemPageUpOrPageDown();
    void OnTableItemClicked(QTableWidgetItem* item);
    void AAAA(QString text);
    void OnitemSelectionChanged();
    // Copy-out and leaving.
    void OnBtnBack();
    void OnBtnRecovery();
    void OnToProgressDlgClose();

protected:
    void OnExecute() override;

private:
    // One ticked type node or table row, taken on the GUI thread before the
    // copy worker starts: the worker reads no widget.
    struct NodeJob {
        QTreeWidgetItem* node;
        QTreeWidgetItem* classNode;
        bool ticked;
        QString text;      // the node's display text, as jpg(12)
        QByteArray type;   // the engine's type name, as jpg
    };
    struct RowJob {
        int row;
        QString name;
        void* find;
    };
    enum class CopyResult { Done, Failed, Stopped };

    void InitBtnCtrl();
    void InitTreeCtrl();
    void InitTreeNode();
    void makeConnections();
    QTreeWidgetItem* addClassNode(int cls);
    void updateControls();
    void setFinishedLook();
    void endRunningScan();
    bool saveScan(const QString& folder);
    void showScanOver(bool modal);

    // Ticks.
    void applyAncestorRule(QTreeWidgetItem* item, bool clearWhenPartial);
    void untickAncestors(QTreeWidgetItem* item);
    void setAllRows(Qt::CheckState state);
    QTreeWidgetItem* rootNode() const;

    // Table and previews.
    void fillTable(const QString& type, const QString& filter, bool searchRows);
    void addRow(int index, const QString& type, void* find, bool searched);
    quint64 copyBlockSize() const;
    void buildThumbnails(bool carryTicks);
    void previewRow(int row);

    // Copy-out (worker thread).
    void Head_Recovery_Tree_File();
    void Head_File_Table_Recovery();
    CopyResult copyFind(void* find, const QString& folder, const QString& name);
    // A find read from its start in the window's copy blocks, with what its
    // own format tells of it (the copy-out and the previews read it so).
    kx::found::RecordReader findReader(void* find, quint64 block) const;
    bool anythingTicked() const;
    bool askDestination();
    bool destinationRefused(const QString& dest) const;
    void snapshotJobs();
    void postUntickNode(QTreeWidgetItem* item);
    void postUntickRow(int row);

    bool m_blink = false;
    bool m_paused = false;
    QTreeWidget* m_tree = nullptr;
    QProgressBar* m_progress = nullptr;
    QImageButton* m_btnBack = nullptr;
    QImageButton* m_btnRecovery = nullptr;
    QImageButton* m_btnStop = nullptr;
    QImageButton* m_btnPause = nullptr;
    QImageButton* m_btnContinue = nullptr;
    QTableWidget* m_table = nullptr;
    QCheckBox* m_selectAll = nullptr;
    QImageButton* m_btnLeft = nullptr;
    QImageButton* m_btnMid = nullptr;
    QImageButton* m_btnRight = nullptr;
    QTreeWidgetItem* m_root = nullptr;
    QTreeWidgetItem* m_classNodes[4] = {nullptr, nullptr, nullptr, nullptr};
    QScanAdapter* m_adapter = nullptr;
    QProgressBarDlg* m_progressDlg = nullptr;
    QPreviewImageCtrl* m_preview = nullptr;
    QPagedThumbViewer* m_thumbs = nullptr;
    savedlg* m_saveDlg = nullptr;
    lineedit* m_search = nullptr;
    ScanOver* m_scanOver = nullptr;
    SourceAndVolume* m_volumeDlg = nullptr;
    QLabel* m_percent = nullptr;
    QLabel* m_scanning = nullptr;
    bool m_classFlags[4] = {true, true, true, true};
    bool m_scanFinished = false;
    Partiton_Struct* m_partition = nullptr;
    QTimer* m_timer = nullptr;
    QString m_destination;
    int m_viewMode = 3;
    Read_Mode_TYPE m_readMode = READ_MODE_LIVE;
    int m_notSaved = -1;
    int m_recoveryMark = 0;
    QString m_currentNodeText;

    std::atomic<bool> m_workerBusy{false};
    // Type names already handed to the GUI thread; the scanning thread's own
    // (cleared before each scan): a repeated type costs no round trip.
    QSet<QString> m_reportedTypes;
    bool m_ending = false;        // the stop path is running: a nested one only sets the controls
    bool m_closing = false;       // the destructor runs: no dialog may open
    QHash<QString, QIcon> m_icons;  // by type name, looked up once
    QVector<NodeJob> m_nodeJobs;  // copy-out snapshot
    QVector<RowJob> m_rowJobs;
    std::unique_ptr<copyout::Run> m_run;  // the current or last Recover
    std::atomic<bool> m_stopped{false};
};
