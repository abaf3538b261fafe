#pragma once
// The lost-file window (page 7, and pages 13 to 15 for a reopened scan): the
// scan's progress, the class and folder trees of what was found, the file
// table, the filter, and the copy-out of ticked files.
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

#include "copy_out.h"
#include "image_widgets.h"
#include "kx/found_ntfs.h"
#include "scan_adapter.h"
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
class lineedit;
class ScanOver;
class SourceAndVolume;
class savedlg;
struct EXT2_FILE_INFO;

typedef hfsp_file_list_Journal* PHFS_DEL_FILEINFO;
typedef QList<stPFatInFo> FatRecordList;
typedef QList<PNTFS_DEL_FILEINFO> NtfsRecordList;
typedef QList<PHFS_DEL_FILEINFO> HfsRecordList;
typedef QList<EXT2_FILE_INFO*> Ext2RecordList;

Q_DECLARE_METATYPE(FatRecordList*)
Q_DECLARE_METATYPE(NtfsRecordList*)
Q_DECLARE_METATYPE(HfsRecordList*)
Q_DECLARE_METATYPE(Ext2RecordList*)

class LostFileScanDlg : public QImageDialog, public IScanCallBack, public QUtilThread {
    Q_OBJECT
public:
    explicit LostFileScanDlg(QWidget* parent = nullptr);
    // Empties a folder (hidden entries and sub-folders too; the folder stays);
    // false when it does not exist. The preview folder of every result window
    // is emptied through it before a preview.
    static bool removeFolderContent(const QString& path);
    ~LostFileScanDlg() override;

    virtual void OnRefreshFat(tagStFatInfo* record) override;
    virtual void OnRefreshNtfs(NTFS_DEL_FILEINFO_t* record) override;
    virtual void OnRefresh(QString typeName) override;
    void OnRefreshBatchPlaced() override;

    static void CallBackFun(void* record, int kind, void* context);

    void SetScanType(tagScanFileType type);
    void InitTreeCtrl();
    void InitTreeNode();
    Partiton_Struct* SetScanPartition(Partiton_Struct* partition);
    tagStLinkNode* setFat(tagStLinkNode* list);
    NTFS_DEL_FILEINFO_t* setNtfs(NTFS_DEL_FILEINFO_t* list);
    hfsp_file_list_Journal* setHfs(hfsp_file_list_Journal* list);
    void setReadMode(Read_Mode_TYPE mode);
    void start();

    void Save_Hfs_Class_Information(hfsp_file_list_Journal* record);
    void DeleteChildItem(QTreeWidgetItem* item);
    void DeleteTreeItem(QTreeWidget* tree);
    void deleteTableWidgetItemNode();

    // True while a build runs in slices between GUI events.
    bool buildPending() const { return m_ntfsBuild != nullptr; }

    // Read by tests and by the copy-out.
    QTreeWidget* classTree() const { return m_classTree; }
    QTreeWidget* folderTree() const { return m_folderTree; }
    QTableWidget* fileTable() const { return m_table; }
    QTreeWidgetItem* classNode(int index) const { return m_classNodes[index]; }
    quint64 classCount(int index) const { return m_classCounts[index]; }
    bool scanFinished() const { return m_scanFinished; }
    int saveState() const { return m_saveState; }
    QString partitionTypeName() const { return m_typeName; }

    // Filter members (written by the filter slot).
    int m_treeState = 1;
    int m_sizeFilter = -1;
    QString m_filterType;
    quint64 m_sizeFrom = 0;
    quint64 m_sizeTo = 0;
    QString m_dateFrom;
    QString m_dateTo;
    int m_dateFilter = -1;

signals:
    void threadStopedFat(StLinkNode* list);
    void threadStopdNtfs(NTFS_DEL_FILEINFO* list);
    void threadStopdExt3();
    void threadStopedExt2(void* list);
    void threadStopHfs(void* list);
    void TableWidgetItemChanged();
    void To_progress_100();
    void To_progressDlg_Close();
    void Recovery_progressDlgChange(QString name);
    void itemCheckChanged(int row, bool checked);

public slots:
    void OnTimer();
    void OnTimerTip();
    void OnPause();
    void OnContinue();
    void OnStopScanThreed();
    void Btnback_and_BtnRecovery_state_changed();
    void OnStopClicked();
    void OnProgressBarTo_100();
    void On_To_progressDlg_Close();

