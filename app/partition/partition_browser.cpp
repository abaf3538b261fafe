// Implementation notes: the browser opens its partition with the library of
// the partition's type code on the GUI thread, lists the root at once and
// every folder's sub-folders when its parent is expanded, so an expanded
// folder's children already show whether they can be expanded. Each library
// keeps one volume in module state; the browser that opened it releases it on
// Back, or in its destructor when Back never ran (a later Next or leaving the
// search page), so the next browser never lists through a stale volume.
// Tree items carry their folder data under the user role as registered
// pointer types; a value of another type reads as "not listed".
#include "partition_browser.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "data_util.h"
#include "kx/found_files.h"
#include "message_dialogs.h"
#include "partition_texts.h"
#include "partition_types.h"
#include "preview_widgets.h"

namespace {

constexpr unsigned kFatRootCluster = 2;
constexpr uint32_t kExtRootInode = 2;
constexpr uint32_t kHfsRootFolderId = 2;
constexpr unsigned kNtfsRootRecord = 5;
// Listings come from damaged disks: a chain longer than this is cut short.
constexpr size_t kMaxChainSteps = 1000000;

constexpr QPoint kBackPos{30, 440};
constexpr QPoint kRecoveryPos{630, 440};
constexpr QPoint kSelectAllPos{240, 430};  // sized to its text
constexpr QRect kTreeRect{0, 55, 238, 372};
constexpr QRect kTableRect{238, 290, 562, 136};
constexpr QRect kPreviewRect{238, 55, 562, 232};
constexpr QPoint kSearchPos{450, 20};
constexpr int kFontPoints = 12;
constexpr int kNoticeMargin = 16;
constexpr int kTreeFontWeight = 1;
const int kColumnWidths[] = {150, 120, 120, 170};
const char* const kSelectionStyle = "selection-background-color:rgb(139,167,201)";

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

QImageButton* makeButton(QWidget* parent, QPoint pos, const char* image)
{
    auto* button = new QImageButton(parent);
    button->setBtnImage(res(image));
    button->move(pos);
    return button;
}

QString ntfsName(const NTFS_DEL_FILEINFO_t* r)
{
    return NtfsRecordName(r->name, sizeof r->name);
}

// The record number a folder is listed by: the low 32 bits of its reference.
uint32_t ntfsRecordNumber(const NTFS_DEL_FILEINFO_t* r)
{
    return static_cast<uint32_t>(r->mft_reference & 0xFFFFFFFFu);
}

}  // namespace

PartitionRecoveryPage::PartitionRecoveryPage(QWidget* parent) : QImageWidget(parent)
{
    RegisterPartitionMetaTypes();
    SetImageBackgroud(res("/image/bg_partition_recovery.png"));
    initButton();
    initTree();
    initTable();
    connect(m_search, SIGNAL(aaaa(QString)), this, SLOT(AAAA(QString)));
    connect(m_table, SIGNAL(itemSelectionChanged()), this, SLOT(OnTableWidgetItemPageUpOrPageDown()));
    connect(m_table, SIGNAL(itemClicked(QTableWidgetItem*)), this, SLOT(OnitemClicked(QTableWidgetItem*)));
    connect(m_table, SIGNAL(itemClicked(QTableWidgetItem*)), this, SLOT(OnItemClickedTable()));
    connect(this, SIGNAL(Close_ProgressBar()), this, SLOT(On_Close_ProgressBar()), Qt::BlockingQueuedConnection);
}

PartitionRecoveryPage::~PartitionRecoveryPage()
{
    // A running copy ends first: it reads through the library and posts to
    // the widgets below; its end notice is not shown from here.
    m_closing = true;
    Stop();
    if (m_opened && !m_released)
        releaseLibrary();
    delete m_btnBack;
    m_btnBack = nullptr;
    delete m_btnRecovery;
    m_btnRecovery = nullptr;
    delete m_tree;
    m_tree = nullptr;
    delete m_table;
    m_table = nullptr;
    delete m_preview;
    m_preview = nullptr;
    m_hfsLists.clear();
    delete m_search;
    m_search = nullptr;
    m_itemMap.clear();
    m_expanded.clear();
}

void PartitionRecoveryPage::initButton()
{
    m_btnBack = makeButton(this, kBackPos, "/image/btn_back.png");
    m_btnRecovery = makeButton(this, kRecoveryPos, "/image/btn_recovery.png");
    m_selectAll = new QCheckBox(QStringLiteral("select all"), this);
    m_selectAll->setFont(QFont(QStringLiteral("Arial"), kFontPoints, QFont::Normal));
    m_selectAll->setGeometry(QRect(kSelectAllPos, m_selectAll->sizeHint()));
    connect(m_btnBack, SIGNAL(clicked()), this, SLOT(OnBtnBack()));
    connect(m_btnRecovery, SIGNAL(clicked()), this, SLOT(OnBtnRecovery()));
    connect(m_selectAll, SIGNAL(clicked()), this, SLOT(OnSelectAllTableItem()));
}

