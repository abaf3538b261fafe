// Implementation notes: construction, the type tree and tear-down of the
// raw-scan window. The scanning thread reaches the page only through
// CallBackFun, which waits while the scan is paused (so a pause holds the
// engine itself) and hands each type name to the GUI thread through the scan
// adapter's blocking queued connection. Tear-down ends a running worker before
// anything it could call back into goes away.
#include "scaning_dlg.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include "Marlowen/Marlowen.h"
#include "data_util.h"
#include "preview_widgets.h"
#include "progress_dialog.h"
#include "thumb_viewer.h"
#include "message_dialogs.h"
#include "raw_helpers.h"

namespace {

// The literal positions below are laid out for this 800 x 500 page: the table, preview and
// thumbnail viewer start at x 238 and are 562 wide, so they end exactly at 800. A new page size
// means reworking those numbers too.
constexpr int kPageWidth = 800;
constexpr int kPageHeight = 500;
constexpr int kTimerMs = 200;
constexpr int kLabelPoints = 11;
constexpr int kTreePoints = 12;
constexpr int kThinWeight = 1;
const char* const kSelection = "selection-background-color:rgb(139,167,201)";

// These values index kClassNames, the columns of kFlags, m_classFlags, m_classNodes and the
// counters of CreateFileTree. A class added or moved here has to change in all of them together.
enum ClassIndex { kPhoto = 0, kMusic = 1, kVideo = 2, kOther = 3, kClassCount = 4 };
const char* const kClassNames[kClassCount] = {"Photo", "Music", "Video", "Other"};

// The default branch serves kOther and also catches an index outside the enum. The classes are
// asked independently, so a type that two predicates accept gets a node under both.
bool classAccepts(int cls, const QString& type)
{
    switch (cls) {
    case kPhoto:
        return QDataUtilXXXXX::IsPhoto(type);
    case kMusic:
        return QDataUtilXXXXX::IsMusic(type);
    case kVideo:
        return QDataUtilXXXXX::IsVideo(type);
    default:
        return QDataUtilXXXXX::IsOther(type);
    }
}

QFont labelFont()
{
    QFont f;
    f.setPointSize(kLabelPoints);
    f.setWeight(kThinWeight);
    return f;
}

QPalette labelPalette()
{
    QPalette p;
    p.setColor(QPalette::WindowText, QColor(101, 101, 101));
    return p;
}

// The parent owns the button by Qt's rules; the destructor still deletes each one by hand, which
// also takes it off the parent's child list, so it is not deleted twice.
QImageButton* makeButton(QWidget* parent, int x, int y, const char* image)
{
    auto* b = new QImageButton(parent);
    b->move(x, y);
    b->setBtnImage(raw::res(image));
    return b;
}

// A type name that stands for a file system, not a file: the engine's own
// markers, left out of the final tree.
bool isFileSystemName(const QByteArray& name)
{
    // The FAT test is a case-sensitive prefix, so "FAT12" and "FAT32" match but "fat" does not;
    // the NTFS test takes the whole name in any case. Only CreateFileTree applies this filter, not
    // the live OnRefresh.
    return name.startsWith("FAT") || name.toLower() == "ntfs";
}

}  // namespace

// The order matters: InitBtnCtrl connects m_timer, so the timer exists first, and makeConnections
// needs every widget it names, so it follows them all. The engine callback is registered after
// that, when the adapter and the tree it feeds are in place.
QScaningDlg::QScaningDlg(QWidget* parent) : QImageDialog(parent)
{
    m_adapter = new QScanAdapter(this, this);
    // Empty flags take away the dialog's window type, so the page sits inside its parent instead
    // of opening as a window of its own.
    setWindowFlags(Qt::WindowFlags());
    setGeometry(0, 0, kPageWidth, kPageHeight);
    SetImageBackgroud(raw::res("/image/m_RawScanningDlg.png"));
    // Made without a parent, so nothing but the destructor frees it.
    m_timer = new QTimer();
    InitBtnCtrl();
    InitTreeCtrl();
    m_thumbs = new QPagedThumbViewer(this);
    // When shown, the viewer spans y 76 to 433 and so covers both the preview (78 to 288) and the
    // table (290 to 425). Being created after them, it lies on top.
    m_thumbs->setGeometry(238, 76, 562, 357);
    m_thumbs->hide();
    makeConnections();
    AddFoundFileCallBack(&QScaningDlg::CallBackFun, this);
    updateControls();
}

