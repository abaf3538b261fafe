// Implementation notes: the window owns one worker (the QUtilThread base).
// The worker scans once; later runs copy. Found records reach the GUI thread
// through the scan adapter in batches; the sweep never waits for a record to
// be placed, and the final build replaces what the batches placed, so the
// build and the release of the results forget what is still collected.
// Pause holds the sweep at its next progress step and the placing with it. The progress word is cleared before the worker
// starts, so a 100 or a stop request left by an earlier operation can
// neither end the new scan at once nor stop it before it begins. Tear-down
// runs in one order everywhere: stop request, stop and wait (GUI events keep
// flowing, so a hand-over in progress completes), remove the found-file
// callback, release the library's results, then the children.
#include "lost_file_scan_dlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

#include <Brisquet/Brisquet.h>
#include <Halvric/Halvric.h>
#include <Marlowen/Marlowen.h>
#include <Orvelle/Orvelle.h>
#include <Torbellin/Torbellin.h>

#include "data_util.h"
#include "kx/found_files.h"
#include "lost_file_records.h"
#include "page_host.h"
#include "message_dialogs.h"
#include "preview_widgets.h"
#include "progress_dialog.h"
#include "saved_scan_index.h"
#include "thumb_viewer.h"

namespace {

constexpr int kTimerMs = 200;
constexpr int kBuildSliceMs = 30;
constexpr int kFullProgress = 100;
constexpr int kFontPoints = 12;
constexpr int kSaveFatKind = 3;
constexpr int kSaveNtfsKind = 1;
constexpr int kSaveHfsKind = 8;
const char* const kScanFileName = "/velorum.res";

// Which library the worker left results in.
enum Scanned { kScannedNone = 0, kScannedFat, kScannedNtfs, kScannedExt2, kScannedExt3, kScannedHfs };

QString res(const char* path)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(path);
}

QImageButton* makeButton(QWidget* parent, const char* image, int x, int y)
{
    auto* b = new QImageButton(parent);
    b->setBtnImage(res(image));
    b->move(x, y);
    return b;
}

}  // namespace

LostFileScanDlg::LostFileScanDlg(QWidget* parent) : QImageDialog(parent)
{
    qRegisterMetaType<FatRecordList*>("QList<stPFatInFo> *");
    qRegisterMetaType<NtfsRecordList*>("QList<PNTFS_DEL_FILEINFO> *");
    qRegisterMetaType<HfsRecordList*>("QList<PHFS_DEL_FILEINFO>*");
    qRegisterMetaType<Ext2RecordList*>("QList<EXT2_FILE_INFO*>*");
    m_adapter = new QScanAdapter(static_cast<IScanCallBack*>(this), this);
    m_fileIcon = QIcon(res("/image/pic_all_files.png"));
    setWindowFlags(Qt::Widget);
    setGeometry(0, 0, 800, 500);
    SetImageBackgroud(res("/image/m_RawScanningDlg.png"));
    buildWidgets();
    InitTreeCtrl();
    m_thumbs = new QPagedThumbViewer(this);
    m_thumbs->setGeometry(238, 76, 562, 357);
    m_thumbs->hide();
    connectWidgets();
    m_buildTimer = new QTimer(this);
    connect(m_buildTimer, &QTimer::timeout, this, [this] {
        if (m_closing || !m_ntfsBuild)
            cancelPendingBuild();
        else
            runNtfsSlice(kBuildSliceMs);
    });
    AddFoundFileCallBack(&LostFileScanDlg::CallBackFun, this);
}

