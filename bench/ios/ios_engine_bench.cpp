// Runs one backup engine over a database the way the browser does (a worker
// thread, reports handed to this thread in batches) and prints the
// record count, the wall time, the CPU time (user and system, both threads)
// and the peak resident size.
//   ios-engine-bench contacts|messages|calls|notes PATH
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <memory>

#include "call_recover.h"
#include "contact_recover.h"
#include "message_recover.h"

namespace {

// Runs the chosen engine against a callback that counts reports, then prints the record count with
// time and memory figures. After Parse() the main thread sits in the event loop until OnEnd() sets
// the flag and quits it. Errors and notices are dropped, so a run that met one still prints its
// line and exits with 0. The counter is destroyed before the engine, which is why Stop() is called
// while both still exist.
class Counter : public IRecoverCallback {
public:
    quint64 reports = 0;
    bool ended = false;
    void OnBegin() override {}
    void OnEnd() override
    {
        ended = true;
        QCoreApplication::quit();
    }
    void OnSize(RecoverType, quint64) override {}
    void OnReceive(RecoverType, IDataChunk*, quint64, quint64) override { ++reports; }
    void OnError(const char*) override {}
    TNotifyResult OnNotify(TNotifyMode, const char*) override { return NR_NONE; }
};

std::unique_ptr<IRecoverBase> makeEngine(const char* kind)
{
    if (std::strcmp(kind, "contacts") == 0)
        return std::make_unique<CContactRecover>();
    if (std::strcmp(kind, "messages") == 0)
        return std::make_unique<CMessageRecover>();
    if (std::strcmp(kind, "calls") == 0)
        return std::make_unique<CCallRecover>();
    if (std::strcmp(kind, "notes") == 0)
        return std::make_unique<CNoteRecover>();
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s contacts|messages|calls|notes PATH\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::unique_ptr<IRecoverBase> engine = makeEngine(argv[1]);
    if (!engine) {
        std::fprintf(stderr, "unknown engine %s\n", argv[1]);
        return 2;
    }
    Counter counter;
    QElapsedTimer timer;
    timer.start();
    engine->Parse(argv[2], &counter);
    // OnEnd() may already have run inside Parse(); its quit() then had no loop to leave, and
    // entering exec() now would wait for an end that has passed.
    if (!counter.ended)
        QCoreApplication::exec();
    engine->Stop();
    const qint64 ms = timer.elapsed();
    // With the loop over, objects given to deleteLater() need this explicit pass. It falls after
    // the wall time is read but before the CPU time is.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Microseconds are summed before the division so none are lost twice: 1 s + 0 s with 700000 +
    // 500000 us gives 1000 + 1200 = 2200 ms.
    const long long cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
                            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    std::printf("%s records=%llu reports=%llu ms=%lld cpu_ms=%lld maxrss_kb=%ld\n", argv[1],
                static_cast<unsigned long long>(engine->GetItemCount()),
                static_cast<unsigned long long>(counter.reports), static_cast<long long>(ms), cpuMs,
                usage.ru_maxrss);
    return 0;
}