void QScaningDlg::InitBtnCtrl()
{
    m_btnBack = makeButton(this, 30, 440, "/image/btn_back.png");
    m_btnRecovery = makeButton(this, 630, 440, "/image/btn_recovery.png");
    m_btnPause = makeButton(this, 570, 25, "/image/button_pause.png");
    // Continue shares Pause's place, so just one of the two should be visible at a time; a page
    // starts with Pause.
    m_btnContinue = makeButton(this, 570, 25, "/image/btn_continue.png");
    m_btnContinue->hide();
    m_btnStop = makeButton(this, 670, 25, "/image/button_stop.png");

    m_search = new lineedit(this);
    m_search->move(450, 20);
    m_search->hide();

    m_percent = new QLabel(this);
    m_percent->setGeometry(532, 25, 50, 20);
    m_percent->setFont(labelFont());
    m_percent->setPalette(labelPalette());

    m_btnLeft = makeButton(this, 708, 56, "/image/btn_left.png");
    m_btnLeft->setEnabled(false);
    m_btnMid = makeButton(this, 738, 56, "/image/btn_mid.png");
    m_btnRight = makeButton(this, 768, 56, "/image/btn_right_deep.png");
    m_btnRight->setEnabled(false);

    m_table = new QTableWidget(this);
    m_table->setGeometry(238, 290, 562, 135);
    m_table->setColumnCount(4);
    // The last column takes what is left beside the scroll bar, so its header is never cut.
    const int widths[] = {150, 120, 100};
    for (int c = 0; c < 3; ++c)
        m_table->setColumnWidth(c, widths[c]);
    // The three fixed columns take 150 + 120 + 100 = 370, so the fourth gets at most 192 of the
    // table's 562, less the frame and scroll bar.
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setHorizontalHeaderLabels({QStringLiteral("File Name"), QStringLiteral("File Size"),
                                        QStringLiteral("File Type"), QStringLiteral("Modification Time")});
    m_table->setShowGrid(false);
    m_table->setFont(labelFont());
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The cells must stay read-only: snapshotJobs takes a ticked cell's text as the output file
    // name. Check boxes still work without edit triggers.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setStyleSheet(QLatin1String(kSelection));

    m_progress = new QProgressBar(this);
    m_progress->setGeometry(40, 25, 470, 15);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);

    m_selectAll = new QCheckBox(QStringLiteral("Select all"), this);
    m_selectAll->setFont(QFont(QStringLiteral("Arial"), 12, 50));
    // The size hint depends on the font and the text, so the font has to be set before this line.
    m_selectAll->setGeometry(QRect(QPoint(238, 430), m_selectAll->sizeHint()));

    m_scanning = new QLabel(QStringLiteral("Scanning, please wait ..."), this);
    m_scanning->setGeometry(42, 3, 200, 20);
    m_scanning->setFont(labelFont());
    m_scanning->setPalette(labelPalette());

    m_preview = new QPreviewImageCtrl(this);
    m_preview->setGeometry(238, 78, 562, 210);
    m_preview->SetShowStyle(tagPreviewImageStyle(1));
    m_preview->SetImage(raw::res("/image/OperationTip.png"));

    connect(m_timer, SIGNAL(timeout()), this, SLOT(OnTimer()));
}

void QScaningDlg::InitTreeCtrl()
{
    m_tree = new QTreeWidget(this);
    m_tree->setGeometry(0, 77, 238, 348);
    m_tree->setStyleSheet(QLatin1String(kSelection));
    m_tree->setHeaderHidden(true);
    QFont f;
    f.setPointSize(kTreePoints);
    f.setWeight(kThinWeight);
    m_tree->setFont(f);
    InitTreeNode();
}