void LostFileScanDlg::buildWidgets()
{
    m_btnBack = makeButton(this, "/image/btn_back.png", 30, 440);
    m_btnBack->setEnabled(false);
    m_btnRecovery = makeButton(this, "/image/btn_recovery.png", 620, 440);
    m_btnRecovery->setEnabled(false);
    m_btnPause = makeButton(this, "/image/button_pause.png", 560, 22);
    m_btnContinue = makeButton(this, "/image/btn_continue.png", 560, 22);
    m_btnContinue->hide();
    m_btnStop = makeButton(this, "/image/button_stop.png", 645, 22);

    m_preview = new QPreviewImageCtrl(this);
    m_preview->setGeometry(238, 78, 562, 210);
    m_preview->SetShowStyle(PreviewStyleFit);
    m_preview->SetImage(res("/image/OperationTip.png"));

    m_table = new QTableWidget(this);
    m_table->setGeometry(238, 290, 562, 135);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->hide();
    m_table->setColumnCount(4);
    m_table->setHorizontalHeaderLabels({QStringLiteral("File Name"), QStringLiteral("File Size"),
                                        QStringLiteral("Files Type "), QStringLiteral("  Modification Time ")});
    // The last column takes what is left beside the scroll bar, so its header is never cut.
    const int widths[] = {150, 110, 100};
    for (int c = 0; c < 3; ++c)
        m_table->setColumnWidth(c, widths[c]);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->setStyleSheet(QStringLiteral("selection-background-color:rgb(139,167,201)"));

    m_btnClass = makeButton(this, "/image/btn_class_deep.png", 2, 56);
    m_btnClass->setEnabled(false);
    m_btnList = makeButton(this, "/image/BBBB.png", 70, 56);
    m_btnFilter = makeButton(this, "/image/btn_fliter.png", 138, 56);
    m_btnFilter->setEnabled(false);
    m_btnLeft = makeButton(this, "/image/btn_left.png", 708, 56);
    m_btnLeft->setEnabled(false);
    m_btnMid = makeButton(this, "/image/btn_mid.png", 738, 56);
    m_btnRight = makeButton(this, "/image/btn_right_deep.png", 768, 56);
    m_btnRight->setEnabled(false);

    QFont font;
    font.setPointSize(kFontPoints);
    QPalette grey;
    grey.setColor(QPalette::WindowText, QColor(101, 101, 101));
    m_progress = new QProgressBar(this);
    m_progress->setGeometry(40, 25, 460, 15);
    m_progress->setRange(0, kFullProgress);
    m_progress->setValue(0);
    m_progress->setFont(font);
    m_progress->setPalette(grey);

    m_selectAll = new QCheckBox(QStringLiteral("select all"), this);
    m_selectAll->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Normal));
    m_selectAll->setGeometry(QRect(QPoint(240, 430), m_selectAll->sizeHint()));

    m_status = new QLabel(QStringLiteral("Scanning, please wait ..."), this);
    // Wide enough for the six-dot text at this font.
    m_status->setGeometry(40, 3, 280, 22);
    m_status->setFont(font);
    m_status->setPalette(grey);
    m_percent = new QLabel(QStringLiteral("0%"), this);
    m_percent->setGeometry(510, 20, 50, 30);
    m_percent->setFont(font);
    m_percent->setPalette(grey);

    m_search = new lineedit(this);
    m_search->move(450, 20);
    m_search->hide();

    m_timer = new QTimer;
    connect(m_timer, SIGNAL(timeout()), this, SLOT(OnTimer()));
    connect(m_timer, SIGNAL(timeout()), this, SLOT(OnTimerTip()));
}

void LostFileScanDlg::InitTreeCtrl()
{
    if (m_treeState == 1 && !m_classTree) {
        QFont font;
        font.setPointSize(kFontPoints);
        auto makeTree = [&](int height) {
            auto* tree = new QTreeWidget(this);
            tree->setGeometry(0, 77, 238, height);
            tree->header()->hide();
            tree->header()->setStretchLastSection(true);
            tree->setStyleSheet(QStringLiteral("selection-background-color:rgb(139,167,201)"));
            tree->setFont(font);
            return tree;
        };
        m_classTree = makeTree(349);
        m_folderTree = makeTree(347);
        m_folderTree->hide();
    }
    InitTreeNode();
    m_classTree->expandAll();
    m_folderTree->expandAll();
}