void PartitionRecoveryPage::initTree()
{
    m_tree = new QTreeWidget(this);
    m_tree->setGeometry(kTreeRect);
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    QFont font = m_tree->font();
    font.setPointSize(kFontPoints);
    font.setWeight(kTreeFontWeight);
    m_tree->setFont(font);
    m_tree->header()->setStretchLastSection(true);
    m_tree->setStyleSheet(QLatin1String(kSelectionStyle));
    connect(m_tree, SIGNAL(itemExpanded(QTreeWidgetItem*)), this, SLOT(OnItemExpanded(QTreeWidgetItem*)));
    connect(m_tree, SIGNAL(itemSelectionChanged()), this, SLOT(OnitemSelectionChanged()));
    connect(m_tree->horizontalScrollBar(), SIGNAL(valueChanged(int)), this, SLOT(OnValueChanged(int)));
    connect(m_tree->verticalScrollBar(), SIGNAL(valueChanged(int)), this, SLOT(OnValueChanged(int)));
    connect(m_tree, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this,
            SLOT(on_treeWidget_itemClicked(QTreeWidgetItem*, int)));
    connect(m_tree, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this,
            SLOT(OnItemClickedPath(QTreeWidgetItem*, int)));
}

void PartitionRecoveryPage::initTable()
{
    m_table = new QTableWidget(this);
    m_table->setGeometry(kTableRect);
    m_table->setColumnCount(4);
    for (int c = 0; c < 4; ++c)
        m_table->setColumnWidth(c, kColumnWidths[c]);
    m_table->setHorizontalHeaderLabels({QStringLiteral("File   Name"), QStringLiteral("File Size"),
                                        QStringLiteral("File Type"), QStringLiteral("Modification Time")});
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setStyleSheet(QLatin1String(kSelectionStyle));
    m_preview = new QPreviewImageCtrl(this);
    m_preview->setGeometry(kPreviewRect);
    m_preview->SetShowStyle(PreviewStyleFit);
    m_preview->SetImage(res("/image/OperationTip.png"));
    m_search = new lineedit(this);
    m_search->move(kSearchPos);
    // Over the preview: why the volume shows no folders, when it cannot be opened.
    m_notice = new QLabel(this);
    m_notice->setGeometry(kPreviewRect);
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setMargin(kNoticeMargin);
    m_notice->setFont(QFont(QStringLiteral("Arial"), kFontPoints, QFont::Normal));
    m_notice->setStyleSheet(QStringLiteral("background-color:white"));
    m_notice->hide();
}

void PartitionRecoveryPage::getCurrentPartiton(Partiton_Struct* partition)
{
    m_partition = partition;
}

void PartitionRecoveryPage::setPartitionName(QString name)
{
    m_nameText = name;
    m_partitionName = name;
}

QTreeWidgetItem* PartitionRecoveryPage::newFolderItem(QTreeWidgetItem* parent, const QString& text, bool ticked)
{
    auto* item = new QTreeWidgetItem(parent, 0);
    item->setText(0, text);
    item->setIcon(0, QIcon(res("/image/pic_all_files.png")));
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    return item;
}

QTreeWidgetItem* PartitionRecoveryPage::addFolder(QTreeWidgetItem* parent, const QString& text, bool ticked,
                                                  qulonglong key)
{
    QTreeWidgetItem* item = newFolderItem(parent, text, ticked);
    item->setData(0, kFolderKeyRole, key);
    // The path above is short (a listing never enters a folder on it), so this walk is bounded.
    QTreeWidgetItem* again = parent;
    while (again && !(again->data(0, kFolderKeyRole).isValid() && again->data(0, kFolderKeyRole).toULongLong() == key))
        again = again->parent();
    if (!again)
        return item;
    const QString told = QStringLiteral("\"%1\" is \"%2\" again, a folder above it: the volume's folders loop "
                                        "there, so it is not entered.")
                             .arg(FolderPathText(parent) + QLatin1Char('/') + text, FolderPathText(again));
    item->setText(0, QStringLiteral("%1 (loop)").arg(text));
    item->setToolTip(0, told);
    item->setData(0, kLoopRole, told);
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    return nullptr;
}