// Puts the tree back to a lone unticked root. Class nodes are not made here: SetScanType adds them
// under the new m_root, so it has to run after this.
void QScaningDlg::InitTreeNode()
{
    if (m_tree) {
        const int count = m_tree->topLevelItemCount();
        for (int i = 0; i < count; ++i) {
            // Deleting a top-level item removes it from the tree and shifts the rest down, so
            // index 0 is the next one each time round.
            QTreeWidgetItem* top = m_tree->topLevelItem(0);
            DeleteChildItem(top);
            delete top;
        }
        for (QTreeWidgetItem*& node : m_classNodes)
            node = nullptr;
    }
    m_tree->clear();
    m_root = new QTreeWidgetItem(m_tree);
    m_root->setText(0, QStringLiteral("All files"));
    m_root->setIcon(0, QIcon(raw::res("/image/diskIcon.png")));
    // No auto-tristate flag is set, so Qt does not carry a tick from the root to its children;
    // code has to set their states. Dragging and dropping, on by default for an item, is left out.
    m_root->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    m_root->setCheckState(0, Qt::Unchecked);
}

// These string-based connections are resolved at run time: a renamed slot or a changed signature
// still compiles and then fails with just a warning. Where one signal has two slots, as Stop's
// click does, Qt calls them in the order they are connected here.
void QScaningDlg::makeConnections()
{
    connect(m_search, SIGNAL(aaaa(QString)), this, SLOT(AAAA(QString)));
    connect(this, SIGNAL(testxxx()), this, SLOT(OnStopClicked()));
    // Blocking, so the emitting thread waits until OnToProgressDlgClose has returned, its outcome
    // notice included. Emitting this from the GUI thread would deadlock.
    connect(this, SIGNAL(toProgressClose()), this, SLOT(OnToProgressDlgClose()), Qt::BlockingQueuedConnection);
    connect(this, SIGNAL(Progress_To100()), this, SLOT(On_Progress_TO100()));
    connect(m_btnLeft, SIGNAL(clicked()), this, SLOT(OnBtnleft()));
    connect(m_btnMid, SIGNAL(clicked()), this, SLOT(OnBtnMid()));
    connect(m_btnRight, SIGNAL(clicked()), this, SLOT(OnBtnRight()));
    connect(m_btnPause, SIGNAL(clicked()), this, SLOT(OnPause()));
    connect(m_btnContinue, SIGNAL(clicked()), this, SLOT(OnContinue()));
    connect(m_btnStop, SIGNAL(clicked()), this, SLOT(OnStopScanThreed()));
    connect(m_btnBack, SIGNAL(clicked()), this, SLOT(OnBtnBack()));
    connect(m_btnRecovery, SIGNAL(clicked()), this, SLOT(OnBtnRecovery()));
    connect(m_btnStop, SIGNAL(clicked()), this, SLOT(Btnback_and_BtnRecovery_state_changed()));
    connect(m_selectAll, SIGNAL(clicked()), this, SLOT(selectALL()));
    connect(m_thumbs, SIGNAL(onItemcheckchanged(int, bool)), this, SLOT(onItemchanged(int, bool)));
    connect(this, SIGNAL(Raw_Recovery_TableWidgetItem_Changed()), this, SLOT(On_Raw_Recovery_TableWidgetItem_Changed()));
    connect(m_thumbs, SIGNAL(Select_Table_Item_All(bool)), this, SLOT(On_Select_Table_Item_All(bool)));
    connect(m_table, SIGNAL(itemSelectionChanged()), this, SLOT(OnTableWidgetItemPageUpOrPageDown()));
    // cellChanged fires for changes made by code as well as by the user, so whatever fills or
    // edits the table runs OnCellChanged unless it blocks the table's signals first.
    connect(m_table, SIGNAL(cellChanged(int, int)), this, SLOT(OnCellChanged(int, int)));
    connect(m_table, SIGNAL(itemClicked(QTableWidgetItem*)), this, SLOT(OnTableItemClicked(QTableWidgetItem*)));
    connect(m_table, SIGNAL(cellClicked(int, int)), this, SLOT(OnCellClicked()));
    connect(m_tree, SIGNAL(itemSelectionChanged()), this, SLOT(OnTreeItemClickCheckBox()));
    connect(m_tree, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this, SLOT(OnItemClicked(QTreeWidgetItem*)));
    connect(m_tree, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this,
            SLOT(OnItemClickTree_CheckState(QTreeWidgetItem*, int)));
    connect(m_tree, SIGNAL(itemSelectionChanged()), this, SLOT(OnitemSelectionChanged()));
}

