// Implementation notes: the levelled diagnostic callback. The level is read
// under the lock before any formatting, so a library's gates cost one lock
// when nobody listens; the callback runs outside the lock so it may itself
// call into the library.
#include <pthread.h>

#include <cstdarg>
#include <cstdio>

#include "Dunmarrow/Dunmarrow.h"

namespace {

constexpr int kOff = -1;
constexpr size_t kMessageSize = 512;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
DiagnosticCallBack g_callback = nullptr;
void* g_context = nullptr;
int g_level = kOff;

struct Lock {
    Lock() { pthread_mutex_lock(&g_lock); }
    ~Lock() { pthread_mutex_unlock(&g_lock); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

}  // namespace

extern "C" {

KX_EXPORT void SetDiagnosticCallBack(DiagnosticCallBack callback, int max_level, void* context)
{
    Lock lock;
    g_callback = callback;
    g_context = context;
    g_level = callback ? max_level : kOff;
}

KX_EXPORT int DiagnosticWanted(int level)
{
    Lock lock;
    return g_callback && level >= 0 && level <= g_level ? 1 : 0;
}

KX_EXPORT void Diagnostic(int level, const char* source, const char* format, ...)
{
    DiagnosticCallBack callback = nullptr;
    void* context = nullptr;
    {
        Lock lock;
        if (!g_callback || level < 0 || level > g_level)
            return;
        callback = g_callback;
        context = g_context;
    }
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format ? format : "", args);
    va_end(args);
    callback(level, source ? source : "", message, context);
}

}  // extern "C"