void LostFileScanDlg::InitTreeNode()
{
    m_classRoot = new QTreeWidgetItem(m_classTree);
    m_classRoot->setText(0, QStringLiteral("All files"));
    m_classRoot->setIcon(0, QIcon(res("/image/diskIcon.png")));
    m_classRoot->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    m_classRoot->setCheckState(0, Qt::Unchecked);
    m_folderRoot = new QTreeWidgetItem(m_folderTree);
    m_folderRoot->setText(0, QStringLiteral("All files"));
    m_folderRoot->setIcon(0, QIcon(res("/image/icon_file.png")));
    m_folderRoot->setCheckState(0, Qt::Unchecked);
}

void LostFileScanDlg::connectWidgets()
{
    connect(this, SIGNAL(To_progressDlg_Close()), this, SLOT(On_To_progressDlg_Close()),
            Qt::BlockingQueuedConnection);
    connect(this, SIGNAL(To_progress_100()), this, SLOT(OnProgressBarTo_100()));
    connect(m_btnLeft, SIGNAL(clicked()), this, SLOT(OnBtnLeft()));
    connect(m_btnMid, SIGNAL(clicked()), this, SLOT(OnBtnMid()));
    connect(m_btnRight, SIGNAL(clicked()), this, SLOT(OnBtnRight()));
    connect(m_btnPause, SIGNAL(clicked()), this, SLOT(OnPause()));
    connect(m_btnContinue, SIGNAL(clicked()), this, SLOT(OnContinue()));
    connect(m_btnStop, SIGNAL(clicked()), this, SLOT(OnStopScanThreed()));
    connect(m_btnBack, SIGNAL(clicked()), this, SLOT(OnBtnBack()));
    connect(m_btnRecovery, SIGNAL(clicked()), this, SLOT(OnBtnRecovery()));
    connect(m_search, SIGNAL(aaaa(QString)), this, SLOT(AAAA(QString)));
    connect(m_btnStop, SIGNAL(clicked()), this, SLOT(Btnback_and_BtnRecovery_state_changed()));
    connect(this, SIGNAL(threadStopHfs(void*)), this, SLOT(CreatHfsFileTree(void*)), Qt::BlockingQueuedConnection);
    connect(this, SIGNAL(threadStopedFat(StLinkNode*)), this, SLOT(CreateFatFileTree(StLinkNode*)),
            Qt::BlockingQueuedConnection);
    connect(this, SIGNAL(threadStopdNtfs(NTFS_DEL_FILEINFO*)), this, SLOT(CreateNtfsFileTree(NTFS_DEL_FILEINFO*)),
            Qt::BlockingQueuedConnection);
    connect(this, SIGNAL(threadStopdExt3()), this, SLOT(CreateExt3FileTree()), Qt::BlockingQueuedConnection);
    connect(this, SIGNAL(threadStopedExt2(void*)), this, SLOT(CreateExt2FileTree(void*)),
            Qt::BlockingQueuedConnection);
    // The end of a sweep is shown at once, after its build has started,
    // not at the next tick of the progress timer.
    const auto tickNow = [this] {
        if (!m_closing && m_timer && m_timer->isActive())
            OnTimer();
    };
    connect(this, &LostFileScanDlg::threadStopHfs, this, tickNow, Qt::QueuedConnection);
    connect(this, &LostFileScanDlg::threadStopedFat, this, tickNow, Qt::QueuedConnection);
    connect(this, &LostFileScanDlg::threadStopdNtfs, this, tickNow, Qt::QueuedConnection);
    connect(this, &LostFileScanDlg::threadStopdExt3, this, tickNow, Qt::QueuedConnection);
    connect(this, &LostFileScanDlg::threadStopedExt2, this, tickNow, Qt::QueuedConnection);
    connect(m_selectAll, SIGNAL(clicked()), this, SLOT(SelectAll()));
    connect(m_btnClass, SIGNAL(clicked()), this, SLOT(On_Btn_Class()));
    connect(m_btnList, SIGNAL(clicked()), this, SLOT(On_Btn_List()));
    connect(m_btnFilter, SIGNAL(clicked()), this, SLOT(On_Btn_fliter()));
    connect(m_thumbs, SIGNAL(onItemcheckchanged(int,bool)), this, SLOT(OnTableChanged(int,bool)));
    connect(this, SIGNAL(TableWidgetItemChanged()), this, SLOT(ON_TableWidgetItemChanged()));
    connect(m_thumbs, SIGNAL(Select_Table_Item_All(bool)), this, SLOT(On_Select_Table_Item_All(bool)));
    connect(m_table, SIGNAL(itemClicked(QTableWidgetItem*)), this, SLOT(OnTableWidgetItemClicked(QTableWidgetItem*)));
    connect(m_table, SIGNAL(itemSelectionChanged()), this, SLOT(OnTableWidgetItemPageUpOrPageDown()));
    connect(m_table, SIGNAL(cellClicked(int,int)), this, SLOT(OnCellClickedTable(int,int)));
    connect(m_classTree, SIGNAL(itemSelectionChanged()), this, SLOT(OnMulPreviewPage()));
    connect(m_classTree, SIGNAL(itemSelectionChanged()), this, SLOT(On_TreeItemClick_CheckBox()));
    connect(m_classTree, SIGNAL(itemSelectionChanged()), this, SLOT(OnItemSeleteChanged()));
    connect(m_classTree, SIGNAL(itemClicked(QTreeWidgetItem*,int)), this, SLOT(OnItemClicked(QTreeWidgetItem*,int)));
    connect(m_folderTree, SIGNAL(itemSelectionChanged()), this, SLOT(OnMulPreviewPage()));
    connect(m_folderTree, SIGNAL(itemSelectionChanged()), this, SLOT(ListFile_checkBoxStateChanged()));
    connect(m_folderTree, SIGNAL(itemSelectionChanged()), this, SLOT(OnItemSeleteChanged()));
    connect(m_folderTree->horizontalScrollBar(), SIGNAL(valueChanged(int)), this, SLOT(scrollbarchange(int)));
    connect(m_folderTree, SIGNAL(itemClicked(QTreeWidgetItem*,int)), this,
            SLOT(OnItemClickedB(QTreeWidgetItem*,int)));
    connect(m_folderTree, SIGNAL(itemClicked(QTreeWidgetItem*,int)), this,
            SLOT(on_treeWidget_itemClicked(QTreeWidgetItem*,int)));
}

