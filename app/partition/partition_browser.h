#pragma once
// The found-partition browser: a window over the lost-partition search page
// that shows one found partition's folders as a lazily listed tree, the
// selected folder's files in a table, a preview of the current file, and
// copies ticked folders and files out on its worker.
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "copy_out.h"
#include "image_widgets.h"
#include "util_thread.h"

class QCheckBox;
class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QTreeWidget;
class QTreeWidgetItem;
class OpenFilePathDlg;
class QPreviewImageCtrl;
class QProgressBarDlg;
class lineedit;
struct Partiton_Struct;
struct NTFS_DEL_FILEINFO_t;
struct tagStLinkNode;
struct tagStDirLinkNode;
struct hfsp_file_list_Journal;

class PartitionRecoveryPage : public QImageWidget, public QUtilThread {
    Q_OBJECT
public:
    explicit PartitionRecoveryPage(QWidget* parent = nullptr);
    ~PartitionRecoveryPage() override;

    void getCurrentPartiton(Partiton_Struct* partition);
    void setPartitionName(QString name);
    void refreshPathTree();
    void DeleteTableNode();
    bool start();
    int GetTableWidgetItemFileCount();
    // Writes one file's data to a new file at path; false when the file could
    // not be created or written, or a piece could not be read.
    bool FatorNtfsorHfsRecovery(void* record, QString path, unsigned long long blockSize, void* buffer);

    QTreeWidget* folderTree() const { return m_tree; }
    QTableWidget* fileTable() const { return m_table; }
    QCheckBox* selectAllBox() const { return m_selectAll; }
    QImageButton* backButton() const { return m_btnBack; }
    QImageButton* recoverButton() const { return m_btnRecovery; }
    lineedit* searchField() const { return m_search; }
    QPreviewImageCtrl* preview() const { return m_preview; }
    // Shown when the volume cannot be opened: why, and where it can be read.
    QLabel* noticeLabel() const { return m_notice; }
    QProgressBarDlg* progressDialog() const { return m_progressDlg; }
    // Where previews are written: a folder private to this process.
    static QString PreviewFolder();
    QString destinationFolder() const { return m_destination; }
    int failedCopies() const { return m_run ? m_run->tally.failedCount() : 0; }
    QStringList failureReasons() const { return m_run ? m_run->tally.reasons() : QStringList(); }
    // Where a folder item's key and, for a folder already on its path, the
    // words that tell it are kept (item data roles of column 0).
    static constexpr int kFolderKeyRole = Qt::UserRole + 1;
    static constexpr int kLoopRole = Qt::UserRole + 2;

signals:
    void Close_ProgressBar();

public slots:
    void OnBtnBack();
    void OnItemExpanded(QTreeWidgetItem* item);
    void on_treeWidget_itemClicked(QTreeWidgetItem* item, int column);
    void OnValueChanged(int value);
    void OnitemSelectionChanged();
    void AAAA(QString text);
    void OnItemClickedPath(QTreeWidgetItem* item, int column);
    void OnItemClickedTable();
    void OnSelectAllTableItem();
    void OnBtnRecovery();
    void On_Close_ProgressBar();
    void OnTableWidgetItemPageUpOrPageDown();
    void OnitemClicked(QTableWidgetItem* item);

protected:
    void OnExecute() override;

private:
    struct FileRef {
        void* record = nullptr;
        QString name;
    };
    struct FolderJob {
        QTreeWidgetItem* item = nullptr;
        QString folder;
        std::vector<FileRef> files;
    };

    void initButton();
    void initTree();
    void initTable();

    QTreeWidgetItem* newFolderItem(QTreeWidgetItem* parent, const QString& text, bool ticked);
    // A listed sub-folder known by key (its first cluster, record, inode or
    // folder ID). When that folder is already on the path above (a damaged
    // volume lists a folder inside itself), the item says so and is never
    // listed, and null is given; else the new item, to take its folder data.
    QTreeWidgetItem* addFolder(QTreeWidgetItem* parent, const QString& text, bool ticked, qulonglong key);
    // The key of the root folder for the partition's file system.
    qulonglong rootKey(tagStLinkNode* fatRoot) const;
    void CreateFatTree(QTreeWidgetItem* item, tagStLinkNode* node);
    void CreateNtfsTree(QTreeWidgetItem* item, NTFS_DEL_FILEINFO_t* listing);
    void CreateExtTree(QTreeWidgetItem* item, tagStDirLinkNode* node);
    void CreateHfsTree(hfsp_file_list_Journal* listing);
    void NTFS_FullIDAndItem(NTFS_DEL_FILEINFO_t* record, QTreeWidgetItem* item);
    NTFS_DEL_FILEINFO_t* listNtfsFolder(unsigned recordNumber, bool* volumeOpen);
    void expandHfsChild(QTreeWidgetItem* child, bool* stop);
    void releaseLibrary();
    // libraryRefused: the volume's own library refused it (else the window reads no such volume).
    void showOpenNotice(const QString& reason, bool libraryRefused = true);
    // The volume opened, but part of it cannot be read (the reason says what).
    void showPartNotice(const QString& reason);

    // File table (listing and name search).
    void fillTable(QTreeWidgetItem* folder, bool searching, const QString& text);
    std::vector<FileRef> filesOf(QTreeWidgetItem* folder) const;
    void addRow(const FileRef& file, bool searching);

    // Ticks.
    void setTick(QTreeWidgetItem* item, bool ticked);
    void untickAncestors(QTreeWidgetItem* item);
    void tickAncestorsFromChildren(QTreeWidgetItem* item, bool bothWays);
    void setAllRows(bool ticked);

    // Copy-out (worker side).
    void Recovery_Tree();
    void Recovery_table();
    void onGui(const std::function<void()>& work);
    bool stopSeen();
    unsigned long long copyBlockSize() const;
    copyout::Outcome copyOne(void* record, const QString& folder, const QString& name);
    void listSubtree(QTreeWidgetItem* top, copyout::Tally& tally);
    void showCopyProgress(const QString& name);
    void previewRow(int row);

    Partiton_Struct* m_partition = nullptr;
    QString m_nameText;
    NTFS_DEL_FILEINFO_t* m_ntfsList = nullptr;
    QMap<unsigned, QTreeWidgetItem*> m_itemMap;
    QList<QTreeWidgetItem*> m_expanded;
    std::vector<std::unique_ptr<QList<hfsp_file_list_Journal*>>> m_hfsLists;
    QImageButton* m_btnBack = nullptr;
    QImageButton* m_btnRecovery = nullptr;
    QCheckBox* m_selectAll = nullptr;
    QTreeWidget* m_tree = nullptr;
    QTableWidget* m_table = nullptr;
    QPreviewImageCtrl* m_preview = nullptr;
    lineedit* m_search = nullptr;
    QLabel* m_notice = nullptr;
    bool m_scrollRestore = false;
    int m_savedScroll = 0;
    QString m_destination;
    QProgressBarDlg* m_progressDlg = nullptr;

    QString m_partitionName;
    bool m_released = false;   // the library was released (Back, or the destructor)
    bool m_opened = false;     // refreshPathTree opened a library
    bool m_stopSeen = false;   // worker: a stop request was seen in this run
    bool m_closing = false;    // the destructor runs: the end of a copy shows nothing
    std::unique_ptr<copyout::Run> m_run;  // the current or last Recover
};
