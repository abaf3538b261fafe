// Implementation notes: a run's adapter is made on the GUI thread and must be
// deleted there: its end report is a blocking signal towards the GUI thread
// that first places every collected report, so the worker emits it (Finish),
// then hands the object over with deleteLater instead of destroying a
// GUI-thread object on the worker. A stop ends the run the same way, so what
// was handed over is placed before the end. The stop test keeps
// its first positive answer for the rest of the run, so a stop seen during a
// preparation pass also ends every later query at its first row. The engine
// whose run owns the thread is kept thread-locally, so the progress handler of
// any connection opened on that thread (also by the counting pass's helper
// engines) sees its stop. A connection's budget lives as long as the
// connection: it is the user data of a function whose destructor frees it.
// A query's failure is told once, at the last query a category tries: the
// first layout's query failing on a missing column is how the other layout is
// found, while a damaged file fails every query the same way. A count query
// in a run stays silent, as the row query after it tells the same failure.
// Placing a report emits the adapter's signal on the GUI thread, connected
// directly: a blocking connection there would wait for itself, and the batch
// keeps the worker from waiting for each record. A file shorter than its
// own header says (a copy cut short) is refused whole by SQLite unless the
// schema may be written; on this read-only, immutable connection nothing can
// be written, so such a file gets that setting and its pages up to the cut
// are read; the first missing page ends the query as damage does.
#include "recover_base.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup_files.h"
#include "kx/byte_view.h"

#include <QTimer>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kThreadNameMax = 15;  // Linux thread names: 16 bytes with the NUL
constexpr char kBudgetHolder[] = "kx_query_budget";

thread_local IRecoverBase* t_running = nullptr;

// The database file's header, from the SQLite file format description.
namespace db_header {
constexpr size_t kSize = 100;
constexpr kx::Field<uint16_t> kPageSize{16};  // bytes; 1 stands for the largest
constexpr kx::Field<uint32_t> kChangeCounter{24};
constexpr kx::Field<uint32_t> kPageCount{28};  // valid when kValidFor equals the change counter
constexpr kx::Field<uint32_t> kValidFor{92};
constexpr uint16_t kLargestPageCode = 1;
constexpr uint64_t kLargestPage = 65536;
}  // namespace db_header

// Whether a database file holds fewer bytes than its header says it has.
bool isCutShort(const std::string& path)
{
    const int fd = OpenPlainBackupFile(path);
    if (fd < 0)
        return false;
    uint8_t head[db_header::kSize] = {};
    struct stat st {};
    const bool read = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!read)
        return false;
    const kx::ByteView view(head, sizeof head);
    const auto pageCode = view.be(db_header::kPageSize);
    const auto change = view.be(db_header::kChangeCounter);
    const auto pages = view.be(db_header::kPageCount);
    const auto validFor = view.be(db_header::kValidFor);
    if (!pageCode || !change || !pages || !validFor || *validFor != *change || *pages == 0 || *pageCode == 0)
        return false;
    const uint64_t pageSize = *pageCode == db_header::kLargestPageCode ? db_header::kLargestPage : *pageCode;
    // At most 2^16 * 2^32: no overflow in 64 bits.
    return static_cast<uint64_t>(st.st_size) < pageSize * *pages;
}

struct QueryBudget {
    std::string path;
    quint64 ticks = 0;
    bool told = false;
};

void noFunction(sqlite3_context* context, int, sqlite3_value**)
{
    sqlite3_result_null(context);
}

void freeBudget(void* budget)
{
    delete static_cast<QueryBudget*>(budget);
}

