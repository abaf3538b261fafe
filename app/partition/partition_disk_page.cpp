// Implementation notes: the page only reads the device list that the main
// window built at start-up; it opens nothing. The device identifier shown is
// the kernel name of a block device ("sda") or the file name of an image,
// both the last component of the path the disk was opened with.
#include "partition_disk_page.h"
#include "device_path.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

#include "data_util.h"
#include "page_host.h"
#include "message_dialogs.h"
#include "partition_types.h"

namespace {

// InitTable gives a device with this number no row.
constexpr unsigned kHiddenDeviceNumber = 16;
constexpr int kLabelFontPoints = 12;
constexpr int kDriveColumnWidth = 350;
// The two search modes, which leave the page as a plain int in OnBtnScan.
constexpr int kSearchQuick = 0;
constexpr int kSearchComplete = 1;

struct Geometry {
    int x;
    int y;
    int w;
    int h;
};
// Up to the drive tree, tall enough for the font; longer texts are elided.
constexpr Geometry kPartitionNameLabel{10, 226, 257, 24};
// The three labels sit 30 px apart and are 24 px high, which leaves 6 px between them. They end at
// x = 267, 10 px before the drive tree.
constexpr Geometry kMountPointLabel{10, 256, 257, 24};
constexpr Geometry kDeviceIdLabel{10, 286, 257, 24};
constexpr Geometry kDriveTree{277, 55, 513, 295};  // inside the page's 800 px
constexpr QPoint kHomePos{18, 439};
constexpr QPoint kScanPos{670, 439};
constexpr QPoint kBackupPos{325, 369};
constexpr QPoint kRestorePos{440, 369};
constexpr QPoint kQuickPos{37, 360};
// The preferred place only; InitButton moves this box right when the first one is too wide.
constexpr QPoint kCompletePos{150, 360};
constexpr int kBoxGap = 12;

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

QLabel* makeLabel(QWidget* parent, const Geometry& g, const QString& text)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(kLabelFontPoints);
    label->setFont(font);
    label->setGeometry(g.x, g.y, g.w, g.h);
    return label;
}

QImageButton* makeButton(QWidget* parent, QPoint pos, const char* image)
{
    auto* button = new QImageButton(parent);
    button->setBtnImage(res(image));
    button->move(pos);
    return button;
}

QCheckBox* makeBox(QWidget* parent, QPoint pos, const QString& text)
{
    auto* box = new QCheckBox(text, parent);
    QFont font = box->font();
    font.setPointSize(kLabelFontPoints);
    box->setFont(font);
    // Must follow the font change: it gives the box its real width, which InitButton reads to
    // place the second box.
    box->adjustSize();
    box->move(pos);
    return box;
}

// The kernel name of a block device ("sda") or the file name of an image.
QString deviceIdentifier(const Physics_Device_Struct* dev)
{
    return DeviceFileName(dev);
}

void oneButtonMessage(QWidget* parent, const QString& text)
{
    auto* dlg = new QMessageDlg(parent);
    dlg->SetNoteText(text);
    dlg->MsgSetBtn(MSG_BTN_OK);
    dlg->setHIDE();
    // Blocks in its own event loop until the user closes the dialog, so it can be deleted right
    // after.
    dlg->exec();
    delete dlg;
}

}  // namespace

// The order matters: InitTable reads m_deviceList, and InitConnect needs the buttons and the tree
// to exist already.
PartitionRecoveyDisk::PartitionRecoveyDisk(QWidget* parent) : QImageWidget(parent)
{
    RegisterPartitionMetaTypes();
    SetImageBackgroud(res("/image/bg_partition.png"));
    // Borrowed: the page walks this list but never frees it, and the rows point into its records.
    m_deviceList = GlobPointer;
    InitButton();
    InitTable();
    InitConnect();
}

