// Implementation notes: calendar dates are seconds since 2001-01-01 UTC; SQLite
// converts them from that epoch into local time, rather than shifting the year
// of a 1970-based text (a day off for many dates, invalid around 29 February).
// The entity type goes into the SQL as a number the engine itself chose.
#include "calendar_recover.h"

#include <sqlite3.h>

#include "base_serial.h"

namespace {

constexpr int kEventEntity = 2;
constexpr int kReminderEntity = 3;

const char kEventCount[] = "select count(ROWID) from Event";
// Joins adjacent string literals at compile time, so `col` must itself be a literal. A stored
// 86400 becomes 978393600, which is 2001-01-02 00:00 UTC before the local-time shift.
#define KX_CAL_DATE(col) "datetime(" col " + 978307200,'unixepoch','localtime')"
// Ends inside an open quote that itemQuery() closes after the number. The left join keeps items
// without a location row. The aliases matter, because FillColumn() picks fields by column name.
const char kItemQueryHead[] =
    "select summary,title as 'location',description," KX_CAL_DATE("start_date") " as 'start_date'," KX_CAL_DATE(
        "end_date") " as 'end_date',start_tz,all_day,status,url from CalendarItem left join Location on "
                    "CalendarItem.location_id = Location.ROWID where entity_type = '";
// Gives the same column names as the item query, so FillColumn() serves both tables without
// knowing which one was read.
const char kEventQuery[] =
    "select summary,location,description," KX_CAL_DATE("start_date") " as 'start_date'," KX_CAL_DATE(
        "end_date") " as 'end_date',start_tz,all_day,status,url from Event";
#undef KX_CAL_DATE

std::string itemCount(int entity)
{
    return "select count(ROWID) from CalendarItem where entity_type = '" + std::to_string(entity) + "'";
}

std::string itemQuery(int entity)
{
    return kItemQueryHead + std::to_string(entity) + "'";
}

}  // namespace

CCalendarRecover::CCalendarRecover() = default;

// Stop() is called while the object is still a CCalendarRecover; after this body, virtual calls
// reach only the base versions.
CCalendarRecover::~CCalendarRecover()
{
    Stop();
}

// Only the exact text "0" means uncompleted; other text, even an empty one, gives "Completed".
std::string CCalendarRecover::ExplainStatus(const std::string& value)
{
    return value == "0" ? "Uncompleted" : "Completed";
}

// The marker "_float" becomes an empty area; a real zone name passes through unchanged.
std::string CCalendarRecover::ExplainArea(const std::string& value)
{
    return value == "_float" ? std::string() : value;
}

std::string CCalendarRecover::ExplainAllDay(const std::string& value)
{
    return value == "0" ? "No" : "Yes";
}

// Counts in CalendarItem first and turns to Event only for events. `tell` is false during a run,
// because OnExecute() tells of a failed item query itself and the same trouble would otherwise be
// told twice.
quint64 CCalendarRecover::CountRows(sqlite3* db, const std::string& path, bool tell)
{
    bool ok = false;
    quint64 n = CalcCount(db, itemCount(m_entityType).c_str(), &ok);
    if (ok)
        return n;
    // SQLite reports a statement that names a missing table as SQLITE_ERROR. A busy or corrupt
    // database has its own code and does not lead to the older table. The code must be read before
    // another call on `db` replaces it.
    if (m_entityType == kEventEntity && sqlite3_errcode(db) == SQLITE_ERROR)
        n = CalcCount(db, kEventCount, &ok);
    if (!ok && tell)
        TellReadFailure(db, path, 0, true);
    return n;
}

quint64 CCalendarRecover::CalcCount(const char* path)
{
    // A null path becomes an empty string here, since building a std::string from null is
    // undefined.
    const std::string file = path ? path : "";
    sqlite3* db = OpenCategoryDatabase(file);
    if (!db)
        return 0;
    const quint64 n = CountRows(db, file, true);
    sqlite3_close(db);
    return n;
}

