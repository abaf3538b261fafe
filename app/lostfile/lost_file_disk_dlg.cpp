// Implementation notes: the page reads Dunmarrow's lists as they were built
// at start-up and never changes them. The double click is queued so that the
// click's label update runs first and the page is not deleted inside the
// tree's own mouse handler.
#include "lost_file_disk_dlg.h"
#include "device_path.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTreeWidget>

#include "data_util.h"
#include "page_host.h"
#include "message_dialogs.h"
#include "scan_types.h"


namespace {

constexpr uint32_t kReservedDevice = 16;
constexpr int kLabelFont = 12;
constexpr int kSelectedFont = 11;
constexpr int kComboFont = 10;
// Decimal gigabytes: a disk of 500107862016 bytes shows as "500.11 GB".
constexpr float kBytesPerGb = 1e9f;
constexpr int kTreeColumns = 3;
constexpr int kNameColumnWidth = 220;
constexpr int kSizeColumnWidth = 120;
constexpr int kLabelLeft = 45;
// 45 + 222 ends at x 267, ten pixels short of the tree.
constexpr int kLabelWidth = 222;  // up to the tree, which starts at x 277
const QRect kTreeRect(277, 54, 513, 295);  // inside the page's 800 px

// The type is stored as the combo item's data; OnBtnScan reads it back and casts it to
// tagScanFileType.
struct ClassChoice {
    const char* text;
    int type;
};
// Video stands before Music; the data, not the position, is what travels on.
const ClassChoice kClassChoices[] = {
    {"All files", SCAN_FILE_ALL}, {"Photo", SCAN_FILE_PHOTO}, {"Video", SCAN_FILE_VIDEO},
    {"Music", SCAN_FILE_MUSIC},   {"Others", SCAN_FILE_OTHERS}};

// Joins the two parts without a separator, so the path must begin with a slash.
QString res(const char* path)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(path);
}

// Two decimals, so a partition of 4 MB reads "0.00 GB".
QString sizeText(uint64_t bytes)
{
    const float gb = static_cast<float>(bytes) / kBytesPerGb;
    return QString::number(static_cast<double>(gb), 'f', 2) + QStringLiteral(" GB");
}

// Stops at the first zero byte or at the capacity, so a record field filled to its end without a
// terminator is not read past. The capacity must be the size of the array itself, as the caller's
// sizeof gives it.
QString fixedText(const char* text, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && text[n] != '\0')
        ++n;
    return QString::fromUtf8(text, static_cast<int>(n));
}

// Bounded like fixedText, but each byte becomes one character instead of being decoded as UTF-8.
QString labelText(const char* text, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && text[n] != '\0')
        ++n;
    return QString::fromLatin1(text, static_cast<int>(n));
}

}  // namespace

