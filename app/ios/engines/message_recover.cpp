// Implementation notes: the newer layout stores dates as seconds since
// 2001-01-01 UTC (nanoseconds from iOS 11 on); they are converted by SQLite
// from that epoch into local time instead of shifting the year of a 1970-based
// text, which is a day off for many dates and invalid around 29 February. The
// direction there comes from is_from_me when the table has it; is_delivered
// says nothing about who sent a message. A message whose handle is 0 (sent
// to a group), NULL or gone is kept with an empty address: the handle is
// joined on the left, as every message counts.
#include "message_recover.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base_serial.h"
#include "country_code.h"

namespace {

const char kMessageCount[] = "select count(ROWID) from message";
const char kOldQuery[] =
    "select datetime(date,'unixepoch','localtime') as datetime,replace(replace(address,' ',''),'-','') as "
    "address,text,flags,recipients from message";
// Seconds since 2001, or nanoseconds since 2001 when the value is that large.
#define KX_MAC_DATE "datetime((case when abs(date) > 100000000000 then date / 1000000000 else date end) + " \
                    "978307200,'unixepoch','localtime')"
const char kNewQueryFromMe[] =
    "select message.handle_id, " KX_MAC_DATE " as datetime,replace(replace(id,' ',''),'-','') as address,text,"
    "is_delivered as flags,is_from_me from message left join handle on message.handle_id = handle.ROWID";
const char kNewQuery[] =
    "select message.handle_id, " KX_MAC_DATE " as datetime,replace(replace(id,' ',''),'-','') as address,text,"
    "is_delivered as flags from message left join handle on message.handle_id = handle.ROWID";
#undef KX_MAC_DATE
const char kPhoneTag[] = "p:";

// The direction of a message by its flags; a literal, so records can point at it.
const char* genreOf(std::string_view flags)
{
    if (flags == "1" || flags == "2")
        return "Received";
    if (flags == "0" || flags == "3")
        return "Sent";
    return "Undefined";
}

}  // namespace

// ---- handles ----

void CMessageWrapper::ParsePhone(const char* path)
{
    m_phones.clear();
    sqlite3* db = OpenBackupDatabase(BackupFolderOf(path) + kSmsFile);
    if (!db)
        return;
    // The older layout has no handle table: this pass fails there by design.
    ExecRows(db, kNewQuery, &CMessageWrapper::sqlite3_callback_messages);
    sqlite3_close(db);
}

int CMessageWrapper::sqlite3_callback_messages(void* context, int count, char** values, char** names)
{
    auto* self = static_cast<CMessageWrapper*>(context);
    if (!self)
        return 0;
    if (self->StopTest())
        return 1;
    bool haveHandle = false;
    int handle = 0;
    std::string address;
    for (int i = 0; i < count; ++i) {
        if (!values[i] || !names[i])
            continue;
        const std::string column = names[i];
        if (column == "handle_id") {
            handle = std::atoi(values[i]);
            haveHandle = true;
        } else if (column == "address") {
            address = values[i];
            CCountryCode::EraseArea(address);
        }
    }
    if (haveHandle)
        self->m_phones[handle] = address;
    return 0;
}

// ---- messages ----

CMessageRecover::~CMessageRecover()
{
    Stop();
}

std::string CMessageRecover::ExplainGenre(const std::string& flags)
{
    return genreOf(flags);
}

void CMessageRecover::ExplainPhone(std::string& address)
{
    if (m_mode == 1)
        return;
    const size_t tag = address.size() >= 2 ? address.find(kPhoneTag) : std::string::npos;
    if (tag != std::string::npos)
        address.erase(0, tag + 2);
}

quint64 CMessageRecover::CalcCount(const char* path)
{
    // Counted by reading the rows an export reads: the count SQLite gives for
    // a damaged table is no evidence of what can be read from it.
    const std::string file = path ? path : "";
    sqlite3* db = OpenCategoryDatabase(file);
    if (!db)
        return 0;
    const quint64 rows = ReadMessages(db, file, &CMessageRecover::count_callback);
    sqlite3_close(db);
    return rows;
}

quint64 CMessageRecover::ReadMessages(sqlite3* db, const std::string& path, RowCallback callback)
{
    m_mode = 1;
    int rc = ExecRows(db, kOldQuery, callback);
    if (MayTryOtherLayout(rc)) {
        m_mode = 2;
        rc = ExecRows(db, kNewQueryFromMe, callback);
        if (MayTryOtherLayout(rc))
            rc = ExecRows(db, kNewQuery, callback);
    }
    if (rc != SQLITE_OK)
        TellReadFailure(db, path, LastQueryRows(), true);
    return LastQueryRows();
}

int CMessageRecover::count_callback(void*, int, char**, char**)
{
    // A count runs off the engine's own thread (the counting pass's): its
    // stop reaches the query through the connection's progress handler.
    return 0;
}

void CMessageRecover::OnExecute()
{
    if (!BeginRun("MessageRecover"))
        return;
    m_items.clear();
    ParseContact(m_path.c_str());
    ParsePhone(m_path.c_str());
    if (sqlite3* db = OpenCategoryDatabase(m_path)) {
        m_total = CalcCount(db, kMessageCount, nullptr);
        ReadMessages(db, m_path, &CMessageRecover::sqlite3_callback);
        sqlite3_close(db);
    }
    EndRun();
}

int CMessageRecover::sqlite3_callback(void* context, int count, char** values, char** names)
{
    return TakeRow(context, count, values, names, &CMessageRecover::FillColumn);
}

void CMessageRecover::FillColumn(MessageChunk& chunk, std::string_view column, const char* text)
{
    if (column == "datetime") {
        chunk.datetime = m_items.text(text);
    } else if (column == "address") {
        std::string number = text;
        ExplainPhone(number);
        CCountryCode::EraseArea(number);
        chunk.name = PoolText::Unowned(NameOf(number).c_str());  // see call_recover.cpp
        chunk.phoneNumber = m_items.text(number);
    } else if (column == "flags") {
        chunk.type = PoolText::Unowned(genreOf(text));
    } else if (column == "is_from_me") {
        if (std::strcmp(text, "1") == 0)
            chunk.type = PoolText::Unowned("Sent");
        else if (std::strcmp(text, "0") == 0)
            chunk.type = PoolText::Unowned("Received");
    } else if (column == "text") {
        chunk.contents = m_items.text(text);
    } else if (column == "recipients") {
        chunk.recipients = m_items.text(text);
    }
}

void CMessageRecover::Serial(IBaseSerial* serial)
{
    SerialTicked(serial, "Messages",
                 {
                     {"Name", &MessageChunk::name},
                     {"PhoneNumber", &MessageChunk::phoneNumber},
                     {"Datetime", &MessageChunk::datetime},
                     {"Type", &MessageChunk::type},
                     {"Contents", &MessageChunk::contents}});
}

void CMessageRecover::DeSerial(IBaseSerial*) {}
