#pragma once
// Runs a backup engine the way the browser does: Parse on this (GUI) thread,
// then events are processed until the end report; every report is recorded.
#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "recover_base.h"

namespace kx::iosfix {

// The process's one application object, made on first use.
inline QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "kestrix_ios_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return instance;
}

struct Report {
    RecoverType type;
    IDataChunk* chunk;
    quint64 process;
    quint64 total;
};

class RunRecorder : public IRecoverCallback {
public:
    std::vector<std::string> events;  // "begin", "receive", "size", "end" in order
    std::vector<Report> reports;
    bool ended = false;
    IRecoverBase* stopEngine = nullptr;
    size_t stopAfter = 0;  // ask the engine to stop when this many reports arrived (0: never)
    bool stopOnBegin = false;  // ask it to stop as the run begins, before its worker reads a row

    void OnBegin() override
    {
        events.push_back("begin");
        if (stopEngine && stopOnBegin)
            stopEngine->RequestStop();
    }
    void OnEnd() override
    {
        events.push_back("end");
        ended = true;
    }
    void OnSize(RecoverType, quint64) override { events.push_back("size"); }
    void OnReceive(RecoverType type, IDataChunk* chunk, quint64 process, quint64 total) override
    {
        events.push_back("receive");
        reports.push_back({type, chunk, process, total});
    }
    // The stop is asked on the worker as the report is made: the GUI thread
    // receives reports in batches, after the worker has gone on.
    void OnWorkerReport(RecoverType, quint64) override
    {
        const size_t made = ++workerReports;
        if (stopEngine && stopAfter != 0 && made == stopAfter)
            stopEngine->RequestStop();
        // Holds the worker at its first report until the engine is stopped.
        if (stopEngine && holdUntilStopped && made == 1)
            while (!stopEngine->IsStopRequested())
                std::this_thread::yield();
    }
    std::atomic<size_t> workerReports{0};
    bool holdUntilStopped = false;
    void OnError(const char*) override {}
    TNotifyResult OnNotify(TNotifyMode, const char*) override { return NR_NONE; }
};

// Processes events until the recorder saw the end (ctest's timeout guards a
// hang), then deletes the run's adapter that the worker handed back.
inline bool waitForEnd(RunRecorder& rec)
{
    app();
    while (!rec.ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return rec.ended;
}

// One complete run of an engine over a path; the worker is joined afterwards.
inline bool runEngine(IRecoverBase& engine, const std::string& path, RunRecorder& rec)
{
    app();
    engine.Parse(path.c_str(), &rec);
    const bool ok = waitForEnd(rec);
    engine.Stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ok;
}

}  // namespace kx::iosfix