qulonglong PartitionRecoveryPage::rootKey(tagStLinkNode* fatRoot) const
{
    switch (m_partition->type) {
    case FS_FAT32:
        return fatRoot ? fatRoot->start_cluster : 0;
    case FS_NTFS:
        return kNtfsRootRecord;
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4:
        return kExtRootInode;
    case FS_HFSPLUS:
        return kHfsRootFolderId;
    default:
        return 0;  // FAT12/16: an entry leads to the fixed root area by cluster 0
    }
}

void PartitionRecoveryPage::refreshPathTree()
{
    if (!m_partition)
        return;
    m_itemMap.clear();
    auto* root = new QTreeWidgetItem(m_tree, 0);
    root->setCheckState(0, Qt::Unchecked);
    root->setText(0, m_nameText);
    m_itemMap.insert(0, root);

    switch (m_partition->type) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32: {
        m_opened = true;
        if (!fat_init(m_partition)) {
            showOpenNotice(QStringLiteral("the FAT library refused its boot sector (damaged, or not a FAT volume)"));
            return;
        }
        tagStLinkNode request{};
        request.start_cluster = kFatRootCluster;  // the root, whatever the FAT width
        tagStLinkNode* listing = fat_show(&request);
        root->setData(0, kFolderKeyRole, rootKey(listing));
        CreateFatTree(root, listing);
        break;
    }
    case FS_NTFS: {
        m_opened = true;
        bool open = false;
        m_ntfsList = nullptr;
        m_ntfsList = listNtfsFolder(kNtfsRootRecord, &open);
        root->setData(0, kFolderKeyRole, rootKey(nullptr));
        if (!open) {
            showOpenNotice(
                QStringLiteral("the NTFS library refused its boot sector or file table (damaged, or not NTFS)"));
            return;
        }
        CreateNtfsTree(root, m_ntfsList);
        // Opened, but files whose records lie past where the MFT can be followed cannot be read.
        if (const std::string unread = kx::found::ntfsUnreadText(m_partition); !unread.empty())
            showPartNotice(QString::fromStdString(unread));
        break;
    }
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4: {
        m_opened = true;
        if (!ext2_init(m_partition)) {
            // The library's own reason: a volume it does not read is not called damaged.
            const QString why = QString::fromUtf8(ext2_init_refusal());
            showOpenNotice(why.isEmpty() ? QStringLiteral("the ext library refused it")
                                         : QStringLiteral("the ext library refused it: %1").arg(why));
            return;
        }
        root->setData(0, kFolderKeyRole, rootKey(nullptr));
        EXT2_FILE_INFO request{};
        request.is_dir = 1;
        request.inode_number = kExtRootInode;
        qstrncpy(request.name, m_nameText.toUtf8().constData(), sizeof request.name);
        CreateExtTree(root, ext2_shwo(&request));
        break;
    }
    case FS_HFSPLUS: {
        m_opened = true;
        if (!hfsp_init(m_partition)) {
            showOpenNotice(QStringLiteral("the HFS+ library refused its volume header (damaged, or not HFS+)"));
            return;
        }
        root->setData(0, kFolderKeyRole, rootKey(nullptr));
        hfsp_file_list_Journal request{};
        request.type = HFSP_RECORD_FOLDER;
        request.id = kHfsRootFolderId;
        hfsp_file_list_Journal* listing = hfsp_show(&request);
        if (listing)
            root->setData(0, Qt::UserRole, QVariant::fromValue(listing));
        CreateHfsTree(listing);
        break;
    }
    default:
        showOpenNotice(QStringLiteral("this window opens FAT, NTFS, ext2/3/4 and HFS+ volumes only"), false);
        break;
    }
}

void PartitionRecoveryPage::showOpenNotice(const QString& reason, bool libraryRefused)
{
    const QString system = PartitionSystemText(m_partition->type);
    // Deleted Files opens a volume with the same library: one it refused is
    // refused there too, so only the search by content is offered.
    const QString where = !libraryRefused && kx::found::capabilitiesFor(m_partition->type).sweep
                              ? QStringLiteral("Its deleted files can be searched for in Deleted Files, and its files "
                                               "found by their content in Raw Recovery.")
                              : QStringLiteral("Its files can be found by their content in Raw Recovery.");
    m_notice->setText(QStringLiteral("This %1 volume cannot be opened here: %2.\n%3")
                          .arg(system.isEmpty() ? QStringLiteral("partition's") : system, reason, where));
    m_notice->show();
    m_notice->raise();
}