QScaningDlg::~QScaningDlg()
{
    // Set before the worker is ended, so that OnToProgressDlgClose returns without showing a copy
    // outcome on a page that is going away.
    m_closing = true;
    // A scan or copy still running (the program closing mid-scan) ends first:
    // its thread calls back into this page until it has returned.
    endRunningScan();
    Stop();
    // Pairs with AddFoundFileCallBack in the constructor, which gave the engine this page's
    // address.
    RemoveFoundFileCallback(this);
    Search_FileHeadRceoverMian_exit();
    m_timer->stop();
    // Taking the trees and the table apart must not run the selection slots.
    for (QObject* sender : std::initializer_list<QObject*>{m_tree, m_table, m_search, m_thumbs})
        if (sender)
            sender->blockSignals(true);

    delete m_adapter;
    // CallBackFun and CreateFileTree test this pointer before using it, so it must not be left
    // dangling.
    m_adapter = nullptr;
    delete m_preview;
    delete m_timer;
    delete m_scanning;
    delete m_progress;
    delete m_scanOver;
    delete m_btnBack;
    delete m_btnRecovery;
    delete m_btnStop;
    delete m_btnPause;
    delete m_percent;
    delete m_btnContinue;
    delete m_selectAll;
    delete m_search;
    delete m_btnLeft;
    delete m_btnMid;
    delete m_btnRight;
    delete m_thumbs;
    delete m_progressDlg;
    delete m_saveDlg;
    // Class nodes taken out of the final tree are no longer the tree's to delete.
    for (QTreeWidgetItem*& node : m_classNodes) {
        // No parent and no tree means CreateFileTree removed the node for having no finds. The
        // test reads the nodes themselves, so it has to come before the tree's items are deleted
        // below; nodes still in the tree are left for that step.
        if (node && !node->parent() && !node->treeWidget())
            delete node;
        node = nullptr;
    }
    if (m_tree) {
        const int count = m_tree->topLevelItemCount();
        for (int i = 0; i < count; ++i) {
            QTreeWidgetItem* top = m_tree->topLevelItem(0);
            DeleteChildItem(top);
            delete top;
        }
        delete m_tree;
    }
    // Works on m_table, so it comes before the table is deleted.
    DeleteTableNode();
    delete m_table;
}

// Selects which classes the page shows and adds their nodes under the current root. It has to run
// before finds arrive, because OnRefresh drops a type whose class has no flag or no node.
void QScaningDlg::SetScanType(tagScanFileType type)
{
    static const bool kFlags[5][kClassCount] = {
        {true, true, true, true},     // all files
        {true, false, false, false},  // photo
        {false, true, false, false},  // music
        {false, false, true, false},  // video
        {false, false, false, true},  // others
    };
    // The type's value is the row number, so kFlags must keep the order of the enum. A value out
    // of range falls back to row 0, which shows all four classes.
    const int row = (type >= SCAN_FILE_ALL && type <= SCAN_FILE_OTHERS) ? int(type) : 0;
    for (int c = 0; c < kClassCount; ++c)
        m_classFlags[c] = kFlags[row][c];
    for (int c = 0; c < kClassCount; ++c)
        if (m_classFlags[c])
            m_classNodes[c] = addClassNode(c);
    m_tree->expandAll();
}

