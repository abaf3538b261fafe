// Implementation notes: the model holds record pointers, and a run's OnBegin
// frees the engine's records, so the model is emptied before the engine is
// reset and refilled only at OnEnd (the reminders also add each record as it
// is handed over, without reading the engine's list). While a run lasts the
// table and the deleted-only box are disabled: nothing walks the record list
// while the worker appends.
#include "list_views.h"

#include <QSpacerItem>

#include "image_widgets.h"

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

// ---- the seven categories ----

namespace {

void setWidths(QTableView* table, std::initializer_list<int> widths)
{
    int column = 0;
    for (int width : widths)
        table->setColumnWidth(column++, width);
}

}  // namespace

QCallPagedView::QCallPagedView(QWidget* parent) : TListPagedView(parent)
{
    setWidths(m_ui.m_table, {98, 98, 198, 98, 98});
}

QContactPagedView::QContactPagedView(QWidget* parent) : TListPagedView(parent)
{
    setWidths(m_ui.m_table, {198, 198, 198});
}

QMessagePagedView::QMessagePagedView(QWidget* parent) : TListPagedView(parent)
{
    setWidths(m_ui.m_table, {95, 145, 100, 80, 169});
}

QNotePagedView::QNotePagedView(QWidget* parent) : TListPagedView(parent)
{
    setWidths(m_ui.m_table, {200, 189, 200});
}

QSafariPagedView::QSafariPagedView(QWidget* parent) : TListPagedView(parent)
{
    setWidths(m_ui.m_table, {241, 100, 250});
}

// Dates get the room of their whole text; the row scrolls sideways as before.
constexpr std::initializer_list<int> kCalendarWidths = {100, 100, 100, 100, 150, 150, 100, 70};

QCalendarPagedView::QCalendarPagedView(QWidget* parent) : TListPagedView(parent)
{
    setWidths(m_ui.m_table, kCalendarWidths);
}

QReminderPagedView::QReminderPagedView(QWidget* parent) : TListPagedView(parent)
{
    setWidths(m_ui.m_table, kCalendarWidths);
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
