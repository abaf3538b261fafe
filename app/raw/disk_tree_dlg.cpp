// Implementation notes: the tree is filled once from the device and partition
// lists, which are complete before any page exists and are only read here.
// Scan asks for the next page as its last step: the switch deletes this page.
// A double click reaches Scan through a queued connection, so the page is not
// deleted inside the tree's own mouse handling.
#include "disk_tree_dlg.h"
#include "device_path.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QTreeWidget>

#include "data_util.h"
#include "page_host.h"
#include "message_dialogs.h"

namespace {

constexpr int kPageWidth = 800;
constexpr int kPageHeight = 500;
constexpr int kLabelPoints = 12;
constexpr int kComboPoints = 10;
constexpr uint32_t kHiddenDevice = 16;  // listed by the base, never offered
constexpr float kBytesPerGb = 1e9f;
constexpr int kLabelGap = 6;

const char* const kVolumePrefix = "Volume Name: ";
const char* const kMountPrefix = "Mount Point: ";
const char* const kTypePrefix = "Partition Type: ";

struct ClassChoice {
    const char* text;
    tagScanFileType type;
};
// The order here is the order in the combo box. The type travels as item data, so rows can be
// moved without touching the code that reads the choice.
const ClassChoice kClasses[] = {
    {"All files", SCAN_FILE_ALL}, {"Photo", SCAN_FILE_PHOTO}, {"Video", SCAN_FILE_VIDEO},
    {"Music", SCAN_FILE_MUSIC},   {"Others", SCAN_FILE_OTHERS},
};

QString res(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

// Decimal gigabytes with two places: 500,107,862,016 bytes show as 500.11 GB, and 4,000,000 bytes
// as 0.00 GB.
QString sizeText(uint64_t bytes)
{
    const float gb = static_cast<float>(bytes) / kBytesPerGb;
    return QString::number(static_cast<double>(gb), 'f', 2) + QStringLiteral(" GB");
}

// A label field of a record may lack its terminator: read at most its size.
QString fixedText(const char* field, size_t size)
{
    size_t n = 0;
    while (n < size && field[n])
        ++n;
    return QString::fromUtf8(field, static_cast<int>(n));
}

}  // namespace

QDiskTreeDlg::QDiskTreeDlg(QWidget* parent) : QImageDialog(parent)
{
    qRegisterMetaType<Partiton_Struct*>("Partiton_Struct*");
    // Empty flags make this an ordinary child widget, so with a parent it sits inside that parent
    // instead of opening as its own window.
    setWindowFlags(Qt::WindowFlags());
    setGeometry(0, 0, kPageWidth, kPageHeight);
    SetImageBackgroud(res("/image/bg_raw_disk.png"));
    // Both list heads must be set before InitControls, which fills the tree from them;
    // InitConnects comes last because it needs the widgets to exist.
    m_devices = GlobPointer;
    m_partitions = GlobPointerPartiton;
    InitControls();
    InitConnects();
}

QDiskTreeDlg::~QDiskTreeDlg()
{
    // Deleting a child widget also takes it off its parent's list, so the base destructor does not
    // delete it again. The tree takes its rows with it, but not the partition records they point
    // to.
    delete m_tree;
    delete m_fileClass;
    delete m_btnScan;
    delete m_btnHome;
    delete m_partitionType;
    delete m_mountPoint;
    delete m_volumeName;
}

void QDiskTreeDlg::InitControls()
{
    QFont labelFont;
    labelFont.setPointSize(kLabelPoints);
    QFont comboFont;
    comboFont.setPointSize(kComboPoints);

    m_fileClass = new QComboBox(this);
    m_fileClass->setGeometry(35, 382, 130, 25);
    m_fileClass->setFont(comboFont);
    // The class is stored as an int beside the text; OnBtnScan and GetScanType cast it back.
    for (const ClassChoice& c : kClasses)
        m_fileClass->addItem(QLatin1String(c.text), static_cast<int>(c.type));

    m_volumeName = new QLabel(QStringLiteral("Volume Name :"), this);
    m_volumeName->setGeometry(45, 215, 150, 50);
    m_mountPoint = new QLabel(QStringLiteral("Mount Point :"), this);
    m_mountPoint->setGeometry(45, 245, 250, 50);
    m_partitionType = new QLabel(QStringLiteral("Partition Type:"), this);
    m_partitionType->setGeometry(45, 275, 150, 50);
    for (QLabel* label : {m_volumeName, m_mountPoint, m_partitionType})
        label->setFont(labelFont);

    m_btnHome = new QImageButton(this);
    m_btnHome->move(10, 433);
    m_btnHome->setBtnImage(res("/image/button_home.png"));
    m_btnScan = new QImageButton(this);
    m_btnScan->move(670, 433);
    m_btnScan->setBtnImage(res("/image/button_scan.png"));

    m_tree = new QTreeWidget(this);
    m_tree->setGeometry(276, 54, 514, 295);  // inside the page's 800 px
    m_tree->setColumnCount(3);
    m_tree->setColumnWidth(0, 220);
    m_tree->setColumnWidth(1, 120);
    m_tree->setStyleSheet(QStringLiteral(
        "QTreeWidget::item{height:30px}QTreeWidget{selection-background-color:rgb(139,167,201)}"));
    m_tree->setFont(labelFont);
    m_tree->setHeaderLabels({QStringLiteral("Volume"), QStringLiteral("Size"), QStringLiteral("File System")});
    fillTree();
    // Expands the rows present at the time of the call, so it has to follow fillTree.
    m_tree->expandAll();
}

// Builds one top-level row per offered device and goes through the whole partition list for each,
// matching by device_number. A partition is reached only through its device, so one whose device
// is skipped does not appear.
void QDiskTreeDlg::fillTree()
{
    const QIcon diskIcon(res("/image/diskIcon.png"));
    for (_Device_List* d = m_devices; d; d = d->next) {
        // The cast relies on this list holding device records only, just as the inner loop relies
        // on partition records in the other list.
        auto* device = static_cast<Physics_Device_Struct*>(d->record);
        if (!device || device->device_number == kHiddenDevice)
            continue;
        auto* deviceRow = new QTreeWidgetItem(m_tree);
        QString name = fixedText(device->vendor_model, sizeof(device->vendor_model)).trimmed();
        // A disk image has no vendor or model: its file name tells it apart.
        if (name.isEmpty())
            name = DeviceFileName(device);
        deviceRow->setText(0, name);
        deviceRow->setIcon(0, diskIcon);
        for (_Device_List* p = m_partitions; p; p = p->next) {
            auto* part = static_cast<Partiton_Struct*>(p->record);
            if (!part || part->device_number != device->device_number)
                continue;
            auto* row = new QTreeWidgetItem(deviceRow);
            QString label = fixedText(part->label, sizeof(part->label));
            if (label.isEmpty())
                label = QStringLiteral("Volume");
            row->setText(0, label);
            row->setIcon(0, diskIcon);
            // The row keeps only the pointer, which OnBtnScan and getPartition read back; the
            // record must therefore outlive the tree.
            row->setData(0, Qt::UserRole, QVariant::fromValue(part));
            row->setText(1, sizeText(part->size));
            row->setText(2, QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(part->type)));
        }
        AddTableNoteRow(deviceRow, device);
    }
}

