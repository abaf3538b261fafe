#pragma once
// The backup engine base: one worker run per Parse, the adapter that carries
// a run's reports to the GUI thread, the tick counters of the browser's header
// check box and the helpers every database engine shares.
#include <QObject>
#include <QtGlobal>

#include <atomic>
#include <string>
#include <vector>

#include "batch_handover.h"
#include "util_thread.h"

struct sqlite3;
class IBaseSerial;
class IRecoverBase;

// The progress handler of every backup database connection.
int QueryProgress(void* budget);

enum RecoverType {
    RT_CALL = 0,
    RT_CONTACT = 1,
    RT_MESSAGE = 2,
    RT_MESSAGE_ATTACHMENT = 3,
    RT_NOTE = 4,
    RT_SAFARI = 5,
    RT_CALENDAR = 6,
    RT_REMINDER = 7,
    RT_PHOTO = 8,
    RT_CAMERA_ROLL = 9,
    RT_VOICE_MEMO = 10,
    RT_VIDEO = 11,
    RT_COUNTING = 12,
};

// The header every record type starts with.
struct IDataChunk {
    IRecoverBase* owner = nullptr;
    bool checked = false;
    bool deleted = false;
};

class IRecoverCallback {
public:
    enum TNotifyMode { NM_INFORMATION = 0, NM_QUESTION = 1 };
    enum TNotifyResult { NR_NONE = 0, NR_YES = 1, NR_NO = 2 };

    virtual void OnBegin() = 0;
    virtual void OnEnd() = 0;
    virtual void OnSize(RecoverType type, quint64 count) = 0;
    virtual void OnReceive(RecoverType type, IDataChunk* chunk, quint64 process, quint64 total) = 0;
    virtual void OnError(const char* msg) = 0;
    virtual TNotifyResult OnNotify(TNotifyMode mode, const char* text) = 0;
    // Worker thread, as each record report is made, before it is handed over
    // (the GUI thread receives it later, in a batch). Nothing by default.
    virtual void OnWorkerReport(RecoverType, quint64 /*process*/) {}

protected:
    ~IRecoverCallback() = default;
};

class ISerialable {
public:
    virtual void Serial(IBaseSerial* serial) = 0;
    virtual void DeSerial(IBaseSerial* serial) = 0;

protected:
    ~ISerialable() = default;
};

enum CheckState { CS_UNCHECKED = 0, CS_CHECKED = 1, CS_PARTIAL = 2 };

// Carries one run's reports from the worker to the GUI thread. Made on the GUI
// thread by Parse; the worker reports through DoSize/DoReceive without waiting:
// reports are collected and handed over in batches (a full batch as one queued
// call, the rest on a 200 ms tick), placed by the GUI thread in one pass each,
// in the order they were made. A reported record must stay valid until the
// run's end report has been delivered (the engine keeps it until its next run).
// Placing a report emits size() or receive() on the GUI thread with the
// report's data, which the batch holds until every receiver has run; the
// adapter's own OnSize/OnReceive slots hand it to the callback. Receivers
// connect directly (same thread): the data is gone once the emit returns.
class QRecoverCallbackAdapter : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 200;

    struct SizeData {
        RecoverType type;
        quint64 count;
    };
    struct ReceiveData {
        RecoverType type;
        IDataChunk* chunk;
        quint64 process;
        quint64 total;
    };
    struct NotifyData {
        IRecoverCallback::TNotifyMode mode = IRecoverCallback::NM_INFORMATION;
        std::string text;
    };

    explicit QRecoverCallbackAdapter(IRecoverCallback* callback);
    ~QRecoverCallbackAdapter() override;

    // Worker thread.
    virtual void DoSize(RecoverType type, quint64 count);
    virtual void DoReceive(RecoverType type, IDataChunk* chunk, quint64 process, quint64 total);
    // Worker thread, once at the end of a run: emits end() and waits until the
    // GUI thread has placed every collected report and run OnEnd; afterwards
    // the adapter reports nothing more.
    void Finish();

    // Queued calls posted so far and reports placed (for tests and benchmarks).
    quint64 HandOverCalls() const { return m_calls.load(); }
    quint64 PlacedReports() const { return m_placed; }

signals:
    void begin();
    void end();
    void size(SizeData* data);
    void receive(ReceiveData* data);
    void error(const char* msg);
    void notify(NotifyData data, IRecoverCallback::TNotifyResult& result);

private slots:
    void OnBegin();
    void OnEnd();
    void OnSize(SizeData* data);
    void OnReceive(ReceiveData* data);
    void OnHandOver();
    void OnTick();
    void OnError(const char* msg);
    void OnNotify(NotifyData data, IRecoverCallback::TNotifyResult& result);

private:
    // A size report has a null chunk and process == total == count.
    struct Report {
        bool isSize;
        ReceiveData data;
    };
    void append(const Report& report);
    void place(size_t limit);

    IRecoverCallback* m_callback;
    std::atomic<bool> m_finished{false};
    BatchHandOver<Report> m_queue;
    std::atomic<quint64> m_calls{0};
    quint64 m_placed = 0;
    bool m_placing = false;
};

Q_DECLARE_METATYPE(QRecoverCallbackAdapter::NotifyData)

class IRecoverBase : public QUtilThread, public ISerialable {
public:
    IRecoverBase();
    ~IRecoverBase() override;

