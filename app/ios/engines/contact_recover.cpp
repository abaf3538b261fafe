// Implementation notes: the contact query is the one the call and message
// engines use for their name map, so a contact's number is exactly the key
// under which they find the name. Note dates are seconds since 2001-01-01 UTC
// and are converted from that epoch by SQLite, not by shifting the year of a
// 1970-based text.
#include "contact_recover.h"

#include <sqlite3.h>

#include <string_view>

#include "base_serial.h"
#include "country_code.h"

namespace {

// Uses the same join as kContactQuery, so the total matches its rows. A person with three stored
// values counts three times, and one without values does not count.
const char kContactCount[] =
    "select count(record_id) from ABMultiValue,ABPerson where ABMultiValue.record_id = ABPerson.ROWID";
// SQLite strips spaces and hyphens before the country code is removed: "+44 20-7946" arrives as
// "+44207946" and FillColumn() leaves "207946". Changing either step here alone would part the
// numbers from the keys of the name map.
const char kContactQuery[] =
    "select record_id,replace(replace(value,' ',''),'-','') as value,label,First,Last from ABMultiValue,ABPerson "
    "where ABMultiValue.record_id = ABPerson.ROWID";
// Joins the tables as kNoteQuery does, so a note without a matching body row is neither counted
// nor read.
const char kNoteCount[] = "select count(ZBODY) from ZNOTE, ZNOTEBODY where ZNOTE.ZBODY = ZNOTEBODY.ZOWNER";
const char kNoteQuery[] =
    "select ZBODY,datetime(ZCREATIONDATE + 978307200,'unixepoch','localtime') as datetime,ZTITLE,ZCONTENT "
    "from ZNOTE,ZNOTEBODY where ZNOTE.ZBODY = ZNOTEBODY.ZOWNER";

// The kind of a stored value by its label; a literal, so records can point at it.
const char* genreOf(std::string_view label)
{
    static const char* const kLabels[] = {"Moblie", "iPhone", "Home", "Office", "Primary",
                                          "Home Fax", "Office Fax", "BBQ", "Others"};
    // The size is tested first, so an empty label is never indexed. "3" gives index 2, "Home";
    // "0", "10" and an empty label fall through to "Undefined".
    if (label.size() == 1 && label[0] >= '1' && label[0] <= '9')
        return kLabels[label[0] - '1'];
    return "Undefined";
}

}  // namespace

// ---- contacts ----

CContactRecover::~CContactRecover()
{
    // Called in the most derived destructor, before the members and overrides of this class are
    // gone.
    Stop();
}

std::string CContactRecover::ExplainGenre(const std::string& label)
{
    return genreOf(label);
}

quint64 CContactRecover::CalcCount(const char* path)
{
    return CountDatabase(path, kContactCount);
}

void CContactRecover::OnExecute()
{
    if (!BeginRun("ContactRecover"))
        return;
    // The texts of the previous run live in the list's blocks, so pointers to old records or their
    // texts end here.
    m_items.clear();
    if (sqlite3* db = OpenCategoryDatabase(m_path)) {
        // This is the inherited overload that takes an open handle. The null last argument means
        // that this caller does not ask whether the count succeeded.
        m_total = CalcCount(db, kContactCount, nullptr);
        RunQuery(db, kContactQuery, &CContactRecover::sqlite3_callback);
        sqlite3_close(db);
    }
    EndRun();
}

int CContactRecover::sqlite3_callback(void* context, int count, char** values, char** names)
{
    return TakeRow(context, count, values, names, &CContactRecover::FillColumn);
}

void CContactRecover::FillColumn(ContactChunk& chunk, std::string_view column, const char* text)
{
    if (column == "record_id") {
        // The id is the person's, not the value's, so several records can carry the same one.
        chunk.id = m_items.text(text);
    } else if (column == "value") {
        std::string number = text;
        CCountryCode::EraseArea(number);
        chunk.phoneNumber = m_items.text(number);
    } else if (column == "label") {
        // No copy is needed, because genreOf() returns a literal that outlives the records.
        chunk.type = PoolText::Unowned(genreOf(text));
    } else if (column == "First") {
        // First and Last may arrive in either order and one may be absent: "Ann" and "Lee" become
        // "Ann Lee" both ways. Joining makes a new pooled text; the earlier piece stays in the
        // pool until the list is cleared.
        chunk.name = chunk.name.empty() ? m_items.text(text) : m_items.text(text + (" " + chunk.name));
    } else if (column == "Last") {
        chunk.name = chunk.name.empty() ? m_items.text(text) : m_items.text(chunk.name + " " + text);
    }
}

// Pairs output names with record fields; the names belong to the written format, so renaming a
// field must not change them.
void CContactRecover::Serial(IBaseSerial* serial)
{
    SerialTicked(serial, "Contacts",
                 {
                     {"id", &ContactChunk::id},
                     {"Name", &ContactChunk::name},
                     {"PhoneNumber", &ContactChunk::phoneNumber},
                     {"Type", &ContactChunk::type}});
}

void CContactRecover::DeSerial(IBaseSerial*) {}

// ---- notes ----

CNoteRecover::~CNoteRecover()
{
    Stop();
}

quint64 CNoteRecover::CalcCount(const char* path)
{
    return CountDatabase(path, kNoteCount);
}

// Follows the contact run step by step: clear, open, count, read, close. EndRun() is outside the
// block, so a database that does not open still ends the run.
void CNoteRecover::OnExecute()
{
    if (!BeginRun("NoteRecover"))
        return;
    m_items.clear();
    if (sqlite3* db = OpenCategoryDatabase(m_path)) {
        m_total = CalcCount(db, kNoteCount, nullptr);
        RunQuery(db, kNoteQuery, &CNoteRecover::sqlite3_callback);
        sqlite3_close(db);
    }
    EndRun();
}

int CNoteRecover::sqlite3_callback(void* context, int count, char** values, char** names)
{
    return TakeRow(context, count, values, names, &CNoteRecover::FillColumn);
}

// The names compared here are those of kNoteQuery, where "datetime" is an alias; changing one side
// alone leaves the field empty. Each text is copied because SQLite's row buffer does not outlast
// the callback.
void CNoteRecover::FillColumn(NoteChunk& chunk, std::string_view column, const char* text)
{
    if (column == "ZBODY")
        chunk.id = m_items.text(text);
    else if (column == "datetime")
        chunk.datetime = m_items.text(text);
    else if (column == "ZTITLE")
        chunk.title = m_items.text(text);
    else if (column == "ZCONTENT")
        chunk.contents = m_items.text(text);
}

void CNoteRecover::Serial(IBaseSerial* serial)
{
    SerialTicked(serial, "Notes",
                 {
                     {"id", &NoteChunk::id},
                     {"Datetime", &NoteChunk::datetime},
                     {"Title", &NoteChunk::title},
                     {"Contents", &NoteChunk::contents}});
}

void CNoteRecover::DeSerial(IBaseSerial*) {}