QTreeWidgetItem* QScaningDlg::addClassNode(int cls)
{
    auto* node = new QTreeWidgetItem(m_root);
    node->setText(0, QLatin1String(kClassNames[cls]));
    node->setIcon(0, QIcon(raw::res("/image/pic_all_files.png")));
    node->setCheckState(0, Qt::Unchecked);
    return node;
}

// Keeps the pointer alone: the partition must stay alive while copyFind and findReader read
// through it.
void QScaningDlg::SetScanPartition(Partiton_Struct* partition)
{
    m_partition = partition;
}

// READ_MODE_SAVED makes OnBtnBack return to the saved-scan list without offering to save.
void QScaningDlg::setReadmode(Read_Mode_TYPE mode)
{
    m_readMode = mode;
}

// Runs on the scanning thread for each record the engine reports; page is the pointer registered
// in the constructor. It touches no widget itself, and passes just a type's name on, not the
// record.
void QScaningDlg::CallBackFun(void* record, int kind, void* page)
{
    auto* self = static_cast<QScaningDlg*>(page);
    if (!self)
        return;
    // Held here while paused: the engine finds nothing more until Continue.
    self->WaitIfPaused();
    if (kind != SCAN_RAW)
        return;
    const char* type = Get_Type(record);
    const QString name = type ? QString::fromLatin1(type) : QString();
    // The live tree shows each type once: only a new one goes to the GUI thread.
    if (self->m_adapter && !self->m_reportedTypes.contains(name)) {
        // With 5000 finds of one type the GUI thread is asked once, so the scan is not held up by
        // each find. A null type becomes an empty name, which OnRefresh ignores.
        self->m_reportedTypes.insert(name);
        self->m_adapter->DoRefreshTree(name);
    }
}

// Adds a type to the live tree, under each enabled class that accepts it. The text is the bare
// name, with no count; CreateFileTree later replaces these nodes with counted ones.
void QScaningDlg::OnRefresh(QString type)
{
    if (type.isEmpty())
        return;
    for (int c = 0; c < kClassCount; ++c) {
        QTreeWidgetItem* node = m_classNodes[c];
        if (!m_classFlags[c] || !node || !classAccepts(c, type))
            continue;
        bool shown = false;
        // Compares by exact text, so a name reported again adds no second node.
        for (int i = 0; i < node->childCount() && !shown; ++i)
            shown = node->child(i)->text(0) == type;
        if (shown)
            return;
        auto* typeNode = new QTreeWidgetItem(node);
        typeNode->setText(0, type);
        typeNode->setIcon(0, QIcon(raw::res("/image/pic_all_files.png")));
        typeNode->setCheckState(0, Qt::Unchecked);
    }
}

// Empty, like the FAT slot below: this page lists raw finds, and CallBackFun drops records of
// other kinds.
void QScaningDlg::OnRefreshNtfs(NTFS_DEL_FILEINFO_t*) {}

void QScaningDlg::OnRefreshFat(tagStFatInfo*) {}

