// Implementation notes: the model holds record pointers, and a run's OnBegin
// frees the engine's records, so the model is emptied before the engine is
// reset and refilled only at OnEnd (the reminders also add each record as it
// is handed over, without reading the engine's list). While a run lasts the
// table and the deleted-only box are disabled: nothing walks the record list
// while the worker appends.
#include "list_views.h"

#include <QEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

#include "image_widgets.h"

namespace {
constexpr int kProbeCellWidth = 200;  // any width: only the box's room before the text is read
}  // namespace

void Ui::pagedList::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("pagedList"));
    form->resize(607, 436);
    form->setWindowTitle(QStringLiteral("Form"));
    gridLayout = new QGridLayout(form);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    m_table = new QTableView(form);
    m_table->setObjectName(QStringLiteral("m_table"));
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setFrameShadow(QFrame::Plain);
    gridLayout->addWidget(m_table, 0, 0, 1, 1);
    m_horizontalLayout = new QHBoxLayout();
    horizontalSpacer = new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_horizontalLayout->addItem(horizontalSpacer);
    m_checkShowOnlyDelete = new QCheckBox(form);
    m_checkShowOnlyDelete->setObjectName(QStringLiteral("m_checkShowOnlyDelete"));
    m_checkShowOnlyDelete->setEnabled(true);
    m_checkShowOnlyDelete->setText(QStringLiteral("Only display the deleted items"));
    m_horizontalLayout->addWidget(m_checkShowOnlyDelete);
    gridLayout->addLayout(m_horizontalLayout, 2, 0, 1, 1);
}

QListPagedView::QListPagedView(QWidget* parent) : QBasePagedView(parent)
{
    m_header = new QCheckHeaderView(this);
    m_ui.setupUi(this);
    QTableView* table = m_ui.m_table;
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->setAlternatingRowColors(true);
    table->setHorizontalHeader(m_header);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_header->setStretchLastSection(false);
    table->installEventFilter(this);
    connect(m_header, SIGNAL(checkChange(bool)), this, SLOT(OnCheckAllChange(bool)));
}

QListPagedView::~QListPagedView()
{
    m_model = nullptr;
}

void QListPagedView::Bind(IRecoverBase* engine, QBaseRecoverModel* model)
{
    m_engine = engine;
    m_model = model;
    model->setRecovery(engine);
    m_ui.m_table->setModel(model);
    connect(model, SIGNAL(itemCehckChange(bool)), this, SLOT(OnItemCheckChange(bool)));
    connect(m_ui.m_checkShowOnlyDelete, SIGNAL(clicked()), this, SLOT(OnCheckShowOnlyDeleted()));
}

void QListPagedView::Reset(const char* path)
{
    // The model must not keep pointers to the records the engine frees now.
    if (m_model)
        m_model->clear();
    QBasePagedView::Reset(path);
}

void QListPagedView::SetHasDeletedItems(bool has)
{
    QBasePagedView::SetHasDeletedItems(has);
}

void QListPagedView::OnBegin()
{
    if (!m_active)
        return;
    m_running = true;
    Reset(m_path.c_str());
    m_ui.m_table->setEnabled(false);
    m_ui.m_checkShowOnlyDelete->setEnabled(false);
}

void QListPagedView::OnEnd()
{
    m_running = false;
    if (m_model)
        m_model->refresh();
    if (!m_active)
        return;
    emit CalcCount();
    m_ui.m_table->setEnabled(true);
    m_ui.m_checkShowOnlyDelete->setEnabled(true);
}

void QListPagedView::OnCheckAllChange(bool checkAll)
{
    if (!m_engine || m_running)
        return;
    m_engine->ResetRef();
    const quint64 count = m_engine->GetItemCount();
    for (quint64 i = 0; i < count; ++i) {
        IDataChunk* record = m_engine->GetItem(i);
        if (!record)
            continue;
        record->checked = checkAll;
        m_engine->InitRef(checkAll);
    }
    if (m_model)
        m_model->refresh();
}

void QListPagedView::OnItemCheckChange(bool check)
{
    if (!m_engine)
        return;
    m_engine->MoveRef(check);
    const int ref = m_engine->GetRef();
    m_header->setCheckState(ref == 3 ? Qt::PartiallyChecked : ref == 2 ? Qt::Checked : Qt::Unchecked);
}

void QListPagedView::OnCheckShowOnlyDeleted()
{
    if (!m_model || m_running)
        return;
    m_model->setShowOnlyDeleted(m_ui.m_checkShowOnlyDelete->checkState() == Qt::Checked);
}