LostFileDiskDlg::LostFileDiskDlg(QWidget* parent) : QImageDialog(parent)
{
    qRegisterMetaType<Partiton_Struct*>("Partiton_Struct*");
    // Drops the dialog's window flag, so the page lies inside its parent instead of opening as a
    // window of its own.
    setWindowFlags(Qt::Widget);
    setGeometry(0, 0, 800, 440);
    SetImageBackgroud(res("/image/bg_lost_disk.png"));
    // Both lists must be built before the page is made: the tree is filled once, further down in
    // this constructor.
    m_devices = GlobPointer;
    m_partitions = GlobPointerPartiton;

    QFont labelFont;
    labelFont.setPointSize(kLabelFont);
    m_tree = new QTreeWidget(this);
    m_tree->setGeometry(kTreeRect);
    m_tree->setFont(labelFont);
    m_tree->setColumnCount(kTreeColumns);
    m_tree->setColumnWidth(0, kNameColumnWidth);
    m_tree->setColumnWidth(1, kSizeColumnWidth);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setStyleSheet(QStringLiteral(
        "QTreeWidget::item{height:30px}QTreeWidget{selection-background-color:rgb(139,167,201)}"));
    m_tree->setHeaderLabels({QStringLiteral("Volume"), QStringLiteral("Size"), QStringLiteral("File System")});

    // One point below the tree's, so a usual name fits beside it.
    QFont selectedFont;
    selectedFont.setPointSize(kSelectedFont);
    auto makeLabel = [&](int x, int y, int w, const char* text) {
        auto* label = new QLabel(QLatin1String(text), this);
        label->setGeometry(x, y, w, 50);
        label->setFont(selectedFont);
        return label;
    };
    m_volumeName = makeLabel(kLabelLeft, 210, kLabelWidth, "Volume Name");
    m_mountPoint = makeLabel(kLabelLeft, 240, kLabelWidth, "Mount Point: ");
    m_partitionType = makeLabel(kLabelLeft, 270, kLabelWidth, "Partition Type");

    QFont comboFont;
    comboFont.setPointSize(kComboFont);
    m_fileClass = new QComboBox(this);
    m_fileClass->setGeometry(35, 382, 130, 25);
    m_fileClass->setFont(comboFont);
    for (const ClassChoice& c : kClassChoices)
        m_fileClass->addItem(QLatin1String(c.text), c.type);
    m_fileClass->setCurrentIndex(0);

    m_btnHome = new QImageButton(this);
    m_btnHome->setBtnImage(res("/image/button_home.png"));
    m_btnHome->move(10, 433);
    m_btnScan = new QImageButton(this);
    m_btnScan->setBtnImage(res("/image/button_scan.png"));
    m_btnScan->move(660, 433);

    // Runs before the signals are connected, so building the rows cannot call OnitemClicked.
    fillTree();

    connect(m_btnHome, SIGNAL(clicked()), this, SLOT(OnBtnHome()));
    connect(m_btnScan, SIGNAL(clicked()), this, SLOT(OnBtnScan()));
    connect(m_tree, SIGNAL(itemClicked(QTreeWidgetItem*,int)), this, SLOT(OnitemClicked(QTreeWidgetItem*,int)));
    // A keyboard selection names its partition as a click does.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { OnitemClicked(item, 0); });
    // The index is dropped: OnBtnScan goes by the selection, so a double click on a disk row ends
    // in the notice.
    connect(m_tree, SIGNAL(doubleClicked(QModelIndex)), this, SLOT(OnBtnScan()), Qt::QueuedConnection);
}

LostFileDiskDlg::~LostFileDiskDlg()
{
    // A deleted child leaves its parent's list, so the base class does not delete these again; the
    // labels are left to it. The partition records belong to the global lists, and deleting the
    // tree does not touch them.
    delete m_btnHome;
    delete m_btnScan;
    delete m_fileClass;
    delete m_tree;
}

// Makes one top row for each device and, for each of those, walks the whole partition list for
// records with the same device number. A partition whose device has no row is not shown.
void LostFileDiskDlg::fillTree()
{
    const QIcon icon(res("/image/diskIcon.png"));
    // Both lists are finite chains built once; the bound only guards a damaged link.
    constexpr int kMaxNodes = 1 << 16;
    int devSteps = 0;
    for (_Device_List* d = m_devices; d && devSteps < kMaxNodes; d = d->next, ++devSteps) {
        // The list holds untyped records, so this cast relies on the device list carrying nothing
        // but device structures, as the one below does for partitions.
        auto* dev = static_cast<Physics_Device_Struct*>(d->record);
        if (!dev || dev->device_number == kReservedDevice)
            continue;
        auto* disk = new QTreeWidgetItem(m_tree);
        // Trimming turns a field of blanks into an empty name, which then takes the file name
        // instead.
        QString name = fixedText(dev->vendor_model, sizeof dev->vendor_model).trimmed();
        // An image file has no vendor or model: its file name tells the disks apart.
        if (name.isEmpty())
            name = DeviceFileName(dev);
        disk->setText(0, name);
        disk->setIcon(0, icon);
        int partSteps = 0;
        for (_Device_List* p = m_partitions; p && partSteps < kMaxNodes; p = p->next, ++partSteps) {
            auto* part = static_cast<Partiton_Struct*>(p->record);
            if (!part || part->device_number != dev->device_number)
                continue;
            auto* item = new QTreeWidgetItem(disk);
            item->setIcon(0, icon);
            const QString label = labelText(part->label, sizeof part->label);
            item->setText(0, label.isEmpty() ? QStringLiteral("Volume") : label);
            item->setText(1, sizeText(part->size));
            item->setText(2, QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(part->type)));
            // The row carries the record's address, not a copy, so the record must outlive the
            // tree. OnBtnScan reads it from this same column and role.
            item->setData(0, Qt::UserRole, QVariant::fromValue(part));
        }
        AddTableNoteRow(disk, dev);
    }
    // Expands the rows that exist at this moment, so it has to follow the filling.
    m_tree->expandAll();
}

