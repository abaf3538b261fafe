// Implementation notes: the sender thread is never joined and runs until the
// process ends, so everything it touches (the queue, its lock, the lock that
// keeps a send apart from the export object's destruction) is allocated once
// and never freed: exit-time destructors cannot pull them from under it. The
// export object itself is destroyed at exit under the send lock, after which
// the sender finds it null and drops records.
#include "user_log.h"

#include <unistd.h>

#include <atomic>
#include <deque>

namespace {

constexpr int kPrepareAttempts = 3;
constexpr useconds_t kIdleSleepMicros = 500000;
constexpr int kSendChannel = 22;
constexpr int kSendProduct = 101;
constexpr int kDefaultLanguage = 1033;
constexpr const char* kSendVersion = "6.1.0.0";
constexpr const char* kSendExtra = "";

std::atomic<int> g_longestRun{0};
std::deque<UserLogItem>* g_userLogLt = new std::deque<UserLogItem>();
pthread_mutex_t* g_sendMutex = [] {
    auto* m = new pthread_mutex_t;
    pthread_mutex_init(m, nullptr);
    return m;
}();

bool takeFront(UserLogItem& item)
{
    pthread_mutex_lock(CSingleUserLog::s_mutex);
    const bool any = !g_userLogLt->empty();
    if (any) {
        item = g_userLogLt->front();
        g_userLogLt->pop_front();
    }
    pthread_mutex_unlock(CSingleUserLog::s_mutex);
    return any;
}

void sendOne(const UserLogItem& item)
{
    pthread_mutex_lock(g_sendMutex);
    if (IUserLogExport* obj = CSingleUserLog::s_webLog; obj && obj->ops && obj->ops->send)
        obj->ops->send(obj, item.code, item.value, item.text.c_str(), kSendChannel, CSingleUserLog::s_LauguageCode,
                       kSendProduct, kSendVersion, kSendExtra);
    pthread_mutex_unlock(g_sendMutex);
}

}  // namespace

pthread_mutex_t* CSingleUserLog::s_mutex = [] {
    auto* m = new pthread_mutex_t;
    pthread_mutex_init(m, nullptr);
    return m;
}();
IUserLogExport* CSingleUserLog::s_webLog = nullptr;
int CSingleUserLog::s_LauguageCode = kDefaultLanguage;

CSingleUserLog::CSingleUserLog()
{
    s_webLog = CreateExportObj();
    pthread_t thread;
    pthread_create(&thread, nullptr, &CSingleUserLog::addUserLogThread, this);
}

CSingleUserLog::~CSingleUserLog()
{
    pthread_mutex_lock(g_sendMutex);
    if (s_webLog) {
        DestroyExportObj(s_webLog);
        s_webLog = nullptr;
    }
    pthread_mutex_unlock(g_sendMutex);
}

CSingleUserLog* CSingleUserLog::getInstance()
{
    static CSingleUserLog instance;
    return &instance;
}

int CSingleUserLog::AddUserLog(int code, int value, const char* text, bool flag)
{
    UserLogItem item{code, flag, value, text ? std::string(text) : std::string()};
    pthread_mutex_lock(s_mutex);
    g_userLogLt->push_back(std::move(item));
    pthread_mutex_unlock(s_mutex);
    return 0;
}

void CSingleUserLog::setLanguageCode(int code)
{
    pthread_mutex_lock(g_sendMutex);
    s_LauguageCode = code;
    pthread_mutex_unlock(g_sendMutex);
}

int CSingleUserLog::prepareExport(IUserLogExport* obj)
{
    if (!obj || !obj->ops || !obj->ops->prepare)
        return 0;
    int first = 0;
    int second = 0;
    int calls = 0;
    do {
        obj->ops->prepare(obj, &first, &second);
        ++calls;
    } while (first == 0 && second == 0 && calls < kPrepareAttempts);
    return calls;
}

int CSingleUserLog::takeLongestRun()
{
    return g_longestRun.exchange(0);
}

void* CSingleUserLog::addUserLogThread(void*)
{
    pthread_mutex_lock(g_sendMutex);
    prepareExport(s_webLog);
    pthread_mutex_unlock(g_sendMutex);
    int run = 0;
    for (;;) {
        UserLogItem item;
        if (!takeFront(item)) {
            run = 0;
            usleep(kIdleSleepMicros);
            continue;
        }
        sendOne(item);
        ++run;
        int longest = g_longestRun.load();
        while (run > longest && !g_longestRun.compare_exchange_weak(longest, run)) {
        }
    }
    return nullptr;
}
