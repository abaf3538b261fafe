#pragma once
// Worker-thread base: one POSIX thread at a time, a stop request that stays
// seen until the next start, and a pause flag a worker can wait on.
#include <pthread.h>

#include <atomic>

class QUtilThread {
public:
    QUtilThread();
    QUtilThread(const QUtilThread&) = delete;
    QUtilThread& operator=(const QUtilThread&) = delete;
    virtual ~QUtilThread();

    // GUI thread. Start is false when no thread could be created.
    bool Start();
    bool Stop();
    void Pause();
    void Resume();
    // Worker side.
    void WaitIfPaused();
    bool IsStopRequested() const;
    // Whether a pause is in force (for the dialogs and tests that pause a worker).
    bool IsPaused() const;

    static void* ThreadProc(void* arg);

protected:
    virtual void OnExecute() = 0;

private:
    std::atomic<bool> m_stopRequested{true};  // the token: free (true) until a start takes it
    pthread_t m_thread{};
    bool m_hasThread = false;
    std::atomic<bool> m_finished{true};
    bool m_stopping = false;  // Stop is running: a nested Start returns at once, a nested Stop only waits
    bool m_paused = false;
    mutable pthread_mutex_t m_pauseMutex;
    pthread_cond_t m_pauseCond;
};