void QDiskTreeDlg::InitConnects()
{
    connect(m_btnHome, SIGNAL(clicked()), this, SLOT(OnBtnHome()));
    connect(m_btnScan, SIGNAL(clicked()), this, SLOT(OnBtnScan()));
    connect(m_tree, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this, SLOT(OnitemClicked(QTreeWidgetItem*, int)));
    // The slot ignores the index and works from the selection. A double click on a disk row
    // therefore ends in the "select the target partition" message.
    connect(m_tree, SIGNAL(doubleClicked(QModelIndex)), this, SLOT(OnBtnScan()), Qt::QueuedConnection);
}

void QDiskTreeDlg::OnitemClicked(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    // Rows without children fill the labels; a row with children resets them to the bare prefixes.
    if (item->childCount() == 0) {
        const QString name = item->text(0);
        m_volumeName->setText(QLatin1String(kVolumePrefix) + name);
        m_mountPoint->setText(QLatin1String(kMountPrefix) + QStringLiteral("/volumes/") + name);
        m_partitionType->setText(QLatin1String(kTypePrefix) + item->text(2));
    } else {
        m_volumeName->setText(QLatin1String(kVolumePrefix));
        m_mountPoint->setText(QLatin1String(kMountPrefix));
        m_partitionType->setText(QLatin1String(kTypePrefix));
    }
    // The labels end where the tree begins: a longer text is elided and shown whole as a tip.
    for (QLabel* label : {m_volumeName, m_mountPoint, m_partitionType}) {
        const QString full = label->text();
        // Measured from the label's left edge, so repeated clicks give the same width: for a label
        // at 45 and the tree at 276, 276 - 45 - 6 = 225 pixels.
        const int room = m_tree->x() - label->x() - kLabelGap;
        label->resize(room, label->height());
        SetFittedText(label, full);
    }
}

void QDiskTreeDlg::OnBtnScan()
{
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    QTreeWidgetItem* row = selected.isEmpty() ? nullptr : selected.first();
    // Refuses three cases: nothing selected, a top-level disk row, and a row that has children of
    // its own.
    if (!row || !row->parent() || row->childCount() > 0) {
        auto* message = new QMessageDlg(this);
        message->SetNoteText(QStringLiteral("Please select the target partition or removable media first."));
        message->MsgSetBtn(MSG_BTN_OK);
        message->setHIDE();
        message->exec();
        delete message;
        return;
    }
    // Partition and class are both read into locals while the tree and combo box still exist.
    auto* partition = row->data(0, Qt::UserRole).value<Partiton_Struct*>();
    const auto fileClass = static_cast<tagScanFileType>(m_fileClass->currentData().toInt());
    auto* window = PageHost::of(this);
    if (!window)
        return;
    // Both choices have to be parked before ShowWordDlg, since that call deletes this page; no
    // member may be used after it.
    window->SetScanPartition(partition);
    window->SetScanFileType(fileClass);
    window->ShowWordDlg(SHOW_RAW_SCAN);
}

void QDiskTreeDlg::OnBtnHome()
{
    auto* window = PageHost::of(this);
    if (window)
        window->ShowWordDlg(SHOW_HOME);
}

// Uses the current row, which Qt tracks apart from the selection that OnBtnScan reads. Without a
// current row it tells the user and returns null; the caller must check.
Partiton_Struct* QDiskTreeDlg::getPartition()
{
    QTreeWidgetItem* row = m_tree->currentItem();
    if (!row) {
        QMessageBox::about(nullptr, QStringLiteral("informatin"), QStringLiteral("select diskPartition"));
        return nullptr;
    }
    // value() yields null when the row holds no partition pointer; fillTree sets one on partition
    // rows only.
    return row->data(0, Qt::UserRole).value<Partiton_Struct*>();
}

tagScanFileType QDiskTreeDlg::GetScanType() const
{
    return static_cast<tagScanFileType>(m_fileClass->currentData().toInt());
}

// The text is only kept for GetString; no widget on the page shows it.
void QDiskTreeDlg::SetString(QString text)
{
    m_text = text;
}

QString QDiskTreeDlg::GetString() const
{
    return m_text;
}