void CCalendarRecover::OnExecute()
{
    // A refused run leaves without EndRun(); once BeginRun() has agreed, EndRun() is reached even
    // when the database does not open.
    if (!BeginRun("CalendarRecover"))
        return;
    m_items.clear();
    if (sqlite3* db = OpenCategoryDatabase(m_path)) {
        m_total = CountRows(db, m_path, false);
        // Set before the rows are read: 1 stands for the CalendarItem query, 0 for the Event query
        // below.
        m_mode = 1;
        const std::string query = itemQuery(m_entityType);
        // The result code is kept because it decides between three outcomes: done, try the Event
        // table, or tell the failure.
        const int rc = ExecRows(db, query.c_str(), &CCalendarRecover::sqlite3_callback);
        if (m_entityType == kEventEntity && MayTryOtherLayout(rc)) {
            m_mode = 0;
            RunQuery(db, kEventQuery, &CCalendarRecover::sqlite3_callback);
        } else if (rc != SQLITE_OK) {
            TellReadFailure(db, m_path, LastQueryRows(), true);
        }
        sqlite3_close(db);
    }
    EndRun();
}

// Static because SQLite calls a plain function; the member pointer tells TakeRow() which method
// fills this engine's record.
int CCalendarRecover::sqlite3_callback(void* context, int count, char** values, char** names)
{
    return TakeRow(context, count, values, names, &CCalendarRecover::FillColumn);
}

// Matches by name, so the column order in the queries is free and an unknown column is ignored.
// `text` must not be null, as it is copied into a std::string at once.
void CCalendarRecover::FillColumn(CalendarChunk& chunk, std::string_view column, const char* text)
{
    const std::string value = text;
    if (column == "summary")
        chunk.title = value;
    else if (column == "location")
        chunk.location = value;
    else if (column == "description")
        chunk.description = value;
    else if (column == "start_date")
        chunk.startDatetime = value;
    else if (column == "end_date")
        chunk.endDatetime = value;
    else if (column == "status")
        chunk.status = ExplainStatus(value);
    else if (column == "start_tz")
        chunk.area = ExplainArea(value);
    else if (column == "all_day")
        chunk.allday = ExplainAllDay(value);
    else if (column == "url")
        chunk.url = value;
}

// Each pair ties an output name to a record field. Status is filled for events too but is listed
// only by the reminder version.
void CCalendarRecover::Serial(IBaseSerial* serial)
{
    SerialTicked(serial, "Calendars",
                 {
                     {"Title", &CalendarChunk::title},
                     {"Location", &CalendarChunk::location},
                     {"Description", &CalendarChunk::description},
                     {"StartDatetime", &CalendarChunk::startDatetime},
                     {"EndDatetime", &CalendarChunk::endDatetime},
                     {"Area", &CalendarChunk::area},
                     {"Allday", &CalendarChunk::allday},
                     {"Url", &CalendarChunk::url}});
}

void CCalendarRecover::DeSerial(IBaseSerial*) {}

CReminderRecover::CReminderRecover()
{
    // Runs after the base part has set the event type. From here the inherited count and query ask
    // for entity_type = '3', and the two checks for events keep reminders away from the Event
    // table.
    m_entityType = kReminderEntity;
}

CReminderRecover::~CReminderRecover()
{
    // The base destructor calls Stop() again, so it must bear being called twice.
    Stop();
}

void CReminderRecover::Serial(IBaseSerial* serial)
{
    SerialTicked(serial, "Reminders",
                 {
                     {"Title", &CalendarChunk::title},
                     {"Location", &CalendarChunk::location},
                     {"Description", &CalendarChunk::description},
                     {"Datetime", &CalendarChunk::startDatetime},
                     {"Area", &CalendarChunk::area},
                     {"Status", &CalendarChunk::status}});
}

void CReminderRecover::DeSerial(IBaseSerial*) {}