    void CreateFatFileTree(StLinkNode* head);
    void CreateNtfsFileTree(NTFS_DEL_FILEINFO* head);
    void CreatHfsFileTree(void* head);
    void CreateExt2FileTree(void* list);
    void CreateExt3FileTree();
    void On_Btn_Class();
    void On_Btn_List();
    void On_Btn_fliter();

    void OnItemSeleteChanged();
    void ListFile_checkBoxStateChanged();
    void OnItemClicked(QTreeWidgetItem* item, int column);
    void OnItemClickedB(QTreeWidgetItem* item, int column);
    void OnCellClickedTable(int row, int column);
    void SelectAll();
    void AAAA(QString text);
    void on_treeWidget_itemClicked(QTreeWidgetItem* item, int column);
    void scrollbarchange(int value);

    void OnBtnBack();
    void OnBtnRecovery();
    void OnBtnLeft();
    void OnBtnMid();
    void OnBtnRight();
    void OnMulPreviewPage();
    void On_TreeItemClick_CheckBox();
    void OnTableChanged(int index, bool checked);
    void On_Select_Table_Item_All(bool checked);
    void OnTableWidgetItemClicked(QTableWidgetItem* item);
    void OnTableWidgetItemPageUpOrPageDown();
    void ON_TableWidgetItemChanged();

protected:
    void OnExecute() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum ClassIndex { kPhoto = 0, kMusic = 1, kVideo = 2, kOther = 3, kClassCount = 4 };

    void buildWidgets();
    void connectWidgets();
    void makeClassNodes();
    void resetTreesForBuild();
    void endBuild();
    void enableBackAndRecover();
    bool stopWorker();
    bool saveScanTo(const QString& folder);
    void askAndSaveScan();
    // The stop question: savedlg's answer, or for a scan without a saved form
    // No (stop) or Cancel from a question that offers no saving.
    int askStop();
    bool passesFilter(const QString& ext, quint64 size, const QString& dateKey) const;
    int extensionClasses(const QString& ext);
    template <typename List, typename Record>
    void placeRecord(Record* record, const QString& ext, const int (&order)[kClassCount]);
    void forgetExtensionNodes();
    void cancelPendingBuild();
    void runNtfsSlice(int budgetMs);
    void placeNtfsRecord(NTFS_DEL_FILEINFO_t* record);
    void placeExt2Record(EXT2_FILE_INFO* record);
    void flushNodeTexts();
    void releaseResults();
    void buildFromKeptList();
    void runCopyOut();
    void finishCopyDialog();
    bool endRunningScan();
    void showPreviewOf(void* record, const QString& name);
    void previewRow(int row);
    QString previewFolder();
    bool copyRecordTo(void* record, const QString& path);
    void freeRecordLists();
    void appendRow(void* record, int row, bool byteSizes);
    void fillTableFromItem(QTreeWidgetItem* item, const QString& filter, bool byteSizes);
    QTreeWidget* currentTree() const;
    void setSubtreeCheck(QTreeWidgetItem* item, Qt::CheckState state);
    void updateParentChecks(QTreeWidgetItem* item);
    void syncTableWithItem(QTreeWidgetItem* item);

    // One step of a copy-out, taken on the GUI thread before the worker starts:
    // the worker never reads a tree or table item.
    struct CopyStep {
        enum Kind { File, UntickItem, UntickRow, UntickSelectAll } kind;
        explicit CopyStep(Kind k) : kind(k) {}
        void* record = nullptr;
        QStringList folder;  // File: the folders below the destination, as the disk names them
        QString name;        // File: the name to copy under, as the disk names it
        QTreeWidgetItem* item = nullptr;
        int row = -1;
        bool stopEndsRows = false;  // a table row: a stop leaves it and the rest as they are
    };
    void snapshotCopySteps();
    void applyTickClear(const CopyStep& step);