    virtual RecoverType type() = 0;
    virtual void Parse(const char* path, IRecoverCallback* callback);
    virtual bool IsParsed();
    virtual void Reset();
    virtual CheckState GetCheck();
    virtual void SetCheck(CheckState state);
    virtual void ResetRef();
    virtual void InitRef(bool& checked);
    virtual void DelRef(bool& checked);
    virtual void MoveRef(bool& checked);
    virtual int GetRef();
    virtual quint64 CalcCount(const char* path) = 0;
    virtual quint64 GetItemCount() = 0;
    virtual IDataChunk* GetItem(quint64 index) = 0;
    // callback: an IPhotoSerialCallback* (media categories only), may be null.
    virtual void Save(const char* path, void* callback);
    virtual void Unsave();
    virtual void SetFromiOS(bool fromiOS);
    virtual quint64 CalcCount(sqlite3* db, const char* sql, bool* ok);
    virtual void Reserved();

    // Adds n to the year of a "YYYY-..." text; false (text unchanged) without '-'.
    static bool incYear(std::string& text, int n);

    // Opens a backup database without ever writing to the backup: only a plain
    // file, read-only, immutable (no journal, -wal or -shm files appear),
    // schema untrusted and defensive, every query ended by a stop of the
    // thread's running engine or past a step budget. Null when it cannot be
    // opened; a refusal or an exhausted budget is told to the thread's sink.
    static sqlite3* OpenBackupDatabase(const std::string& path);
    // VM steps one connection may take in all, counted in ticks of this many:
    // 50 million, where a real message database of 100,000 rows needs a few.
    static constexpr int kQueryTickSteps = 1000;
    static constexpr quint64 kQueryBudgetTicks = 50000;

    // Names the calling thread; Linux keeps at most 15 bytes.
    static void SetThreadName(const char* name);

    // Asks the running worker to stop at its next stop test without waiting
    // for it (safe inside a report's slot, where Stop would wait for itself).
    void RequestStop();

    // How much of its own database the last run (or CalcCount) could read:
    // all of it, the rows before a failure, or nothing. Read once it ended.
    enum class ReadOutcome { Whole = 0, Partial = 1, Unreadable = 2 };
    ReadOutcome LastReadOutcome() const { return m_readOutcome.load(); }

    // Whether the last Save wrote its file completely, or for a media
    // category whether its copy worker started (GUI thread).
    bool LastSaveSucceeded() const;

    // The files the last run skipped, each with its reason (read once the
    // run has ended).
    const std::vector<std::string>& Problems() const { return m_problems; }

protected:
    // The worker's stop test: once a stop is seen it stays seen for the rest of
    // the run, and the run no longer counts as parsed.
    bool StopTest();
    // Worker side of a record: report it (process counts from 0) and count it.
    void ReportChunk(IDataChunk* chunk);
    // Worker side, first step of a run: names the thread and takes the run's
    // adapter; false when there is none (the run returns at once).
    bool BeginRun(const char* threadName);
    // Worker side, last step of a run: delivers the end report and hands the
    // adapter back to the GUI thread for deletion.
    void EndRun();
    using RowCallback = int (*)(void*, int, char**, char**);
    // Opens this category's own database (m_path or the file a count is
    // asked for): the read starts whole, and a file refused as unsafe makes
    // it unreadable.
    sqlite3* OpenCategoryDatabase(const std::string& path);
    // Runs one query over this category's own database (m_path) with the
    // engine's row callback. A failure other than a stop is told to the
    // thread's sink, naming the file with SQLite's own text, and marks the
    // read partial when rows came before it, else unreadable. Gives SQLite's
    // result code.
    int RunQuery(sqlite3* db, const char* sql, RowCallback callback);
    // The same over another file of the backup (the address book of the call
    // and message engines): a failure is told, the category's read stays as it is.
    int RunQuery(sqlite3* db, const std::string& path, const char* sql, RowCallback callback);
    // A query of one layout failed before its first row with a plain SQL
    // error (a missing table or column): the other layout's query may follow.
    bool MayTryOtherLayout(int rc) const;
    // The count query over this category's own database at `path`; a failure
    // is told as RunQuery tells it and makes the read unreadable.
    quint64 CountOrTell(sqlite3* db, const std::string& path, const char* sql);
    // Opens the database at `path`, counts with CountOrTell and closes it.
    quint64 CountDatabase(const char* path, const char* sql);
    // Tells the last failure of `db` (at `path`) after `rows` rows, unless a
    // stop caused it or the step budget told it already; `own` marks the read.
    void TellReadFailure(sqlite3* db, const std::string& path, quint64 rows, bool own);
    void SetReadOutcome(ReadOutcome outcome) { m_readOutcome.store(outcome); }
    // Runs the statements of `sql` the way sqlite3_exec does, with this engine
    // as the callback's context: every row as texts (NULL as a null pointer)
    // with the column names; a non-zero answer of the callback ends the query
    // with SQLITE_ABORT. Gives SQLite's result code. Integers are written out
    // here instead of being converted inside SQLite, one allocation less per
    // integer value.
    int ExecRows(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**));
    // Rows the last ExecRows handed to its callback.
    quint64 LastQueryRows() const { return m_queryRows; }

    std::atomic<bool> m_parsed{false};
    CheckState m_check = CS_CHECKED;
    std::string m_path;
    QRecoverCallbackAdapter* m_adapter = nullptr;
    quint64 m_process = 0;
    quint64 m_total = 0;
    IBaseSerial* m_serial = nullptr;
    int m_mode = -1;
    bool m_fromiOS = false;
    quint64 m_checkedCount = 0;
    quint64 m_uncheckedCount = 0;

    bool m_lastSaveOk = false;

private:
    friend int QueryProgress(void* budget);

    // A stop was seen by this engine or by the run that owns the thread.
    bool stopSeenHere() const;

    std::atomic<bool> m_stopSeen{false};
    std::atomic<bool> m_stopAsked{false};
    std::vector<std::string> m_problems;
    std::atomic<ReadOutcome> m_readOutcome{ReadOutcome::Whole};
    quint64 m_queryRows = 0;
};