void PartitionRecoveryPage::showPartNotice(const QString& reason)
{
    const QString system = PartitionSystemText(m_partition->type);
    m_notice->setText(QStringLiteral("Part of this %1 volume cannot be read: %2. Files whose records lie there "
                                     "cannot be copied.")
                          .arg(system.isEmpty() ? QStringLiteral("partition's") : system, reason));
    m_notice->show();
    m_notice->raise();
}

NTFS_DEL_FILEINFO_t* PartitionRecoveryPage::listNtfsFolder(unsigned recordNumber, bool* volumeOpen)
{
    *volumeOpen = false;
    if (!_Get_ExternUse() && !Initi_Ntfs_InFo(m_partition))
        return nullptr;
    *volumeOpen = true;
    _Set_ExternUse();
    if (!Shwo_Ntfs_Dir(recordNumber))
        return nullptr;
    return _Get_ExternUse();
}

void PartitionRecoveryPage::CreateFatTree(QTreeWidgetItem* item, tagStLinkNode* node)
{
    if (!node || !item)
        return;
    item->setData(0, Qt::UserRole, QVariant::fromValue(node));
    if (!node->entries)
        return;
    const bool ticked = item->checkState(0) != Qt::Unchecked;
    for (size_t i = 0; node->entries[i] && i < kMaxChainSteps; ++i) {
        const tagStFatInfo* e = node->entries[i];
        if (e->is_dir != 1)
            continue;
        if (QTreeWidgetItem* child = addFolder(item, FatRecordName(e), ticked, e->start_cluster))
            child->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<unsigned>(e->start_cluster)));
    }
}

void PartitionRecoveryPage::CreateNtfsTree(QTreeWidgetItem* item, NTFS_DEL_FILEINFO_t* listing)
{
    if (!item)
        return;
    const bool ticked = item->checkState(0) != Qt::Unchecked;
    size_t steps = 0;
    for (NTFS_DEL_FILEINFO_t* r = listing; r && steps < kMaxChainSteps; r = r->next, ++steps) {
        if (r->caller_byte == 1)
            continue;
        if (r->kind == 0) {
            NTFS_FullIDAndItem(r, item);
        } else if (r->kind == 1) {
            NTFS_FullIDAndItem(r, item);
            if (QTreeWidgetItem* child = addFolder(item, ntfsName(r), ticked, ntfsRecordNumber(r)))
                child->setData(0, Qt::UserRole, QVariant::fromValue(r));
            r->caller_byte = 1;
        }
    }
}

void PartitionRecoveryPage::NTFS_FullIDAndItem(NTFS_DEL_FILEINFO_t* record, QTreeWidgetItem* item)
{
    size_t steps = 0;
    for (NTFS_DEL_FILEINFO_t* r = record; r && steps < kMaxChainSteps; r = r->next, ++steps) {
        if (r->kind != 1 && r->caller_byte != 1 && r->parent_reference == record->parent_reference) {
            r->caller_slot = item;
            r->caller_byte = 1;
        }
    }
}

void PartitionRecoveryPage::CreateExtTree(QTreeWidgetItem* item, tagStDirLinkNode* node)
{
    if (!node || !item)
        return;
    item->setData(0, Qt::UserRole, QVariant::fromValue(node));
    if (!node->entries)
        return;
    const bool ticked = item->checkState(0) != Qt::Unchecked;
    for (size_t i = 0; node->entries[i] && i < kMaxChainSteps; ++i) {
        EXT2_FILE_INFO* e = node->entries[i];
        if (e->is_dir != 1)
            continue;
        if (QTreeWidgetItem* child = addFolder(item, ExtRecordName(e), ticked, e->inode_number))
            child->setData(0, Qt::UserRole, QVariant::fromValue(e));
    }
}

void PartitionRecoveryPage::CreateHfsTree(hfsp_file_list_Journal* listing)
{
    if (!listing)
        return;
    QTreeWidgetItem* root = m_itemMap.value(0);
    if (!root)
        return;
    QList<hfsp_file_list_Journal*>* files = nullptr;
    size_t steps = 0;
    for (hfsp_file_list_Journal* r = listing; r && steps < kMaxChainSteps; r = r->next, ++steps) {
        if (r->type == HFSP_RECORD_FOLDER) {
            if (QTreeWidgetItem* child = addFolder(root, HfsRecordName(r), false, r->id))
                child->setData(0, Qt::UserRole, QVariant::fromValue(r));
        } else {
            if (!files) {
                m_hfsLists.push_back(std::make_unique<QList<hfsp_file_list_Journal*>>());
                files = m_hfsLists.back().get();
                root->setData(0, Qt::UserRole, QVariant::fromValue(files));
            }
            files->append(r);
        }
    }
}

