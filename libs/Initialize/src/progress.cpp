// Implementation notes: the progress/stop word and the found-file registry.
// Every access to the word happens under hDataEvent, including a scanner's
// read-compare-store of one step, so a stop request stored while a scanner
// advances is never overwritten. The mutex is initialised statically and lives
// as long as the process: it may be used before the device list is built and
// after it is released, and a destroyed mutex must never be locked again.
// The pause hold shares that mutex: a worker waits on its condition inside a
// progress step, and every store to the word wakes it, so a stop request
// always ends a wait.
#include <cstdlib>
#include <cstring>

#include "Dunmarrow/Dunmarrow.h"

namespace {

constexpr int kProgressDone = 100;
constexpr int kProgressMaxStep = 99;

pthread_cond_t g_holdCond = PTHREAD_COND_INITIALIZER;
bool g_hold = false;
pthread_t g_holder{};
int g_waiting = 0;

struct Lock {
    Lock() { pthread_mutex_lock(&hDataEvent); }
    ~Lock() { pthread_mutex_unlock(&hDataEvent); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

void releaseRegistry()
{
    std::free(g_callbackVec.first);
    g_callbackVec = CallBackVec{nullptr, nullptr, nullptr};
}

// Under the lock: waits while a hold from another thread is in force and
// the word asks for neither an end nor a stop.
void waitWhileHeld()
{
    while (g_hold && ExportsData <= kProgressMaxStep && !pthread_equal(pthread_self(), g_holder)) {
        ++g_waiting;
        pthread_cond_wait(&g_holdCond, &hDataEvent);
        --g_waiting;
    }
}

}  // namespace

extern "C" {

KX_EXPORT int ExportsData = 0;
KX_EXPORT pthread_mutex_t hDataEvent = PTHREAD_MUTEX_INITIALIZER;
KX_EXPORT CallBackVec g_callbackVec = {nullptr, nullptr, nullptr};

KX_EXPORT int get_ExportsData(void)
{
    Lock lock;
    return ExportsData;
}

KX_EXPORT int changeExportsData(int value)
{
    Diagnostic(DIAGNOSTIC_DEBUG, "Dunmarrow", "progress word set to %d", value);
    Lock lock;
    ExportsData = value;
    if (value == 0)
        g_hold = false;
    pthread_cond_broadcast(&g_holdCond);
    return value;
}

KX_EXPORT int set_ExportsData(bool reset)
{
    return changeExportsData(reset ? 0 : EXPORTS_STOP_REQUEST);
}

KX_EXPORT void ExportsData_Reset(void)
{
    Lock lock;
    if (ExportsData != EXPORTS_STOP_REQUEST)
        ExportsData = 0;
}

KX_EXPORT int ExportsData_Advance(int value)
{
    Lock lock;
    waitWhileHeld();
    if (ExportsData > kProgressMaxStep)
        return 0;
    if (value > kProgressMaxStep)
        value = kProgressMaxStep;
    if (value > ExportsData)
        ExportsData = value;
    return 1;
}

KX_EXPORT void ExportsData_Finish(void)
{
    Lock lock;
    if (ExportsData != EXPORTS_STOP_REQUEST)
        ExportsData = kProgressDone;
}

KX_EXPORT void ExportsData_Hold(int hold)
{
    Lock lock;
    g_hold = hold != 0;
    g_holder = pthread_self();
    pthread_cond_broadcast(&g_holdCond);
}

KX_EXPORT int ExportsData_Poll(void)
{
    Lock lock;
    waitWhileHeld();
    return ExportsData;
}

KX_EXPORT int ExportsData_Waiting(void)
{
    Lock lock;
    return g_waiting;
}

KX_EXPORT void AddFoundFileCallBack(FoundFileCallBack callback, void* context)
{
    for (CallBackStruct* e = g_callbackVec.first; e && e != g_callbackVec.last; ++e)
        if (e->callback == callback && e->context == context)
            return;
    if (g_callbackVec.last == g_callbackVec.capacity_end) {
        const size_t count = static_cast<size_t>(g_callbackVec.last - g_callbackVec.first);
        const size_t capacity = count ? count * 2 : 4;
        auto* grown = static_cast<CallBackStruct*>(std::realloc(g_callbackVec.first, capacity * sizeof(CallBackStruct)));
        if (!grown)
            std::exit(1);
        if (!g_callbackVec.first)
            std::atexit(releaseRegistry);
        g_callbackVec = CallBackVec{grown, grown + count, grown + capacity};
    }
    *g_callbackVec.last++ = CallBackStruct{callback, context};
}

KX_EXPORT void RemoveFoundFileCallback(void* context)
{
    CallBackStruct* out = g_callbackVec.first;
    for (CallBackStruct* e = g_callbackVec.first; e && e != g_callbackVec.last; ++e)
        if (e->context != context)
            *out++ = *e;
    if (g_callbackVec.first)
        g_callbackVec.last = out;
}

}  // extern "C"