// Deleting a child also takes it off the page's child list, so QWidget's destructor does not
// delete it again. The two check boxes are not deleted here; they go with the page as its
// children. Deleting the group leaves its buttons alone.
PartitionRecoveyDisk::~PartitionRecoveyDisk()
{
    delete m_btnHome;
    m_btnHome = nullptr;
    delete m_btnScan;
    m_btnScan = nullptr;
    delete m_btnBackup;
    m_btnBackup = nullptr;
    delete m_btnRestore;
    m_btnRestore = nullptr;
    delete m_driveTree;
    m_driveTree = nullptr;
    delete m_modeGroup;
    m_modeGroup = nullptr;
    delete m_partitionNameLabel;
    m_partitionNameLabel = nullptr;
    delete m_mountPointLabel;
    m_mountPointLabel = nullptr;
    delete m_deviceIdLabel;
    m_deviceIdLabel = nullptr;
}

void PartitionRecoveyDisk::InitButton()
{
    m_partitionNameLabel = makeLabel(this, kPartitionNameLabel, QStringLiteral("Partition Name: "));
    m_mountPointLabel = makeLabel(this, kMountPointLabel, QStringLiteral("Mount Point: "));
    m_deviceIdLabel = makeLabel(this, kDeviceIdLabel, QStringLiteral("Device Identifier:"));
    m_btnHome = makeButton(this, kHomePos, "/image/button_home.png");
    m_btnScan = makeButton(this, kScanPos, "/image/button_scan.png");
    m_btnBackup = makeButton(this, kBackupPos, "/image/btn_backup.png");
    m_btnBackup->hide();
    m_btnRestore = makeButton(this, kRestorePos, "/image/button_restore.png");
    m_btnRestore->hide();
    m_quickBox = makeBox(this, kQuickPos, QStringLiteral("Quick Search"));
    m_quickBox->setChecked(true);
    m_completeBox = makeBox(this, kCompletePos, QStringLiteral("Complete Search"));
    // The first box's text may run wider than the room before the second.
    const int minX = m_quickBox->geometry().right() + kBoxGap;
    // right() is x + width - 1. A first box 120 px wide ends at 156, so minX is 168 and the second
    // box moves there from 150; at 90 px wide minX is 138 and it stays.
    if (m_completeBox->x() < minX)
        m_completeBox->move(minX, m_completeBox->y());
    m_modeGroup = new QButtonGroup(this);
    // Ticking one box unticks the other, and a click on the ticked one leaves it ticked. One mode
    // is thus set at all times, and OnBtnScan needs to look at only one box.
    m_modeGroup->setExclusive(true);
    m_modeGroup->addButton(m_quickBox);
    m_modeGroup->addButton(m_completeBox);
}

void PartitionRecoveyDisk::InitTable()
{
    m_driveTree = new QTreeWidget(this);
    m_driveTree->setGeometry(kDriveTree.x, kDriveTree.y, kDriveTree.w, kDriveTree.h);
    m_driveTree->setStyleSheet(QStringLiteral(
        "QTreeWidget::item{height:40px}QTreeWidget{selection-background-color:rgb(139,167,201)}"));
    m_driveTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_driveTree->setColumnCount(2);
    m_driveTree->setHeaderLabels({QStringLiteral("Physical Drives"), QStringLiteral("Drive No.")});
    m_driveTree->setColumnWidth(0, kDriveColumnWidth);
    // All rows are top-level, so there is nothing to expand and no need for room for the arrows.
    m_driveTree->setRootIsDecorated(false);

    const QIcon diskIcon(res("/image/diskIcon.png"));
    int number = 0;
    // The list is only read; a null next ends it.
    for (_Device_List* node = m_deviceList; node; node = node->next) {
        // Nodes without a record and the hidden device are skipped before numbering, so they leave
        // no gap in the drive numbers.
        auto* dev = static_cast<Physics_Device_Struct*>(node->record);
        if (!dev || dev->device_number == kHiddenDeviceNumber)
            continue;
        // The length is bounded by the array, since a full field may have no terminating zero.
        // sizeof gives that bound only while vendor_model is an array, not a pointer.
        const size_t textLen = qstrnlen(dev->vendor_model, sizeof dev->vendor_model);
        QString text = QString::fromUtf8(dev->vendor_model, static_cast<int>(textLen)).trimmed();
        // Image files and some devices report no vendor or model: a blank row
        // would leave the user guessing, so the row names the disk instead.
        if (text.isEmpty())
            text = deviceIdentifier(dev);
        auto* item = new QTreeWidgetItem(m_driveTree);
        item->setText(0, text);
        // Counts the rows shown, from 0, and is not device_number: if the second of three disks is
        // hidden, the third shows 1.
        item->setText(1, QString::number(number++));
        item->setIcon(0, diskIcon);
        // OnitemClicked and OnBtnScan read this back as Physics_Device_Struct*. Storing another
        // pointer type would make them get null.
        item->setData(0, Qt::UserRole, QVariant::fromValue(dev));
    }
}