void LostFileDiskDlg::OnitemClicked(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    // A row without children fills the labels from its own columns; a disk row with children sets
    // them back to the bare captions.
    if (item->childCount() == 0) {
        SetFittedText(m_volumeName, QStringLiteral("Volume Name: ") + item->text(0));
        SetFittedText(m_mountPoint, QStringLiteral("Mount Point:") + QStringLiteral("/volumes/") + item->text(0));
        SetFittedText(m_partitionType, QStringLiteral("Partition Type: ") + item->text(2));
    } else {
        SetFittedText(m_volumeName, QStringLiteral("Volume Name: "));
        SetFittedText(m_mountPoint, QStringLiteral("Mount Point:"));
        SetFittedText(m_partitionType, QStringLiteral("Partition Type: "));
    }
}

void LostFileDiskDlg::OnBtnHome()
{
    // Without a page host the click does nothing.
    if (auto* window = PageHost::of(this))
        window->ShowWordDlg(SHOW_HOME);
}

// Starts a scan of the selected partition, from the button or a double click. Any selection that
// is not a partition row ends in the notice.
void LostFileDiskDlg::OnBtnScan()
{
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    if (selected.isEmpty()) {
        showNotice();
        return;
    }
    QTreeWidgetItem* item = selected.first();
    // The parent test is needed as well as the child count: a disk without any rows below it has
    // no children either, and would otherwise pass as a partition.
    if (!item->parent() || item->childCount() != 0) {
        showNotice();
        return;
    }
    // Partition and file class are both read while the page still exists. A row with no stored
    // record gives null here, and the click is then ignored.
    auto* part = item->data(0, Qt::UserRole).value<Partiton_Struct*>();
    const int type = m_fileClass->currentData().toInt();
    auto* window = PageHost::of(this);
    if (!window || !part)
        return;
    // The host must know the partition and the file type before it is told to change to the scan
    // page.
    window->SetScanPartition(part);
    window->SetScanFileType(static_cast<tagScanFileType>(type));
    window->ShowWordDlg(SHOW_LOST_SCAN);  // deletes this page: nothing may follow
}

void LostFileDiskDlg::showNotice()
{
    QMessageDlg notice(this);
    notice.SetNoteText(QStringLiteral("Please select the target partition or removable media first."));
    notice.MsgSetBtn(MSG_BTN_OK);
    notice.setHIDE();
    // Blocks in its own event loop until the user closes the notice, so the dialog can live on the
    // stack.
    notice.exec();
}

void LostFileDiskDlg::keyPressEvent(QKeyEvent* event)
{
    // A page has nowhere to return to: Escape must not hide it.
    if (event->key() == Qt::Key_Escape) {
        // An accepted key does not travel on to the parent widget.
        event->accept();
        return;
    }
    QImageDialog::keyPressEvent(event);
}