LostFileScanDlg::~LostFileScanDlg()
{
    m_closing = true;
    setEnabled(false);
    set_ExportsData(false);
    m_adapter->HoldScan(false);
    Stop();
    RemoveFoundFileCallback(this);
    releaseResults();
    delete m_preview;
    m_preview = nullptr;
    delete m_scanOver;
    m_scanOver = nullptr;
    delete m_timer;
    m_timer = nullptr;
    delete m_sourceVolume;
    m_sourceVolume = nullptr;
    // Nothing a dying widget emits may reach this half-destroyed window.
    for (QObject* sender : {static_cast<QObject*>(m_classTree), static_cast<QObject*>(m_folderTree),
                            static_cast<QObject*>(m_table), static_cast<QObject*>(m_search),
                            static_cast<QObject*>(m_thumbs)})
        if (sender)
            disconnect(sender, nullptr, this, nullptr);
    delete m_search;
    m_search = nullptr;
    delete m_thumbs;
    m_thumbs = nullptr;
    delete m_table;
    m_table = nullptr;
    // The trees go before their record lists, so no item outlives the list it points to.
    delete m_classTree;
    m_classTree = nullptr;
    delete m_folderTree;
    m_folderTree = nullptr;
    freeRecordLists();
}

void LostFileScanDlg::releaseResults()
{
    // A build in slices walks the library's list: it ends first.
    cancelPendingBuild();
    if (m_adapter)
        m_adapter->Discard();
    switch (m_scannedWith.load()) {
    case kScannedFat:
        fat_exit();
        break;
    case kScannedNtfs:
        if (m_ntfsList)
            NTFS_Free_File_Info(m_ntfsList);
        GlobSaveDelInFo = nullptr;
        NTFS_Free_Glod_Exit();
        break;
    case kScannedExt2:
        ext2_exit();
        break;
    case kScannedExt3:
        Search_FileHeadRceoverMian_exit();
        break;
    case kScannedHfs:
        hfsp_exit();
        break;
    default:
        break;
    }
    m_scannedWith.store(kScannedNone);
    m_fatList = nullptr;
    m_ntfsList = nullptr;
    m_ext2List = nullptr;
    m_hfsList = nullptr;
}

