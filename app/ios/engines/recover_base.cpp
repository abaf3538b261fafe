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
#include "recover_base.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "backup_files.h"

#include <QTimer>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kThreadNameMax = 15;  // Linux thread names: 16 bytes with the NUL
constexpr char kBudgetHolder[] = "kx_query_budget";

thread_local IRecoverBase* t_running = nullptr;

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
        for (const Report& r : batch) {
            if (!m_callback)
                break;
            if (r.isSize)
                m_callback->OnSize(r.data.type, r.data.process);
            else
                m_callback->OnReceive(r.data.type, r.data.chunk, r.data.process, r.data.total);
        }
        m_placed += batch.size();
        batch = limit == SIZE_MAX ? m_queue.take(limit) : std::vector<Report>();
    }
    m_placing = false;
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

void IRecoverBase::RunQuery(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**))
{
    ExecRows(db, sql, callback);
}

int IRecoverBase::ExecRows(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**))
{
    // Room for any 64-bit integer in decimal, with its sign and NUL.
    constexpr size_t kIntText = 24;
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
