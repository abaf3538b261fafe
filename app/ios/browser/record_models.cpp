// Implementation notes: the model keeps record pointers only and converts a
// cell's UTF-8 text at each data() call. Engines give records by index in
// constant time, so a refresh is linear in the number of records.
#include "record_models.h"

#include <QBrush>
#include <QSize>

#include "calendar_recover.h"
#include "call_recover.h"
#include "contact_recover.h"
#include "message_recover.h"
#include "safari_recover.h"

namespace {

// The size is passed on, so text holding a zero byte is converted whole instead of ending at that
// byte. Bytes that are not valid UTF-8 become replacement characters, so damaged text still gives
// a string.
QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

QString utf8(const PoolText& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// N is deduced from the array, so the bound follows the header table by itself. With the three
// contact headers, section 2 gives "Type", while -1 and 3 give a null string instead of a read
// outside the array.
template <size_t N>
QString headerFrom(const char* const (&headers)[N], int section)
{
    return section >= 0 && size_t(section) < N ? QString::fromLatin1(headers[section]) : QString();
}

// The order here is a contract with cellText() of the same model: entry i names the field at index
// i of its `fields` array, and the number of entries equals columnCount(). Adding or moving a
// column means changing all three together.
const char* const kCallHeaders[] = {"Name", "Phone Number", "Date Time", "Type", "Duration"};
const char* const kContactHeaders[] = {"Name", "Phone Number", "Type"};
const char* const kMessageHeaders[] = {"Name", "Date Time", "Phone Number", "Type", "Contents"};
const char* const kNoteHeaders[] = {"Date Time", "Title", "Contents"};
const char* const kSafariHeaders[] = {"Title", "Type", "Url"};
const char* const kCalendarHeaders[] = {"Title",           "Location",      "Description", "Url",
                                        "Start Date Time", "End Date Time", "Area",        "All Day"};

}  // namespace

QBaseRecoverModel::QBaseRecoverModel(QObject* parent) : QAbstractTableModel(parent) {}

// The vectors hold borrowed pointers, so no record is deleted here; the engine frees them.
QBaseRecoverModel::~QBaseRecoverModel()
{
    m_current = nullptr;
}

// A null engine is accepted: refresh() then leaves both lists empty, and rowCount() and record()
// answer as for an empty table.
void QBaseRecoverModel::setRecovery(IRecoverBase* recovery)
{
    m_recovery = recovery;
    refresh();
}

void QBaseRecoverModel::refresh()
{
    beginResetModel();
    m_allItems.clear();
    m_deletedItems.clear();
    // Until refresh() or clear() has run once, m_current is null, which makes rowCount() give 0
    // and appendRecord() return at once. It points at a member vector, so filling the vectors
    // below does not invalidate it.
    m_current = m_showOnlyDeleted ? &m_deletedItems : &m_allItems;
    if (m_recovery) {
        const quint64 count = m_recovery->GetItemCount();
        m_allItems.reserve(size_t(count));
        for (quint64 i = 0; i < count; ++i) {
            IDataChunk* record = m_recovery->GetItem(i);
            // A skipped null shifts the rows after it: if the engine's item 1 of three is null,
            // row 1 shows item 2. Use record(row), not the engine's index, to get from a row to
            // its record.
            if (!record)
                continue;
            m_allItems.push_back(record);
            if (record->deleted)
                m_deletedItems.push_back(record);
        }
    }
    endResetModel();
}

void QBaseRecoverModel::clear()
{
    beginResetModel();
    m_allItems.clear();
    m_deletedItems.clear();
    m_current = m_showOnlyDeleted ? &m_deletedItems : &m_allItems;
    endResetModel();
}

void QBaseRecoverModel::appendRecord(IDataChunk* record)
{
    // A record is taken only after setRecovery() has bound an engine, since rowCount() would
    // report 0 rows for a list without one.
    if (!record || !m_recovery || !m_current)
        return;
    const bool shown = !m_showOnlyDeleted || record->deleted;
    // The new row's number is the size before the push: with 4 rows shown, row 4 is announced. Qt
    // wants beginInsertRows() before the data changes and endInsertRows() after it; a record
    // hidden by the filter is stored without either call.
    const int row = int(m_current->size());
    if (shown)
        beginInsertRows(QModelIndex(), row, row);
    m_allItems.push_back(record);
    if (record->deleted)
        m_deletedItems.push_back(record);
    if (shown)
        endInsertRows();
}

// This ends in refresh(), which reads the engine's list again, so it falls under the same ban
// while a run is appending records.
void QBaseRecoverModel::setShowOnlyDeleted(bool only)
{
    if (only == m_showOnlyDeleted)
        return;
    m_showOnlyDeleted = only;
    m_current = only ? &m_deletedItems : &m_allItems;
    refresh();
}

int QBaseRecoverModel::rowCount(const QModelIndex&) const
{
    if (!m_recovery || !m_current)
        return 0;
    return int(m_current->size());
}

IDataChunk* QBaseRecoverModel::record(int row) const
{
    // The sign is tested before the cast, because a negative row cast to size_t would become a
    // huge number. data() and setData() rely on this one range check.
    if (!m_recovery || !m_current || row < 0 || size_t(row) >= m_current->size())
        return nullptr;
    return (*m_current)[size_t(row)];
}

Qt::ItemFlags QBaseRecoverModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool QBaseRecoverModel::setData(const QModelIndex& index, const QVariant&, int role)
{
    if (!index.isValid())
        return false;
    if (role != Qt::CheckStateRole || index.column() != 0)
        return true;
    IDataChunk* item = record(index.row());
    if (!item)
        return false;
    // The tick lies in the engine's record, not in the model, so it survives a refresh or a change
    // of filter. The state is flipped whatever value the caller passed, so two calls restore it.
    item->checked = !item->checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit itemCehckChange(item->checked);
    return true;
}

QVariant QBaseRecoverModel::data(const QModelIndex& index, int role) const
{
    const IDataChunk* item = record(index.row());
    // cellText() indexes a fixed array with no check of its own, so the column has to be bounded
    // here by the derived model's columnCount().
    if (!item || index.column() < 0 || index.column() >= columnCount())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(item, index.column());
    case Qt::CheckStateRole:
        if (index.column() != 0)
            return QVariant();
        return item->checked ? int(Qt::Checked) : int(Qt::Unchecked);
    case Qt::ForegroundRole:
        if (item->deleted)
            return QBrush(Qt::red, Qt::SolidPattern);
        return QVariant();
    case Qt::ToolTipRole: {
        // Without a record's own tip, a cell cut by its narrow column is read whole here.
        const QString tip = toolTip(item);
        const QString cell = tip.isEmpty() ? cellText(item, index.column()) : tip;
        return cell.isEmpty() ? QVariant() : QVariant(cell);
    }
    default:
        return QVariant();
    }
}