void LostFileScanDlg::freeRecordLists()
{
    cancelPendingBuild();
    m_fatLists.clear();
    m_ntfsLists.clear();
    m_hfsLists.clear();
    m_ext2Lists.clear();
}

void LostFileScanDlg::CallBackFun(void* record, int kind, void* context)
{
    auto* self = static_cast<LostFileScanDlg*>(context);
    if (!self || !record || self->m_closing)
        return;
    if (kind == SCAN_FAT)
        self->m_adapter->DoRefreshTreeFat(static_cast<tagStFatInfo*>(record));
    else if (kind == SCAN_NTFS)
        self->m_adapter->DoRefreshTreeNtfs(static_cast<NTFS_DEL_FILEINFO_t*>(record));
}

void LostFileScanDlg::SetScanType(tagScanFileType type)
{
    m_fileClass = type;
    if (type >= SCAN_FILE_ALL && type <= SCAN_FILE_OTHERS) {
        const bool all = type == SCAN_FILE_ALL;
        m_classFlags[kPhoto] = all || type == SCAN_FILE_PHOTO;
        m_classFlags[kMusic] = all || type == SCAN_FILE_MUSIC;
        m_classFlags[kVideo] = all || type == SCAN_FILE_VIDEO;
        m_classFlags[kOther] = all || type == SCAN_FILE_OTHERS;
    }
    makeClassNodes();
}

void LostFileScanDlg::makeClassNodes()
{
    static const char* const kNames[kClassCount] = {"Photo", "Music", "Video", "Other"};
    forgetExtensionNodes();
    for (int c = 0; c < kClassCount; ++c) {
        m_classNodes[c] = nullptr;
        if (!m_classFlags[c])
            continue;
        auto* node = new QTreeWidgetItem(m_classRoot, 0);
        node->setText(0, QLatin1String(kNames[c]));
        node->setIcon(0, QIcon(res("/image/icon_file.png")));
        node->setCheckState(0, Qt::Unchecked);
        m_classNodes[c] = node;
    }
}

Partiton_Struct* LostFileScanDlg::SetScanPartition(Partiton_Struct* partition)
{
    m_partition = partition;
    if (partition)
        m_typeName = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(partition->type));
    return partition;
}

tagStLinkNode* LostFileScanDlg::setFat(tagStLinkNode* list)
{
    m_fatList = list;
    if (list)
        m_scannedWith.store(kScannedFat);
    return list;
}

NTFS_DEL_FILEINFO_t* LostFileScanDlg::setNtfs(NTFS_DEL_FILEINFO_t* list)
{
    m_ntfsList = list;
    if (list)
        m_scannedWith.store(kScannedNtfs);
    return list;
}

hfsp_file_list_Journal* LostFileScanDlg::setHfs(hfsp_file_list_Journal* list)
{
    m_hfsList = list;
    if (list)
        m_scannedWith.store(kScannedHfs);
    return list;
}

void LostFileScanDlg::setReadMode(Read_Mode_TYPE mode)
{
    m_readMode = mode;
}

void LostFileScanDlg::start()
{
    // A 100 or a stop request left by the previous operation must not end this one.
    set_ExportsData(true);
    m_scanTypeName = m_typeName;
    m_workerRunning.store(true);
    Start();
    m_timer->start(kTimerMs);
}