void QListPagedView::SetColumnWidths(std::initializer_list<int> widths)
{
    m_widths.assign(widths.begin(), widths.end());
    FitColumns();
}

void QListPagedView::FitColumns()
{
    QTableView* table = m_ui.m_table;
    if (m_widths.empty())
        return;
    // The vertical scroll bar's room is kept whether it shows or not, so the
    // columns need not move when rows arrive.
    const int room = table->width() - 2 * table->frameWidth() -
                     table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
    // Kept widths are for a date of 130 pixels; a wider font widens them.
    // Each share keeps at least the header's smallest section.
    double scale =
        std::max(1.0, table->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) / 130.0);
    // The first column's tick box stands before its text: a kept width there
    // is for the text, and the box's room comes on top.
    QStyleOptionViewItem cell;
    cell.initFrom(table);
    cell.rect = QRect(0, 0, kProbeCellWidth, table->fontMetrics().height());
    cell.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const int box = m_widths[0] > 0
                        ? table->style()->subElementRect(QStyle::SE_ItemViewItemText, &cell, table).left()
                        : 0;
    int designed = 0;
    int shareUnits = 0;
    for (int w : m_widths)
        w > 0 ? designed += w : shareUnits -= w;
    const int keptRoom = room - box - shareUnits * m_header->minimumSectionSize();
    if (designed > 0 && designed * scale > keptRoom)
        scale = std::max(0.0, double(keptRoom) / designed);
    int kept = 0;
    int shares = 0;
    for (int w : m_widths)
        (w > 0 ? kept : shares) += w > 0 ? int(w * scale) : -w;
    kept += box;
    const int left = std::max(0, room - kept);
    int given = 0;
    int lastShared = -1;
    for (size_t i = 0; i < m_widths.size(); ++i) {
        const int w = m_widths[i];
        const int width = w > 0 ? int(w * scale) + (i == 0 ? box : 0) : (shares > 0 ? left * -w / shares : 0);
        if (w < 0)
            lastShared = int(i);
        table->setColumnWidth(int(i), width);
        given += width;
    }
    // Rounding leftovers go to the last shared column.
    if (lastShared >= 0 && given < room)
        table->setColumnWidth(lastShared, table->columnWidth(lastShared) + room - given);
}

bool QListPagedView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui.m_table && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        FitColumns();
    return QBasePagedView::eventFilter(watched, event);
}

// ---- the seven categories ----

namespace {

constexpr int kDateWidth = 148;  // "2013-01-01 12:00:00" whole
constexpr int kTypeWidth = 80;
constexpr int kDurationWidth = 100;  // "00:01:05.000" whole

// Title, Location, Description, Url, Start, End, Area, All Day: the dates
// read whole; the texts share what is left (their tips hold the whole text).
constexpr std::initializer_list<int> kCalendarWidths = {-3, -2, -2, -1, kDateWidth, kDateWidth, -1, 58};

}  // namespace

QCallPagedView::QCallPagedView(QWidget* parent) : TListPagedView(parent)
{
    SetColumnWidths({-1, -1, kDateWidth, kTypeWidth, kDurationWidth});
}

QContactPagedView::QContactPagedView(QWidget* parent) : TListPagedView(parent)
{
    SetColumnWidths({-1, -1, -1});
}

QMessagePagedView::QMessagePagedView(QWidget* parent) : TListPagedView(parent)
{
    SetColumnWidths({-2, kDateWidth, -2, kTypeWidth, -3});
}

QNotePagedView::QNotePagedView(QWidget* parent) : TListPagedView(parent)
{
    SetColumnWidths({kDateWidth, -1, -2});
}

QSafariPagedView::QSafariPagedView(QWidget* parent) : TListPagedView(parent)
{
    SetColumnWidths({-2, kTypeWidth, -3});
}


QCalendarPagedView::QCalendarPagedView(QWidget* parent) : TListPagedView(parent)
{
    SetColumnWidths(kCalendarWidths);
}

QReminderPagedView::QReminderPagedView(QWidget* parent) : TListPagedView(parent)
{
    SetColumnWidths(kCalendarWidths);
}

void QReminderPagedView::OnReceive(RecoverType type, IDataChunk* data, quint64 process, quint64 total)
{
    if (!m_active)
        return;
    // The engine's worker appends without waiting for the report: the list
    // shows the records handed over so far, not the engine's list.
    m_model.appendRecord(data);
    QBasePagedView::OnReceive(type, data, process, total);
}