    std::vector<CopyStep> m_copySteps;
    std::unique_ptr<copyout::Run> m_run;  // the current or last Recover
    bool m_displayPaused = false;
    QTreeWidget* m_classTree = nullptr;
    QTreeWidget* m_folderTree = nullptr;
    QProgressBar* m_progress = nullptr;
    QImageButton* m_btnBack = nullptr;
    QImageButton* m_btnRecovery = nullptr;
    QImageButton* m_btnStop = nullptr;
    QImageButton* m_btnPause = nullptr;
    QImageButton* m_btnContinue = nullptr;
    QTableWidget* m_table = nullptr;
    QCheckBox* m_selectAll = nullptr;
    QTreeWidgetItem* m_classRoot = nullptr;
    QTreeWidgetItem* m_classNodes[kClassCount] = {};
    QTreeWidgetItem* m_folderRoot = nullptr;
    QImageButton* m_btnClass = nullptr;
    QImageButton* m_btnList = nullptr;
    QImageButton* m_btnFilter = nullptr;
    int m_folderView = 0;
    QImageButton* m_btnLeft = nullptr;
    QImageButton* m_btnMid = nullptr;
    QImageButton* m_btnRight = nullptr;
    QLabel* m_status = nullptr;
    bool m_blink = false;
    QLabel* m_percent = nullptr;
    ScanOver* m_scanOver = nullptr;
    SourceAndVolume* m_sourceVolume = nullptr;
    QScanAdapter* m_adapter = nullptr;
    savedlg* m_savePrompt = nullptr;
    bool m_classFlags[kClassCount] = {true, true, true, true};
    int m_fileClass = -1;
    Partiton_Struct* m_partition = nullptr;
    QTimer* m_timer = nullptr;
    QString m_destination;
    int m_fatFiles = 0;
    int m_fatFolders = 0;
    QString m_typeName;
    QString m_scanTypeName;  // the worker's copy, taken before it starts
    bool m_scrollRestore = false;
    int m_scrollPosition = 0;
    int m_copyPending = 0;
    tagStLinkNode* m_fatList = nullptr;
    NTFS_DEL_FILEINFO_t* m_ntfsList = nullptr;
    void* m_ext2List = nullptr;
    hfsp_file_list_Journal* m_hfsList = nullptr;
    int m_viewMode = 3;
    Read_Mode_TYPE m_readMode = READ_MODE_LIVE;
    int m_saveState = -1;
    quint64 m_classCounts[kClassCount] = {};
    // Extension nodes by class and extension, with the record list each
    // holds, so placing a record costs a lookup; their "(count)" texts are
    // refreshed on the timer and at the end of a build, not per record.
    struct ExtNode {
        QTreeWidgetItem* item;
        void* list;  // the item's record list
        int type;    // the list's meta type: a list of another file system is not appended to
    };
    QHash<QString, ExtNode> m_extNodes[kClassCount];
    // The classes each extension seen so far belongs to, one bit a class:
    // the extension tables are read once per extension, not per record.
    QHash<QString, int> m_extClasses;
    QIcon m_fileIcon;  // loaded once: every folder and extension item shows it
    QSet<QTreeWidgetItem*> m_staleTexts;
    // An NTFS build in progress between GUI events: the next record, how
    // many distinct records are left (a damaged list may loop), the folders
    // placed so far and the folder the last record went to.
    struct NtfsBuild {
        NTFS_DEL_FILEINFO_t* next = nullptr;
        size_t left = 0;
        QHash<uint64_t, QTreeWidgetItem*> folders;
        QTreeWidgetItem* lastItem = nullptr;
        NtfsRecordList* lastList = nullptr;
        kx::found::NtfsPaths paths;  // the parent walk, with its steps kept for this build
    };
    std::unique_ptr<NtfsBuild> m_ntfsBuild;
    QTimer* m_buildTimer = nullptr;
    bool m_firstHundred = true;
    bool m_scanFinished = false;
    bool m_closing = false;
    bool m_ntfsOpen = false;
    bool m_hfsOpen = false;
    std::atomic<bool> m_workerRunning{false};
    bool m_treesBuilt = false;
    lineedit* m_search = nullptr;
    QPreviewImageCtrl* m_preview = nullptr;
    void* m_previewedRecord = nullptr;  // the row shown in the preview
    QPagedThumbViewer* m_thumbs = nullptr;
    QProgressBarDlg* m_progressDlg = nullptr;
    // Which library holds results: the worker writes it before its end signal.
    std::atomic<int> m_scannedWith{0};
    // Volume refusals and failed reads seen by the worker's sweep.
    std::atomic<int> m_readTrouble{0};
    // Clusters of lost FAT folders the sweep left out at its cap.
    std::atomic<uint64_t> m_fatLeftOut{0};

    // Record lists made for tree items; freed when the trees are rebuilt or the window ends.
    std::vector<std::unique_ptr<FatRecordList>> m_fatLists;
    std::vector<std::unique_ptr<NtfsRecordList>> m_ntfsLists;
    std::vector<std::unique_ptr<HfsRecordList>> m_hfsLists;
    std::vector<std::unique_ptr<Ext2RecordList>> m_ext2Lists;
};