void LostFileScanDlg::OnExecute()
{
    struct RunningMark {
        std::atomic<bool>& flag;
        ~RunningMark() { flag.store(false); }
    } mark{m_workerRunning};

    if (m_copyPending) {
        runCopyOut();
        emit To_progressDlg_Close();
        return;
    }
    if (!m_partition) {
        // No partition was chosen: end as a scan that found nothing.
        ExportsData_Finish();
        return;
    }
    // Refusals and failed reads of the sweep are counted, so its end can say
    // the volume was not read completely.
    m_readTrouble.store(0);
    m_fatLeftOut.store(0);
    struct TroubleCount {
        explicit TroubleCount(std::atomic<int>* count)
        {
            SetDiagnosticCallBack([](int, const char*, const char*, void* c) { ++*static_cast<std::atomic<int>*>(c); },
                                  DIAGNOSTIC_WARNING, count);
        }
        ~TroubleCount() { SetDiagnosticCallBack(nullptr, DIAGNOSTIC_ERROR, nullptr); }
    } trouble(&m_readTrouble);
    // Taken on the GUI thread before the worker started; the GUI never writes it while the worker runs.
    const QString typeName = m_scanTypeName;
    const QChar first = typeName.isEmpty() ? QChar() : typeName.at(0);
    if (first == QLatin1Char('F')) {
        if (!fat_init(m_partition))
            ++m_readTrouble;
        tagStLinkNode* list = fat_searchfile(1, &m_fatFiles, &m_fatFolders);
        m_fatLeftOut.store(fat_get_left_out_folders());
        m_fatList = list;
        m_scannedWith.store(kScannedFat);
        ExportsData_Finish();
        emit threadStopedFat(list);
    } else if (first == QLatin1Char('N')) {
        if (!Initi_Ntfs_InFo(m_partition))
            ++m_readTrouble;
        NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
        m_ntfsList = list;
        m_scannedWith.store(kScannedNtfs);
        ExportsData_Finish();
        emit threadStopdNtfs(list);
    } else if (typeName == QLatin1String("Ext2")) {
        if (!ext2_init(m_partition))
            ++m_readTrouble;
        tagStDirLinkNode* list = ext2_searchfile();
        m_ext2List = list;
        m_scannedWith.store(kScannedExt2);
        ExportsData_Finish();
        emit threadStopedExt2(list);
    } else if (typeName == QLatin1String("Ext3")) {
        m_scannedWith.store(kScannedExt3);
        Search_FileHeadRceoverMian(m_partition);
        ExportsData_Finish();
        emit threadStopdExt3();
    } else if (first == QLatin1Char('H')) {
        if (!hfsp_init(m_partition))
            ++m_readTrouble;
        auto* list = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1));
        m_hfsList = list;
        m_scannedWith.store(kScannedHfs);
        ExportsData_Finish();
        emit threadStopHfs(list);
    } else {
        // Nothing this window can sweep: end as a scan that found nothing.
        ExportsData_Finish();
    }
}

void LostFileScanDlg::OnTimer()
{
    flushNodeTexts();
    const int value = get_ExportsData();
    m_progress->setValue(value > kFullProgress ? kFullProgress : value);
    m_percent->setText(QStringLiteral("%1%").arg(value));
    if (m_progress->value() == kFullProgress && m_firstHundred) {
        m_firstHundred = false;
        emit To_progress_100();
    }
}

void LostFileScanDlg::OnTimerTip()
{
    if (m_blink) {
        m_status->setText(QStringLiteral("Scanning, please wait ......"));
        m_blink = false;
    } else {
        m_status->setText(QStringLiteral("Scanning, please wait ..."));
        m_blink = true;
    }
}

void LostFileScanDlg::OnPause()
{
    if (!m_displayPaused) {
        Pause();
        m_adapter->HoldScan(true);
        m_displayPaused = true;
    }
    m_btnPause->hide();
    m_btnContinue->show();
    m_timer->stop();
}