// SIGNAL and SLOT are matched as text at run time. A renamed slot or changed parameter still
// compiles, but the connection then fails with only a warning.
void PartitionRecoveyDisk::InitConnect()
{
    connect(m_btnHome, SIGNAL(clicked()), this, SLOT(OnBtnHome()));
    connect(m_btnScan, SIGNAL(clicked()), this, SLOT(OnBtnScan()));
    connect(m_btnBackup, SIGNAL(clicked()), this, SLOT(OnBtnBackup()));
    connect(m_btnRestore, SIGNAL(clicked()), this, SLOT(OnBtnRestore()));
    connect(m_driveTree, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this,
            SLOT(OnitemClicked(QTreeWidgetItem*, int)));
    connect(m_driveTree, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)), this,
            SLOT(OnitemDoubleClicked(QTreeWidgetItem*, int)));
}

// Fills the three labels from the clicked row; the column does not matter. SetFittedText is used
// because a disk's name can be wider than the label.
void PartitionRecoveyDisk::OnitemClicked(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    auto* dev = item->data(0, Qt::UserRole).value<Physics_Device_Struct*>();
    if (dev)
        SetFittedText(m_deviceIdLabel, QStringLiteral("Device Identifier: ") + deviceIdentifier(dev));
    // Uses the row's text, so a disk without vendor or model shows its device identifier here too.
    SetFittedText(m_partitionNameLabel, QStringLiteral("Partition Name: ") + item->text(0));
    SetFittedText(m_mountPointLabel, QStringLiteral("Mount Point: volume/") + item->text(0));
}

// The first click of the pair has already selected the row, so OnBtnScan finds it through the
// selection and the item is not needed.
void PartitionRecoveyDisk::OnitemDoubleClicked(QTreeWidgetItem*, int)
{
    OnBtnScan();
}

// Hands the chosen disk and mode to the main window and switches pages. With no row selected it
// only shows a message, and without a host window it does nothing.
void PartitionRecoveyDisk::OnBtnScan()
{
    const QList<QTreeWidgetItem*> selected = m_driveTree->selectedItems();
    if (selected.isEmpty()) {
        oneButtonMessage(this, QStringLiteral("Please select the target partition or removable media first."));
        return;
    }
    // The tree keeps Qt's default single selection, so the first item is the only one.
    auto* dev = selected.first()->data(0, Qt::UserRole).value<Physics_Device_Struct*>();
    const int mode = m_completeBox->isChecked() ? kSearchComplete : kSearchQuick;
    auto* window = PageHost::of(this);
    if (!window)
        return;
    // Disk and mode go over before the page switch, because this page and its widgets are gone
    // afterwards. No member may be used after ShowWordDlg.
    window->getScanPartitoninfo(dev);
    window->getScanPartitoninfoMode(mode);
    window->ShowWordDlg(SHOW_PARTITION_INFO);  // deletes this page
}

// Leaves without passing on the selected disk or mode.
void PartitionRecoveyDisk::OnBtnHome()
{
    auto* window = PageHost::of(this);
    if (window)
        window->ShowWordDlg(SHOW_HOME);
}

void PartitionRecoveyDisk::OnBtnBackup() {}

void PartitionRecoveyDisk::OnBtnRestore() {}
