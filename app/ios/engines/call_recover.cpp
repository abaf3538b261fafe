// Implementation notes: every database is opened through the read-only,
// immutable opener of the engine base, so reading a backup never changes it.
// Call dates are seconds since 1970 in this database, so SQLite's own
// conversion gives the local time directly. A record's name points at the
// name held in the address-book map instead of a copy: the map changes only
// in the address-book pass at the start of a run, after the records of the
// previous run are gone, and it is freed after the records.
#include "call_recover.h"

#include <sqlite3.h>

#include <QString>

#include <cstring>
#include <limits>
#include <string_view>

#include "base_serial.h"
#include "country_code.h"
#include "path_helpers.h"

const char kCallHistoryFile[] = "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca";
const char kAddressBookFile[] = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";
const char kAddressBookDeviceFile[] = "AddressBook.sqlitedb";
const char kSmsFile[] = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
const char kNotesFile[] = "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c";
const char kBookmarksFile[] = "d1f062e2da26192a6625d968274bfda8d07821e4";
const char kHistoryFile[] = "1d6740792a2b845f4c1e6220c43906d7f0afe8ab";
const char kCalendarFile[] = "2041457d5fe04d39d0ab481178355df6781e6858";

namespace {

const char kContactQuery[] =
    "select record_id,replace(replace(value,' ',''),'-','') as value,label,First,Last from ABMultiValue,ABPerson "
    "where ABMultiValue.record_id = ABPerson.ROWID";
const char kCallCount[] = "select count(ROWID) from call";
const char kCallQuery[] =
    "select datetime(date,'unixepoch','localtime') as datetime,replace(replace(address,' ',''),'-','') as "
    "address,flags,duration from call";
constexpr qint64 kMsPerSecond = 1000;

// The direction of a call by its flags; a literal, so records can point at it.
const char* genreOf(std::string_view flags)
{
    if (flags == "4")
        return "Incoming";
    if (flags == "5")
        return "Outgoing";
    return "Undefined";
}

// Seconds as text to milliseconds; not an integer, or out of range, is 0.
qint64 durationMs(const char* text)
{
    bool ok = false;
    const qlonglong seconds = QString::fromUtf8(text).toLongLong(&ok, 10);
    if (!ok || seconds <= 0 || seconds > std::numeric_limits<qint64>::max() / kMsPerSecond)
        return 0;
    return seconds * kMsPerSecond;
}

}  // namespace

std::string BackupFolderOf(const char* path)
{
    std::string folder = ExtractFilePathA(path);
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += "/";
    return folder;
}

// ---- address book ----

void CContactWrapper::ParseContact(const char* path)
{
    const std::string file = BackupFolderOf(path) + (m_fromiOS ? kAddressBookDeviceFile : kAddressBookFile);
    sqlite3* db = OpenBackupDatabase(file);
    if (!db)
        return;
    RunQuery(db, file, kContactQuery, &CContactWrapper::sqlite3_callback_contacts);
    sqlite3_close(db);
}

int CContactWrapper::sqlite3_callback_contacts(void* context, int count, char** values, char** names)
{
    auto* self = static_cast<CContactWrapper*>(context);
    if (!self)
        return 0;
    if (self->StopTest())
        return 1;
    std::string& number = self->m_rowNumber;
    std::string& who = self->m_rowName;
    number.clear();
    who.clear();
    const char* first = nullptr;
    const char* last = nullptr;
    for (int i = 0; i < count; ++i) {
        if (!values[i] || !names[i])
            continue;
        const char* column = names[i];
        if (std::strcmp(column, "value") == 0) {
            number = values[i];
            CCountryCode::EraseArea(number);
        } else if (std::strcmp(column, "First") == 0) {
            first = values[i];
        } else if (std::strcmp(column, "Last") == 0) {
            last = values[i];
        }
    }
    if (first)
        who = first;
    if (last) {
        if (!who.empty())
            who += ' ';
        who += last;
    }
    // A later row overwrites an equal number; the value keeps its pooled buffer.
    ContactMap& contacts = self->m_contacts;
    const std::string_view key(number);
    const auto at = contacts.lower_bound(key);
    if (at != contacts.end() && std::string_view(at->first) == key)
        at->second.assign(who);
    else
        contacts.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                              std::forward_as_tuple(who.data(), who.size()));
    return 0;
}

const std::pmr::string& CContactWrapper::NameOf(std::string_view number) const
{
    static const std::pmr::string kNone;
    const auto it = m_contacts.find(number);
    return it == m_contacts.end() ? kNone : it->second;
}

// ---- call history ----

CCallRecover::~CCallRecover()
{
    Stop();
}

std::string CCallRecover::ExplainGenre(const std::string& flags)
{
    return genreOf(flags);
}

quint64 CCallRecover::CalcCount(const char* path)
{
    return CountDatabase(path, kCallCount);
}

void CCallRecover::OnExecute()
{
    if (!BeginRun("CallRecover"))
        return;
    m_items.clear();
    ParseContact(m_path.c_str());
    if (sqlite3* db = OpenCategoryDatabase(m_path)) {
        m_total = CalcCount(db, kCallCount, nullptr);
        RunQuery(db, kCallQuery, &CCallRecover::sqlite3_callback);
        sqlite3_close(db);
    }
    EndRun();
}

int CCallRecover::sqlite3_callback(void* context, int count, char** values, char** names)
{
    return TakeRow(context, count, values, names, &CCallRecover::FillColumn);
}

void CCallRecover::FillColumn(CallHistoryChunk& chunk, std::string_view column, const char* text)
{
    if (column == "datetime") {
        chunk.datetime = m_items.text(text);
    } else if (column == "address") {
        std::string number = text;
        CCountryCode::EraseArea(number);
        chunk.name = PoolText::Unowned(NameOf(number).c_str());
        chunk.phoneNumber = m_items.text(number);
    } else if (column == "flags") {
        chunk.type = PoolText::Unowned(genreOf(text));
    } else if (column == "duration") {
        chunk.duration = m_items.text(Ms2String(durationMs(text), true));
    }
}

void CCallRecover::Serial(IBaseSerial* serial)
{
    SerialTicked(serial, "CallHistory",
                 {
                     {"Name", &CallHistoryChunk::name},
                     {"PhoneNumber", &CallHistoryChunk::phoneNumber},
                     {"Datetime", &CallHistoryChunk::datetime},
                     {"Type", &CallHistoryChunk::type},
                     {"Duration", &CallHistoryChunk::duration}});
}

void CCallRecover::DeSerial(IBaseSerial*) {}
