// Implementation notes: the backup root is searched once, while the page is
// built; a page that asks the main window for another page does so as its
// handler's last step, because the switch deletes this page inside the call.
#include "itunes_device.h"

#include <QHeaderView>
#include <QImage>
#include <QMessageBox>
#include <QPainter>

#include "data_util.h"
#include "page_host.h"
#include "path_helpers.h"

namespace {

// Shows the backups found on this computer in a table and passes the chosen one to the main
// window. The page's constructor has the model search the application data folder, then attaches
// model and delegate to the view. The delegate paints the first column with an icon for the lock
// state, and the other columns use Qt's default painting. OnNext turns away refused and encrypted
// backups, and otherwise hands over a copy of the description before switching pages.
const char* const kProductTitle = "Kestrix";
const char* const kSelectionStyle = "selection-background-color:rgb(139,167,201)";
constexpr int kRowHeight = 52;

// The name is appended as it stands, so it has to begin with a slash.
QString resource(const char* name)
{
    return QIVorsalinUtil::getResourcePath() + QLatin1String(name);
}

}  // namespace

// ---- model ----

QDeviceModel::QDeviceModel(QObject* parent) : QAbstractTableModel(parent) {}

int QDeviceModel::rowCount(const QModelIndex&) const
{
    return m_mgr.GetDeviceCount();
}

int QDeviceModel::columnCount(const QModelIndex&) const
{
    return 3;
}

// Alignment is answered for any valid cell before the entry is looked up. After that only display
// text and tooltips are served, and every other role gets an empty QVariant, which leaves the view
// to its defaults.
QVariant QDeviceModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_mgr.GetDeviceCount())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    const QDeviceInfo* info = m_mgr.GetDevice(index.row());
    if (!info)
        return QVariant();
    // A refused backup shows its folder and why it cannot be opened; the tip
    // holds the whole reason where the column cuts it.
    if (info->IsRefused()) {
        const QString reason = QString::fromUtf8(info->GetRefusal().c_str());
        // The tip is the same for all three columns, so it is tested before the column is looked
        // at.
        if (role == Qt::ToolTipRole)
            return QString::fromLatin1(QiTunesDevice::kRefused).arg(reason);
        switch (index.column()) {
        case 0: {
            std::string folder = info->GetPath();
            // Trailing separators are removed first, because the file name is what follows the
            // last one: "/Backup/ab12/" becomes "/Backup/ab12" and shows "ab12". The empty() test
            // protects back() when the path is blank or made of separators only.
            while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
                folder.pop_back();
            return QString::fromUtf8(ExtractFileNameA(folder.c_str()).c_str());
        }
        case 1:
            return QString::fromLatin1(QiTunesDevice::kRefusedDate);
        case 2:
            return reason;
        default:
            return QString();
        }
    }
    // Ordinary backups have no tooltip; the role passed the earlier test only for the sake of
    // refused ones.
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return QString::fromUtf8(info->GetName().c_str());
    case 1:
        return QString::fromUtf8(info->GetDate().c_str());
    case 2:
        return QString::fromUtf8(info->GetSerial().c_str());
    default:
        return QString();
    }
}

QVariant QDeviceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QStringLiteral("Name");
    case 1:
        return QStringLiteral("Backup Date");
    case 2:
        return QStringLiteral("Serial Number");
    default:
        return QString();
    }
}

// The search can add rows and re-sort the list, so it is wrapped in a model reset that makes
// attached views drop their old indexes. Entries found earlier stay, since the manager only
// appends.
void QDeviceModel::SearchDevice(const char* root)
{
    beginResetModel();
    m_mgr.Search(root);
    endResetModel();
}

// The pointer refers to an entry owned by the manager's list and must not be deleted. A row past
// the end gives null, whereas a negative row passes the test and yields the first entry, or null
// when the list is empty.
QDeviceInfo* QDeviceModel::GetItemData(int row)
{
    return row < m_mgr.GetDeviceCount() ? m_mgr.GetDevice(row) : nullptr;
}

// ---- delegate ----

QDeviceItemDelegate::QDeviceItemDelegate(QObject* parent) : QItemDelegate(parent) {}

void QDeviceItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    if (index.column() != 0) {
        QItemDelegate::paint(painter, option, index);
        return;
    }
    // The cast gives null for any other model, such as a proxy. The row is then painted with the
    // icon for an unlocked device instead of failing.
    auto* model = qobject_cast<const QDeviceModel*>(index.model());
    const QDeviceInfo* info = model ? const_cast<QDeviceModel*>(model)->GetItemData(index.row()) : nullptr;
    const bool locked = info && info->IsLocked();
    const QImage icon(resource(locked ? "/image/device_encrypt.png" : "/image/device_enable.png"));
    const QRect rect = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (selected)
        painter->fillRect(rect, option.palette.brush(group, QPalette::Highlight));
    // QRect::bottom() is top plus height minus one, hence the added 1. For a row of 52 pixels with
    // top 104 and bottom 155, the middle is 104 + 26 = 130, and an icon 40 high starts at 110.
    const int middle = rect.top() + (rect.bottom() - rect.top() + 1) / 2;
    painter->drawImage(rect.left() + 5, middle - icon.height() / 2, icon);
    const QFont oldFont = painter->font();
    const QPen oldPen = painter->pen();
    painter->setFont(option.font);
    if (selected)
        painter->setPen(option.palette.brush(group, QPalette::HighlightedText).color());
    const QString text = index.data(Qt::DisplayRole).toString();
    const int h = QFontMetrics(option.font).boundingRect(text).height();
    // The icon starts 5 pixels in and the text begins at icon width plus 10, leaving a 5 pixel
    // gap. An icon 40 wide ends at 45 and its text starts at 50.
    const QRect textRect(QPoint(rect.left() + icon.width() + 10, middle - h / 2),
                         QPoint(rect.right(), middle - h / 2 + h));
    painter->drawText(textRect, text, QTextOption());
    // The view uses the same painter for the cells that follow, so the font and pen changed here
    // are put back.
    painter->setPen(oldPen);
    painter->setFont(oldFont);
}

// ---- page ----

void Ui::deviceWidget::setupUi(QWidget* form)
{
    form->setObjectName(QStringLiteral("deviceWidget"));
    form->resize(850, 527);
    form->setWindowTitle(QStringLiteral("Form"));
    deviceView = new QTableView(form);
    deviceView->setObjectName(QStringLiteral("deviceView"));
    deviceView->setGeometry(QRect(10, 110, 765, 263));
    resetRecoveryMode = new QImageButton(form);
    resetRecoveryMode->setObjectName(QStringLiteral("resetRecoveryMode"));
    resetRecoveryMode->move(40, 440);
    resetRecoveryMode->setText(QStringLiteral("Reset Recovery Mode"));
    startScan = new QImageButton(form);
    startScan->setObjectName(QStringLiteral("startScan"));
    startScan->move(640, 440);
    startScan->setText(QStringLiteral("Start Scan ->"));
}

QiTunesDevice::QiTunesDevice(QWidget* parent) : QImageWidget(parent), m_model(nullptr)
{
    // Created without a parent, and a view does not take ownership of its delegate, so the
    // destructor deletes it.
    m_delegate = new QDeviceItemDelegate(nullptr);
    setupUi(this);
    SetImageBackgroud(resource("/image/bg_itunes.png"));

    deviceView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceView->setSelectionBehavior(QAbstractItemView::SelectRows);
    deviceView->setSelectionMode(QAbstractItemView::SingleSelection);
    deviceView->horizontalHeader()->setHighlightSections(false);
    deviceView->setStyleSheet(QLatin1String(kSelectionStyle));
    // Filled before the view is attached, so the table starts out with its rows in place.
    m_model.SearchDevice(GetAppDataPath().c_str());
    deviceView->setModel(&m_model);
    // Column widths can be set only once the model is attached, because the header has no sections
    // before that. Together they take 762 of the view's 765 pixels.
    deviceView->setColumnWidth(0, 200);
    deviceView->setColumnWidth(1, 240);
    deviceView->setColumnWidth(2, 322);
    deviceView->verticalHeader()->hide();
    // Rows as tall as the device icon, so it is never cut.
    deviceView->verticalHeader()->setDefaultSectionSize(kRowHeight);
    deviceView->setItemDelegate(m_delegate);
    deviceView->setAlternatingRowColors(true);
    // Queued because OnNext may switch pages and so delete this one. The view first finishes
    // handling its own mouse event, and the slot runs later from the event loop.
    connect(deviceView, SIGNAL(doubleClicked(QModelIndex)), this, SLOT(OnNext()), Qt::QueuedConnection);

    resetRecoveryMode->setBtnImage(resource("/image/button_home.png"));
    startScan->setBtnImage(resource("/image/button_scan.png"));
    connect(resetRecoveryMode, SIGNAL(clicked()), this, SLOT(OnBack()));
    connect(startScan, SIGNAL(clicked()), this, SLOT(OnNext()));
}