void PartitionRecoveryPage::expandHfsChild(QTreeWidgetItem* child, bool* stop)
{
    const QVariant data = child->data(0, Qt::UserRole);
    auto* folder = data.userType() == qMetaTypeId<hfsp_file_list_Journal*>()
                       ? data.value<hfsp_file_list_Journal*>()
                       : nullptr;
    if (!folder) {
        *stop = true;
        return;
    }
    QList<hfsp_file_list_Journal*>* files = nullptr;
    size_t steps = 0;
    // Folders listed below a ticked one take its tick, as on the other file systems.
    const bool ticked = child->checkState(0) != Qt::Unchecked;
    for (hfsp_file_list_Journal* r = hfsp_show(folder); r && steps < kMaxChainSteps; r = r->next, ++steps) {
        if (r->type == HFSP_RECORD_FOLDER) {
            if (QTreeWidgetItem* item = addFolder(child, HfsRecordName(r), ticked, r->id))
                item->setData(0, Qt::UserRole, QVariant::fromValue(r));
        } else if (r->type == HFSP_RECORD_FILE) {
            if (!files) {
                m_hfsLists.push_back(std::make_unique<QList<hfsp_file_list_Journal*>>());
                files = m_hfsLists.back().get();
                child->setData(0, Qt::UserRole, QVariant::fromValue(files));
            }
            files->append(r);
        }
    }
}

void PartitionRecoveryPage::OnItemExpanded(QTreeWidgetItem* item)
{
    if (!item || m_expanded.contains(item) || !m_partition || m_released)
        return;
    m_expanded.append(item);
    const int count = item->childCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (!child || child->data(0, kLoopRole).isValid())
            continue;  // a folder already on its path is never listed again
        const QVariant data = child->data(0, Qt::UserRole);
        switch (m_partition->type) {
        case FS_FAT12:
        case FS_FAT16:
        case FS_FAT32:
            // A FAT12/16 volume may keep its first folder at cluster 2, which fat_show reads as the root.
            if (data.userType() == QMetaType::UInt)
                CreateFatTree(child, fat_show_folder(data.toUInt()));
            break;
        case FS_NTFS: {
            auto* folder = data.userType() == qMetaTypeId<NTFS_DEL_FILEINFO_t*>() ? data.value<NTFS_DEL_FILEINFO_t*>()
                                                                                  : nullptr;
            if (!folder)
                break;
            bool open = false;
            NTFS_DEL_FILEINFO_t* listing = listNtfsFolder(ntfsRecordNumber(folder), &open);
            if (!open)
                return;
            CreateNtfsTree(child, listing);
            break;
        }
        case FS_EXT2:
        case FS_EXT3:
        case FS_EXT4: {
            auto* folder = data.userType() == qMetaTypeId<EXT2_FILE_INFO*>() ? data.value<EXT2_FILE_INFO*>() : nullptr;
            if (folder)
                CreateExtTree(child, ext2_shwo(folder));
            break;
        }
        case FS_HFSPLUS: {
            bool stop = false;
            expandHfsChild(child, &stop);
            if (stop)
                return;
            break;
        }
        default:
            return;
        }
    }
}

void PartitionRecoveryPage::releaseLibrary()
{
    m_released = true;
    if (!m_partition)
        return;
    switch (m_partition->type) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32:
        fat_exit();
        break;
    case FS_NTFS:
        if (NTFS_Free_File_Info(m_ntfsList))
            m_ntfsList = nullptr;
        NTFS_Free_Glod_Exit();
        break;
    case FS_EXT2:
    case FS_EXT3:
    case FS_EXT4:
        ext2_exit();
        break;
    case FS_HFSPLUS:
        hfsp_exit();
        break;
    default:
        break;
    }
}

void PartitionRecoveryPage::OnBtnBack()
{
    if (!parentWidget())
        return;
    if (!m_released)
        releaseLibrary();
    close();
}

void PartitionRecoveryPage::on_treeWidget_itemClicked(QTreeWidgetItem*, int)
{
    m_savedScroll = m_tree->horizontalScrollBar()->sliderPosition();
    m_scrollRestore = true;
}

void PartitionRecoveryPage::OnValueChanged(int)
{
    if (!m_scrollRestore || !m_tree)
        return;
    m_scrollRestore = false;
    m_tree->horizontalScrollBar()->setValue(m_savedScroll);
}

void PartitionRecoveryPage::DeleteTableNode()
{
    if (!m_table)
        return;
    m_table->clearContents();
    m_table->setRowCount(0);
}
