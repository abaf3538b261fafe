// Implementation notes: the stop token is an atomic flag rather than a mutex
// that a foreign thread would unlock. Stop keeps processing GUI events while it
// waits, so a worker blocked in a hand-over to the GUI thread can finish it;
// once the worker's body has returned the thread is joined, which frees it.
// Those events may run handlers that call Stop or Start again: a nested Start
// returns at once; a nested Stop waits (running events too) until the worker's
// body has returned, so its caller never frees a worker whose thread runs,
// and leaves the join to the outer Stop.
#include "util_thread.h"

#include <QCoreApplication>
#include <QThread>

QUtilThread::QUtilThread()
{
    pthread_mutex_init(&m_pauseMutex, nullptr);
    pthread_cond_init(&m_pauseCond, nullptr);
}

QUtilThread::~QUtilThread()
{
    Stop();
    pthread_cond_destroy(&m_pauseCond);
    pthread_mutex_destroy(&m_pauseMutex);
}

bool QUtilThread::Start()
{
    if (m_stopping)
        return false;
    Stop();
    m_stopRequested.store(false);
    m_finished.store(false);
    if (pthread_create(&m_thread, nullptr, &QUtilThread::ThreadProc, this) == 0) {
        m_hasThread = true;
        return true;
    }
    m_finished.store(true);
    return false;
}

bool QUtilThread::Stop()
{
    // The request comes before the release of a pause, so a paused worker
    // wakes to see it and does no further step.
    m_stopRequested.store(true);
    Resume();
    const bool nested = m_stopping;
    m_stopping = true;
    while (m_hasThread && !m_finished.load()) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        else
            QThread::yieldCurrentThread();
    }
    if (nested)
        return true;
    if (m_hasThread) {
        pthread_join(m_thread, nullptr);
        m_hasThread = false;
    }
    m_stopping = false;
    return true;
}

void QUtilThread::Pause()
{
    pthread_mutex_lock(&m_pauseMutex);
    m_paused = true;
    pthread_mutex_unlock(&m_pauseMutex);
}

void QUtilThread::Resume()
{
    pthread_mutex_lock(&m_pauseMutex);
    m_paused = false;
    pthread_cond_broadcast(&m_pauseCond);
    pthread_mutex_unlock(&m_pauseMutex);
}

void QUtilThread::WaitIfPaused()
{
    pthread_mutex_lock(&m_pauseMutex);
    while (m_paused)
        pthread_cond_wait(&m_pauseCond, &m_pauseMutex);
    pthread_mutex_unlock(&m_pauseMutex);
}

bool QUtilThread::IsPaused() const
{
    pthread_mutex_lock(&m_pauseMutex);
    const bool paused = m_paused;
    pthread_mutex_unlock(&m_pauseMutex);
    return paused;
}

bool QUtilThread::IsStopRequested() const
{
    return m_stopRequested.load();
}

void* QUtilThread::ThreadProc(void* arg)
{
    auto* self = static_cast<QUtilThread*>(arg);
    if (self) {
        self->OnExecute();
        self->m_finished.store(true);
    }
    return nullptr;
}