void LostFileScanDlg::OnContinue()
{
    if (m_displayPaused) {
        Resume();
        m_adapter->HoldScan(false);
        m_displayPaused = false;
    }
    m_btnPause->show();
    m_btnContinue->hide();
    m_timer->start(kTimerMs);
}

void LostFileScanDlg::OnStopClicked()
{
    flushNodeTexts();
    set_ExportsData(false);
    m_scanFinished = true;
    m_timer->stop();
    m_percent->hide();
    m_btnStop->hide();
    m_btnPause->hide();
    m_btnContinue->hide();
    m_progress->hide();
    m_status->hide();
    enableBackAndRecover();
    if (m_search)
        m_search->show();
    m_btnFilter->setEnabled(true);
    SetImageBackgroud(res("/image/LostScanOver.png"));
}

bool LostFileScanDlg::stopWorker()
{
    // The stop request first: a held sweep wakes to end, not to go on.
    set_ExportsData(false);
    m_adapter->HoldScan(false);
    Resume();
    return Stop();
}

void LostFileScanDlg::buildFromKeptList()
{
    if (m_treesBuilt)
        return;
    switch (lostfile::fsOfTypeName(m_typeName)) {
    case lostfile::Fs::Fat:
        CreateFatFileTree(m_fatList);
        break;
    case lostfile::Fs::Hfs:
        CreatHfsFileTree(m_hfsList);
        break;
    case lostfile::Fs::Ntfs:
        CreateNtfsFileTree(m_ntfsList);
        break;
    case lostfile::Fs::Ext2:
        CreateExt2FileTree(m_ext2List);
        break;
    default:
        break;
    }
}

void LostFileScanDlg::OnStopScanThreed()
{
    // Cancel gives back the state the question found: a paused scan stays paused.
    const bool wasPaused = m_displayPaused;
    if (!m_displayPaused) {
        Pause();
        m_adapter->HoldScan(true);
        m_displayPaused = true;
        m_timer->stop();
    }
    const int answer = askStop();
    if (answer == savedlg::ResultYes) {
        stopWorker();
        m_displayPaused = false;
        OnStopClicked();
        buildFromKeptList();
        askAndSaveScan();
    } else if (answer == savedlg::ResultNo) {
        stopWorker();
        m_displayPaused = false;
        m_timer->stop();
        OnStopClicked();
        buildFromKeptList();
    } else if (!wasPaused) {
        Resume();
        m_adapter->HoldScan(false);
        m_displayPaused = false;
        m_timer->start(kTimerMs);
    }
}

int LostFileScanDlg::askStop()
{
    if (lostfile::canSave(lostfile::fsOfTypeName(m_typeName))) {
        delete m_savePrompt;
        m_savePrompt = new savedlg(this);
        return m_savePrompt->exec();
    }
    // No saved form: saving is not offered, and the user is told why.
    QMessageDlg ask(this);
    ask.SetNoteText(QStringLiteral("Stop the scan? Scans of ext2 and ext3 volumes cannot be saved."));
    ask.MsgSetBtn(MSG_BTN_STOP);
    return ask.exec() == QMessageDlg::ResultConfirm ? int(savedlg::ResultNo) : int(savedlg::ResultCancel);
}

void LostFileScanDlg::askAndSaveScan()
{
    // Saving is never offered for a scan without a saved form (askStop); a
    // Yes that reaches here anyway is told, not taken silently.
    if (!lostfile::canSave(lostfile::fsOfTypeName(m_typeName))) {
        QMessageBox::about(nullptr, QStringLiteral("Kestrix"),
                           QStringLiteral("Scans of ext2 and ext3 volumes cannot be saved."));
        return;
    }
    const QString answer = QFileDialog::getSaveFileName(
        this, QStringLiteral("save as"), QString(QDir::separator()) + QStringLiteral("Kestrix"), QString(), nullptr,
        QFileDialog::DontUseNativeDialog);
    if (answer.isEmpty())
        return;
    if (saveScanTo(answer))
        m_saveState = 0;
}