QVariant QBaseRecoverModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::SizeHintRole)
        return QSize(0, 20);
    // A title cut by a narrow column is read whole from its tip.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return headerText(section);
    return QVariant();
}

// ---- the six categories ----

int QCallModel::columnCount(const QModelIndex&) const { return 5; }
QString QCallModel::headerText(int section) const { return headerFrom(kCallHeaders, section); }
QString QCallModel::toolTip(const IDataChunk*) const { return QString(); }
QString QCallModel::cellText(const IDataChunk* record, int column) const
{
    // The cast is unchecked: this model must be bound to an engine whose records are
    // CallHistoryChunk. The array holds addresses, so just the one requested field is converted.
    const auto* r = static_cast<const CallHistoryChunk*>(record);
    const PoolText* fields[] = {&r->name, &r->phoneNumber, &r->datetime, &r->type, &r->duration};
    return utf8(*fields[column]);
}

int QContactModel::columnCount(const QModelIndex&) const { return 3; }
QString QContactModel::headerText(int section) const { return headerFrom(kContactHeaders, section); }
QString QContactModel::toolTip(const IDataChunk*) const { return QString(); }
QString QContactModel::cellText(const IDataChunk* record, int column) const
{
    const auto* r = static_cast<const ContactChunk*>(record);
    const PoolText* fields[] = {&r->name, &r->phoneNumber, &r->type};
    return utf8(*fields[column]);
}

int QMessageModel::columnCount(const QModelIndex&) const { return 5; }
QString QMessageModel::headerText(int section) const { return headerFrom(kMessageHeaders, section); }
QString QMessageModel::toolTip(const IDataChunk* record) const
{
    // The tip ignores the column, so hovering over any cell of the row shows the whole message
    // text.
    return utf8(static_cast<const MessageChunk*>(record)->contents);
}
QString QMessageModel::cellText(const IDataChunk* record, int column) const
{
    const auto* r = static_cast<const MessageChunk*>(record);
    const PoolText* fields[] = {&r->name, &r->datetime, &r->phoneNumber, &r->type, &r->contents};
    return utf8(*fields[column]);
}

int QNoteModel::columnCount(const QModelIndex&) const { return 3; }
QString QNoteModel::headerText(int section) const { return headerFrom(kNoteHeaders, section); }
QString QNoteModel::toolTip(const IDataChunk* record) const
{
    return utf8(static_cast<const NoteChunk*>(record)->contents);
}
QString QNoteModel::cellText(const IDataChunk* record, int column) const
{
    const auto* r = static_cast<const NoteChunk*>(record);
    const PoolText* fields[] = {&r->datetime, &r->title, &r->contents};
    return utf8(*fields[column]);
}

int QSafariModel::columnCount(const QModelIndex&) const { return 3; }
QString QSafariModel::headerText(int section) const { return headerFrom(kSafariHeaders, section); }
QString QSafariModel::toolTip(const IDataChunk*) const { return QString(); }
QString QSafariModel::cellText(const IDataChunk* record, int column) const
{
    const auto* r = static_cast<const SafariChunk*>(record);
    // These fields are std::string, not PoolText, so the other utf8() overload does the
    // conversion.
    const std::string* fields[] = {&r->title, &r->type, &r->url};
    return utf8(*fields[column]);
}

int QCalendarModel::columnCount(const QModelIndex&) const { return 8; }
QString QCalendarModel::headerText(int section) const { return headerFrom(kCalendarHeaders, section); }
QString QCalendarModel::toolTip(const IDataChunk*) const { return QString(); }
QString QCalendarModel::cellText(const IDataChunk* record, int column) const
{
    const auto* r = static_cast<const CalendarChunk*>(record);
    const std::string* fields[] = {&r->title,         &r->location,    &r->description, &r->url,
                                   &r->startDatetime, &r->endDatetime, &r->area,        &r->allday};
    return utf8(*fields[column]);
}