QiTunesDevice::~QiTunesDevice()
{
    // The view goes first, while the model and the delegate it points to still exist. Left to the
    // base class as a child widget, it would be destroyed only after the m_model member.
    delete deviceView;
    deviceView = nullptr;
    delete m_delegate;
}

void QiTunesDevice::OnBack()
{
    if (auto* window = PageHost::of(this))
        window->ShowWordDlg(SHOW_HOME);
}

void QiTunesDevice::OnNext()
{
    // Yields one index per selected row, and single selection allows at most one, so taking the
    // first is enough.
    const QModelIndexList rows = deviceView->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) {
        QMessageBox::information(this, QLatin1String(kProductTitle), QStringLiteral("Please choose a device first!"),
                                 QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    QDeviceInfo* info = m_model.GetItemData(rows.first().row());
    if (!info)
        return;
    // Tested before the lock state, so a backup that is both refused and locked is reported with
    // its refusal reason.
    if (info->IsRefused()) {
        QMessageBox::warning(this, QLatin1String(kProductTitle),
                             QString::fromLatin1(kRefused).arg(QString::fromUtf8(info->GetRefusal().c_str())),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    if (info->IsLocked()) {
        auto* dialog = new QLockedDlg(this);
        // exec() blocks until the dialog closes. The explicit delete then frees it straight away
        // instead of leaving it to its parent, this page.
        dialog->exec();
        delete dialog;
        return;
    }
    // The entry belongs to m_model, which dies with this page during ShowWordDlg, so the
    // description is copied to the stack first.
    const QDeviceInfo copy = *info;
    auto* window = PageHost::of(this);
    if (!window)
        return;
    // Set before the switch, so the window already holds the chosen device when the details page
    // is requested.
    window->SetDeviceInfo(copy);
    window->ShowWordDlg(SHOW_ITUNES_DETAILS);
}

// The %1 is filled with the refusal reason through QString::arg, both in the model's tooltip and
// in the page's warning, so it must stay in the text.
const char* const QiTunesDevice::kRefused = "This backup cannot be opened: %1.";
const char* const QiTunesDevice::kRefusedDate = "cannot be opened";

// ---- encrypted-backup notice ----

const char* const QLockedDlg::kNotice = "This backup is encrypted and cannot be opened.";

void Ui_QLockedDlg::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("QLockedDlg"));
    dialog->resize(470, 186);
    dialog->setWindowTitle(QStringLiteral("Dialog"));
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(QRect(81, 92, 370, 22));
    m_btnOk = new QPushButton(dialog);
    m_btnOk->setObjectName(QStringLiteral("m_btnOk"));
    m_btnOk->setGeometry(QRect(197, 135, 75, 23));
    m_btnOk->setText(QStringLiteral("Ok"));
    // Closing the dialog ends the exec() call in OnNext, which goes on to delete it.
    QObject::connect(m_btnOk, SIGNAL(clicked()), dialog, SLOT(close()));
}

QLockedDlg::QLockedDlg(QWidget* parent, Qt::WindowFlags) : QImageDialog(parent)
{
    // Creates the label and the button, so it must run before the notice text is set below.
    m_ui.setupUi(this);
    SetImageBackgroud(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/bg_message_lockload.png"));
    m_ui.label->setText(QLatin1String(kNotice));
}

QLockedDlg::~QLockedDlg() = default;