// Rebuilds the tree from the engine's finished list, one node per type with its count, and empties
// the table. OnBtnRecovery and OnBtnBack end a running scan before calling it, so the counts no
// longer change.
void QScaningDlg::CreateFileTree()
{
    // The final tree comes from the engine's list: collected names are not needed.
    if (m_adapter)
        m_adapter->Discard();
    for (QTreeWidgetItem*& node : m_classNodes) {
        // A class node that an earlier run removed for having no finds belongs to no tree, so
        // clear() would miss it. This has to precede clear(), which deletes the attached nodes and
        // would leave these pointers dangling.
        if (node && !node->parent() && !node->treeWidget())
            delete node;
        node = nullptr;
    }
    if (m_tree)
        m_tree->clear();
    DeleteTableNode();
    m_table->clearContents();

    m_root = new QTreeWidgetItem(m_tree);
    m_root->setText(0, QStringLiteral("All files"));
    m_root->setIcon(0, QIcon(raw::res("/image/diskIcon.png")));
    m_root->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    m_root->setCheckState(0, Qt::Unchecked);
    for (int c = 0; c < kClassCount; ++c)
        if (m_classFlags[c])
            m_classNodes[c] = addClassNode(c);

    quint64 counters[kClassCount] = {0, 0, 0, 0};
    const QIcon icon(raw::res("/image/pic_all_files.png"));
    int types = 0;
    while (const char* dir = Get_Dir()) {
        // The engine ends its list with a null; the bound only guards a broken one.
        if (++types > raw::kMaxTypes)
            break;
        const QByteArray name(dir);
        if (isFileSystemName(name))
            continue;
        const int count = GetScanFileCount(name.constData());
        const QString typeName = QString::fromLatin1(name);
        // snapshotJobs gets the type back by cutting this text at its last "(": "jpg(12)" gives
        // "jpg", which is then passed to Get_File_pr. Another format here would break the copy.
        const QString text = QStringLiteral("%1(%2)").arg(typeName).arg(count);
        for (int c = 0; c < kClassCount; ++c) {
            if (!classAccepts(c, typeName) || !m_classFlags[c] || !m_classNodes[c])
                continue;
            auto* node = new QTreeWidgetItem(m_classNodes[c]);
            node->setText(0, text);
            node->setIcon(0, icon);
            node->setCheckState(0, Qt::Unchecked);
            // A type shown under two classes is counted in both, and so twice in the total.
            counters[c] += static_cast<quint64>(count);
        }
    }
    // Get_Dir starts again after its null: leave it there for the next reader.
    quint64 total = 0;
    for (int c = 0; c < kClassCount; ++c) {
        if (!m_classFlags[c] || !m_classNodes[c])
            continue;
        m_classNodes[c]->setText(0, QStringLiteral("%1(%2)").arg(QLatin1String(kClassNames[c])).arg(counters[c]));
        // removeChild detaches the node without deleting it. m_classNodes keeps the pointer, and
        // the next CreateFileTree or the destructor frees it.
        if (counters[c] == 0)
            m_root->removeChild(m_classNodes[c]);
        total += counters[c];
    }
    m_root->setText(0, QStringLiteral("All files(%1)").arg(total));
    m_root->setExpanded(true);
}

// Counts by asking for index 0, 1, 2 and so on until the engine returns null: if 0 to 11 exist and
// 12 does not, the result is 12. Head_Recovery_Tree_File walks the same indexes to copy the finds.
// The cost is one engine call per find.
int QScaningDlg::GetScanFileCount(const char* type)
{
    int count = 0;
    while (count < raw::kMaxFindsPerType && Get_File_pr(type, count))
        ++count;
    return count;
}

// Deletes everything below item, deepest nodes first, but not item itself, which stays the
// caller's to delete. A null item is ignored.
void QScaningDlg::DeleteChildItem(QTreeWidgetItem* item)
{
    if (!item)
        return;
    while (item->childCount() > 0) {
        QTreeWidgetItem* child = item->takeChild(item->childCount() - 1);
        DeleteChildItem(child);
        // A class node may be among those deleted; clearing its entry keeps later code from using
        // a freed node.
        for (QTreeWidgetItem*& node : m_classNodes)
            if (node == child)
                node = nullptr;
        delete child;
    }
}

void QScaningDlg::DeleteTableNode()
{
    if (!m_table)
        return;
    // Removing rows would otherwise run the selection slots on a half-emptied table. The blocker
    // restores the earlier signal state when it leaves scope.
    const QSignalBlocker quiet(m_table);
    while (m_table->rowCount() > 0)
        m_table->removeRow(m_table->rowCount() - 1);
}

QTreeWidgetItem* QScaningDlg::rootNode() const
{
    // Reads the tree instead of m_root, so an empty tree gives null; snapshotJobs and
    // Head_Recovery_Tree_File rely on that test.
    return m_tree ? m_tree->topLevelItem(0) : nullptr;
}