bool LostFileScanDlg::saveScanTo(const QString& folder)
{
    // The saved-scan list keeps one path a line: such a folder could never be listed.
    if (folder.contains(QLatin1Char('\n')) || folder.contains(QLatin1Char('\r'))) {
        QMessageBox::about(nullptr, QStringLiteral("Kestrix"),
                           QStringLiteral("The scan could not be saved: the folder name holds a line break."));
        return false;
    }
    const lostfile::Fs fs = lostfile::fsOfTypeName(m_typeName);
    if (!lostfile::canSave(fs)) {
        QMessageBox::about(nullptr, QStringLiteral("Kestrix"), QStringLiteral("The scan could not be saved."));
        return false;
    }
    QDir().mkpath(folder);
    const QString scanFile = folder + QLatin1String(kScanFileName);
    if (!SavedScanIndex::mayReplace(this, scanFile))
        return false;
    const QByteArray path = scanFile.toUtf8();
    int result = -2;
    if (fs == lostfile::Fs::Fat)
        result = save_scan_result_fat(kSaveFatKind, m_partition, path.constData());
    else if (fs == lostfile::Fs::Hfs)
        result = save_scan_result_hfs_x(kSaveHfsKind, m_partition, path.constData());
    else
        result = save_scan_result_ntfs(kSaveNtfsKind, m_partition, path.constData());
    if (result != 0) {
        QMessageBox::about(nullptr, QStringLiteral("Kestrix"), QStringLiteral("The scan could not be saved."));
        return false;
    }
    if (!SavedScanIndex::append(scanFile))
        QMessageBox::about(nullptr, QStringLiteral("Kestrix"),
                           QStringLiteral("The scan was saved, but it could not be added to the saved-scan list."));
    return true;
}

void LostFileScanDlg::Btnback_and_BtnRecovery_state_changed()
{
    enableBackAndRecover();
}

void LostFileScanDlg::enableBackAndRecover()
{
    // While the worker sweeps, leaving or copying would race the library;
    // while a build runs in slices, the trees are not whole yet.
    if ((m_workerRunning.load() && !m_scanFinished) || m_ntfsBuild)
        return;
    m_btnBack->setEnabled(true);
    m_btnRecovery->setEnabled(true);
}

void LostFileScanDlg::OnProgressBarTo_100()
{
    OnStopClicked();
    if (m_readTrouble.load() > 0)
        QMessageBox::about(nullptr, QStringLiteral("Kestrix"),
                           QStringLiteral("The volume could not be read completely: it is damaged or shorter than "
                                          "its partition. What was found is listed."));
    // The cap on lost folders, told as the driver tells it: what lies past it is not listed.
    if (const uint64_t leftOut = m_fatLeftOut.load(); leftOut != 0)
        QMessageBox::about(nullptr, QStringLiteral("Kestrix"),
                           QStringLiteral("Not listed: %1.")
                               .arg(QString::fromStdString(kx::found::fatLeftOutText(leftOut))));
    delete m_scanOver;
    m_scanOver = new ScanOver(this);
    m_scanOver->exec();
}

void LostFileScanDlg::On_To_progressDlg_Close()
{
    finishCopyDialog();
}

void LostFileScanDlg::on_treeWidget_itemClicked(QTreeWidgetItem*, int)
{
    m_scrollRestore = true;
    m_scrollPosition = m_folderTree->horizontalScrollBar()->sliderPosition();
}

void LostFileScanDlg::scrollbarchange(int)
{
    if (!m_scrollRestore)
        return;
    m_scrollRestore = false;
    m_folderTree->horizontalScrollBar()->setValue(m_scrollPosition);
}

void LostFileScanDlg::ListFile_checkBoxStateChanged()
{
    deleteTableWidgetItemNode();
    m_selectAll->setChecked(false);
}

void LostFileScanDlg::keyPressEvent(QKeyEvent* event)
{
    // An embedded page has nowhere to return to: Escape must not hide it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QImageDialog::keyPressEvent(event);
}