bool isUriSafe(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

// file: URI of a local path; every byte that could end the path or start a
// query parameter ('?', '#', '%', ...) is percent-encoded.
std::string fileUri(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (isUriSafe(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    uri += "?immutable=1";
    return uri;
}

}  // namespace

// ---- adapter ----

QRecoverCallbackAdapter::QRecoverCallbackAdapter(IRecoverCallback* callback) : QObject(nullptr), m_callback(callback)
{
    qRegisterMetaType<NotifyData>("NotifyData");
    connect(this, SIGNAL(begin()), this, SLOT(OnBegin()), Qt::AutoConnection);
    connect(this, SIGNAL(end()), this, SLOT(OnEnd()), Qt::BlockingQueuedConnection);
    connect(this, SIGNAL(size(SizeData*)), this, SLOT(OnSize(SizeData*)), Qt::DirectConnection);
    connect(this, SIGNAL(receive(ReceiveData*)), this, SLOT(OnReceive(ReceiveData*)), Qt::DirectConnection);
    connect(this, SIGNAL(error(const char*)), this, SLOT(OnError(const char*)), Qt::AutoConnection);
    connect(this, SIGNAL(notify(NotifyData, IRecoverCallback::TNotifyResult&)), this,
            SLOT(OnNotify(NotifyData, IRecoverCallback::TNotifyResult&)), Qt::AutoConnection);
    auto* tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &QRecoverCallbackAdapter::OnTick);
    tick->start(kTickMs);
    emit begin();
}

QRecoverCallbackAdapter::~QRecoverCallbackAdapter()
{
    m_queue.close();
    m_callback = nullptr;
}

void QRecoverCallbackAdapter::Finish()
{
    if (m_finished.exchange(true))
        return;
    emit end();
    m_callback = nullptr;
}

void QRecoverCallbackAdapter::append(const Report& report)
{
    if (m_queue.append(report)) {
        ++m_calls;
        QMetaObject::invokeMethod(this, "OnHandOver", Qt::QueuedConnection);
    }
}

void QRecoverCallbackAdapter::DoSize(RecoverType type, quint64 count)
{
    if (!m_callback || m_finished.load())
        return;
    append(Report{true, ReceiveData{type, nullptr, count, count}});
}

void QRecoverCallbackAdapter::DoReceive(RecoverType type, IDataChunk* chunk, quint64 process, quint64 total)
{
    if (process > total || !m_callback || m_finished.load())
        return;
    m_callback->OnWorkerReport(type, process);
    append(Report{false, ReceiveData{type, chunk, process, total}});
}

void QRecoverCallbackAdapter::OnBegin()
{
    if (m_callback)
        m_callback->OnBegin();
}

void QRecoverCallbackAdapter::OnEnd()
{
    place(SIZE_MAX);
    if (m_callback)
        m_callback->OnEnd();
}

void QRecoverCallbackAdapter::OnHandOver()
{
    place(BatchHandOver<Report>::kBatchItems);
    if (m_queue.callArrived()) {
        ++m_calls;
        QMetaObject::invokeMethod(this, "OnHandOver", Qt::QueuedConnection);
    }
}

void QRecoverCallbackAdapter::OnTick()
{
    place(BatchHandOver<Report>::kBatchItems);
}

void QRecoverCallbackAdapter::place(size_t limit)
{
    // A report's slot may run a nested event loop (a message box): a tick
    // inside it leaves the rest to the outer pass, so the order holds.
    if (m_placing)
        return;
    m_placing = true;
    std::vector<Report> batch = m_queue.take(limit);
    while (!batch.empty()) {
        for (Report& r : batch) {
            if (!m_callback)
                break;
            if (r.isSize) {
                SizeData data{r.data.type, r.data.process};
                emit size(&data);
            } else {
                emit receive(&r.data);
            }
        }
        m_placed += batch.size();
        batch = limit == SIZE_MAX ? m_queue.take(limit) : std::vector<Report>();
    }
    m_placing = false;
}

void QRecoverCallbackAdapter::OnSize(SizeData* data)
{
    if (m_callback && data)
        m_callback->OnSize(data->type, data->count);
}

void QRecoverCallbackAdapter::OnReceive(ReceiveData* data)
{
    if (m_callback && data)
        m_callback->OnReceive(data->type, data->chunk, data->process, data->total);
}

void QRecoverCallbackAdapter::OnError(const char* msg)
{
    if (m_callback)
        m_callback->OnError(msg);
}

void QRecoverCallbackAdapter::OnNotify(NotifyData data, IRecoverCallback::TNotifyResult& result)
{
    if (m_callback)
        result = m_callback->OnNotify(data.mode, data.text.c_str());
}

// ---- engine base ----

IRecoverBase::IRecoverBase() = default;

IRecoverBase::~IRecoverBase()
{
    // Engines stop their worker in their own destructor (the run calls their
    // overrides); this stop only covers an engine that never had one.
    Stop();
    Unsave();
}

void IRecoverBase::Parse(const char* path, IRecoverCallback* callback)
{
    Stop();
    m_path = path ? path : "";
    m_process = 0;
    m_total = 0;
    m_stopSeen.store(false);
    m_stopAsked.store(false);
    m_adapter = new QRecoverCallbackAdapter(callback);
    m_parsed.store(true);
    Start();
}

bool IRecoverBase::IsParsed()
{
    return m_parsed.load();
}

void IRecoverBase::Reset()
{
    m_parsed.store(false);
    ResetRef();
}

CheckState IRecoverBase::GetCheck()
{
    return m_check;
}

void IRecoverBase::SetCheck(CheckState state)
{
    m_check = state;
}

void IRecoverBase::ResetRef()
{
    m_checkedCount = 0;
    m_uncheckedCount = 0;
}

void IRecoverBase::InitRef(bool& checked)
{
    if (checked)
        ++m_checkedCount;
    else
        ++m_uncheckedCount;
}

void IRecoverBase::DelRef(bool& checked)
{
    if (checked)
        --m_checkedCount;
    else
        --m_uncheckedCount;
}

void IRecoverBase::MoveRef(bool& checked)
{
    if (checked) {
        ++m_checkedCount;
        --m_uncheckedCount;
    } else {
        --m_checkedCount;
        ++m_uncheckedCount;
    }
}

int IRecoverBase::GetRef()
{
    if (m_uncheckedCount == 0)
        return 2;
    return m_checkedCount != 0 ? 3 : 1;
}

void IRecoverBase::SetFromiOS(bool fromiOS)
{
    m_fromiOS = fromiOS;
}

quint64 IRecoverBase::CalcCount(sqlite3* db, const char* sql, bool* ok)
{
    char** table = nullptr;
    int rows = 0;
    int columns = 0;
    char* err = nullptr;
    const int rc = sqlite3_get_table(db, sql, &table, &rows, &columns, &err);
    if (ok)
        *ok = (rc == SQLITE_OK);
    unsigned long long count = 0;
    // Row 0 of the table holds the column names; the first cell is at index columns.
    if (rc == SQLITE_OK && table && rows >= 1 && columns >= 1 && table[columns]) {
        if (std::sscanf(table[columns], "%llu", &count) != 1)
            count = 0;
    }
    if (table)
        sqlite3_free_table(table);
    if (err)
        sqlite3_free(err);
    return count;
}

void IRecoverBase::Reserved() {}

bool IRecoverBase::incYear(std::string& text, int n)
{
    const size_t dash = text.find('-');
    if (dash == std::string::npos)
        return false;
    const long long year = std::atoll(text.substr(0, dash).c_str()) + n;
    text.replace(0, dash, std::to_string(year));
    return true;
}

int QueryProgress(void* arg)
{
    auto* budget = static_cast<QueryBudget*>(arg);
    if (t_running && t_running->StopTest())
        return 1;
    if (!budget || ++budget->ticks <= IRecoverBase::kQueryBudgetTicks)
        return 0;
    if (!budget->told) {
        budget->told = true;
        ReportBackupProblem("Skipped " + budget->path + ": it could not be read within its step budget.");
    }
    return 1;
}

sqlite3* IRecoverBase::OpenBackupDatabase(const std::string& path)
{
    if (path.empty())
        return nullptr;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return nullptr;  // absent: nothing to tell
    std::string why;
    if (!IsPlainBackupFile(path, &why)) {
        ReportBackupProblem("Skipped " + path + ": " + why + ".");
        return nullptr;
    }
    sqlite3* db = nullptr;
    const std::string uri = fileUri(path);
    // A connection lives and dies in the one thread that opened it, so it needs
    // no lock of its own around every step and column read.
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    auto* budget = new QueryBudget{path};
    if (sqlite3_create_function_v2(db, kBudgetHolder, 0, SQLITE_UTF8, budget, &noFunction, nullptr, nullptr,
                                   &freeBudget) != SQLITE_OK) {
        // The destructor has run already when the call fails.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_progress_handler(db, kQueryTickSteps, &QueryProgress, budget);
    if (isCutShort(path)) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
        sqlite3_exec(db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
    }
    return db;
}

void IRecoverBase::SetThreadName(const char* name)
{
    if (!name)
        return;
    char cut[kThreadNameMax + 1] = {};
    std::strncpy(cut, name, kThreadNameMax);
    pthread_setname_np(pthread_self(), cut);
}

bool IRecoverBase::StopTest()
{
    if (m_stopSeen.load() || m_stopAsked.load() || IsStopRequested()) {
        m_stopSeen.store(true);
        m_parsed.store(false);
        return true;
    }
    return false;
}

void IRecoverBase::RequestStop()
{
    m_stopAsked.store(true);
}

void IRecoverBase::ReportChunk(IDataChunk* chunk)
{
    if (!m_adapter)
        return;
    m_adapter->DoReceive(type(), chunk, m_process, m_total);
    ++m_process;
}

bool IRecoverBase::BeginRun(const char* threadName)
{
    SetThreadName(threadName);
    if (!m_adapter)
        return false;
    m_problems.clear();
    SetReadOutcome(ReadOutcome::Whole);
    SetBackupProblemSink(&m_problems);
    t_running = this;
    return true;
}

void IRecoverBase::EndRun()
{
    if (t_running == this) {
        t_running = nullptr;
        SetBackupProblemSink(nullptr);
    }
    QRecoverCallbackAdapter* adapter = m_adapter;
    if (!adapter)
        return;
    adapter->Finish();
    m_adapter = nullptr;
    adapter->deleteLater();
}

bool IRecoverBase::stopSeenHere() const
{
    return m_stopSeen.load() || (t_running && t_running->m_stopSeen.load());
}

sqlite3* IRecoverBase::OpenCategoryDatabase(const std::string& path)
{
    SetReadOutcome(ReadOutcome::Whole);
    struct stat st {};
    const bool present = !path.empty() && ::lstat(path.c_str(), &st) == 0;
    sqlite3* db = OpenBackupDatabase(path);
    if (!db && present)
        SetReadOutcome(ReadOutcome::Unreadable);
    return db;
}

int IRecoverBase::RunQuery(sqlite3* db, const char* sql, RowCallback callback)
{
    const int rc = ExecRows(db, sql, callback);
    if (rc != SQLITE_OK)
        TellReadFailure(db, m_path, m_queryRows, true);
    return rc;
}

int IRecoverBase::RunQuery(sqlite3* db, const std::string& path, const char* sql, RowCallback callback)
{
    const int rc = ExecRows(db, sql, callback);
    if (rc != SQLITE_OK)
        TellReadFailure(db, path, m_queryRows, false);
    return rc;
}

bool IRecoverBase::MayTryOtherLayout(int rc) const
{
    return rc == SQLITE_ERROR && m_queryRows == 0;
}

quint64 IRecoverBase::CountOrTell(sqlite3* db, const std::string& path, const char* sql)
{
    bool ok = false;
    const quint64 n = CalcCount(db, sql, &ok);
    if (!ok)
        TellReadFailure(db, path, 0, true);
    return n;
}

quint64 IRecoverBase::CountDatabase(const char* path, const char* sql)
{
    const std::string file = path ? path : "";
    sqlite3* db = OpenCategoryDatabase(file);
    if (!db)
        return 0;
    const quint64 n = CountOrTell(db, file, sql);
    sqlite3_close(db);
    return n;
}

void IRecoverBase::TellReadFailure(sqlite3* db, const std::string& path, quint64 rows, bool own)
{
    if (stopSeenHere())
        return;
    if (own)
        SetReadOutcome(rows > 0 ? ReadOutcome::Partial : ReadOutcome::Unreadable);
    // An interrupt that no stop asked for is the step budget, told already.
    if (sqlite3_errcode(db) == SQLITE_INTERRUPT)
        return;
    const std::string why = sqlite3_errmsg(db);
    if (rows > 0)
        ReportBackupProblem("Read only part of " + path + " (" + std::to_string(rows) + " records): " + why + ".");
    else
        ReportBackupProblem("Skipped " + path + ": " + why + ".");
}

int IRecoverBase::ExecRows(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**))
{
    // Room for any 64-bit integer in decimal, with its sign and NUL.
    constexpr size_t kIntText = 24;
    m_queryRows = 0;
    int rc = SQLITE_OK;
    while (rc == SQLITE_OK && sql && *sql) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        rc = sqlite3_prepare_v2(db, sql, -1, &stmt, &tail);
        if (rc != SQLITE_OK)
            break;
        sql = tail;
        if (!stmt)
            continue;  // a comment or white space
        const int columns = sqlite3_column_count(stmt);
        std::vector<char*> names(static_cast<size_t>(columns));
        std::vector<char*> values(static_cast<size_t>(columns));
        std::vector<char> ints(static_cast<size_t>(columns) * kIntText);
        for (int i = 0; i < columns; ++i)
            names[i] = const_cast<char*>(sqlite3_column_name(stmt, i));
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (!callback)
                continue;
            for (int i = 0; i < columns; ++i) {
                if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER) {
                    char* text = &ints[static_cast<size_t>(i) * kIntText];
                    const auto end = std::to_chars(text, text + kIntText - 1, sqlite3_column_int64(stmt, i)).ptr;
                    *end = '\0';
                    values[i] = text;
                } else {
                    values[i] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(stmt, i)));
                }
            }
            ++m_queryRows;
            if (callback(this, columns, values.data(), names.data()) != 0) {
                rc = SQLITE_ABORT;
                break;
            }
        }
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
        const int finalRc = sqlite3_finalize(stmt);
        if (rc == SQLITE_OK)
            rc = finalRc;
    }
    return rc;
}
