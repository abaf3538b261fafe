#pragma once
// Process-wide queue of usage events, handed one at a time by a background
// sender thread to the usage-log library's export object.
#include <Gessamy/Gessamy.h>

#include <pthread.h>

#include <string>

enum { LOG_APP_START = 10201 };

struct UserLogItem {
    int code;
    bool flag;
    int value;
    std::string text;
};

class CSingleUserLog {
public:
    static CSingleUserLog* getInstance();

    int AddUserLog(int code, int value, const char* text, bool flag);
    void setLanguageCode(int code);

    static void* addUserLogThread(void* arg);
    // Prepares an export object: at most three calls while both outputs stay
    // 0. Gives the number of calls made (0 for a null object).
    static int prepareExport(IUserLogExport* obj);
    // The most records the sender handed over between two of its idle
    // pauses since the last call (records waiting go out back to back).
    static int takeLongestRun();

    ~CSingleUserLog();

    static pthread_mutex_t* s_mutex;
    static IUserLogExport* s_webLog;
    static int s_LauguageCode;

private:
    CSingleUserLog();
};
