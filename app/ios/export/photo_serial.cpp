// Implementation notes: the progress timer and its adapter belong to the GUI
// thread. The worker asks that thread to start and stop the timer through
// queued calls, and the writer deletes both once the worker has been joined,
// so no Qt object is ever touched or destroyed from the worker. The worker's
// last reports (the final progress, the failure text, the end) are posted in
// that order after the timer's stop, so no poll reaches the callback after
// the end. Copies never overwrite: a name already present in the folder makes
// the copy go to "name (2).ext".
#include "photo_serial.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "backup_files.h"
#include "kx/text.h"

namespace {

// Copies a plain backup file (never a link, FIFO or device) to a new file;
// a partial copy is removed.
bool copyPlainFile(const std::string& from, const std::string& to, std::string& why)
{
    const int in = OpenPlainBackupFile(from, &why);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        why = std::strerror(errno);
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            ok = false;
        }
        if (n <= 0)
            break;
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                why = std::strerror(errno);
                ok = false;
            } else {
                done += w;
            }
        }
        if (!ok)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(to.c_str());
    return ok;
}

void registerTypes()
{
    static const bool done = [] {
        qRegisterMetaType<quint64>("quint64");
        qRegisterMetaType<const char*>("const char*");
        return true;
    }();
    (void)done;
}

// The file of one item: the last non-empty string records named "fn" and
// "ext". False (nothing to copy) when either is missing or empty, or when a
// stop was seen between records.
bool fileOf(const QPhotoSerialThread::Item& item, const QUtilThread* stopper, std::string& fn, std::string& ext,
            bool& stopped)
{
    fn.clear();
    ext.clear();
    for (const PhotoSerialData& rec : item) {
        if (stopper && stopper->IsStopRequested()) {
            stopped = true;
            return false;
        }
        if (!rec.value || rec.size <= 0 || rec.type != PhotoSerialData::TAG_STRING)
            continue;
        const char* v = static_cast<const char*>(rec.value);
        const std::string text(v, strnlen(v, static_cast<size_t>(rec.size)));
        if (rec.name == "fn")
            fn = text;
        else if (rec.name == "ext")
            ext = text;
    }
    return !fn.empty() && !ext.empty();
}

}  // namespace

// ---- QPhotoSerialThread ----

QPhotoSerialThread::QPhotoSerialThread(const char* prefix, const char* folder, const Document* items)
    : m_prefix(prefix ? prefix : ""), m_folder(folder ? folder : ""), m_items(items)
{
}

QPhotoSerialThread::~QPhotoSerialThread()
{
    Stop();
}

void QPhotoSerialThread::SetTimer(QTimer* timer)
{
    m_timer = timer;
}

void QPhotoSerialThread::SetAdapter(QPhotoSerialCallbackAdapter* adapter)
{
    m_adapter = adapter;
}

void QPhotoSerialThread::GetProgress(quint64& process, quint64& total)
{
    process = m_processed.load();
    total = m_total.load();
}

bool QPhotoSerialThread::CopyOne(const std::string& fn, const std::string& ext, quint64 number)
{
    char stem[64];
    std::snprintf(stem, sizeof stem, "_%.6llu", static_cast<unsigned long long>(number));
    const std::string name = kx::sanitizeComponent(m_prefix + stem + ext);
    // Only '/' separates folders here; a trailing one is not doubled.
    std::string dir = m_folder;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::string target = dir == "/" ? kx::uniqueOutputPath("", "/" + name) : kx::uniqueOutputPath(dir, name);
    std::string why;
    const bool copied = !target.empty() && copyPlainFile(fn, target, why);
    if (!copied && m_firstReason.empty())
        m_firstReason = fn + ": " + (target.empty() ? std::string("no free name in the folder") : why);
    return copied;
}

void QPhotoSerialThread::OnExecute()
{
    pthread_setname_np(pthread_self(), "kx-media-copy");
    // Taken here, as a start releases any pause set before it.
    if (m_startPaused)
        Pause();
    m_firstReason.clear();
    bool stopped = IsStopRequested();
    quint64 attempted = 0;
    if (!stopped && m_items) {
        m_total.store(static_cast<quint64>(m_items->size()));
        m_processed.store(0);
        quint64 files = 0;
        std::string fn, ext;
        bool ignored = false;
        for (const Item& item : *m_items)
            files += fileOf(item, nullptr, fn, ext, ignored) ? 1 : 0;
        m_files.store(files);
        if (m_adapter)
            m_adapter->DoProgress(0, m_total.load());
        if (m_timer) {
            QTimer* timer = m_timer;
            QMetaObject::invokeMethod(timer, [timer] { timer->start(200); }, Qt::QueuedConnection);
        }
        quint64 number = 0;
        for (const Item& item : *m_items) {
            if (IsStopRequested()) {
                stopped = true;
                break;
            }
            m_processed.fetch_add(1);
            const bool hasFile = fileOf(item, this, fn, ext, stopped);
            if (stopped)
                break;
            if (!hasFile)
                continue;
            if (!CopyOne(fn, ext, number))
                m_failed.fetch_add(1);
            ++number;
            ++attempted;
            // A pause holds the copy between files; a stop releases it.
            WaitIfPaused();
        }
    }
    if (m_timer) {
        QTimer* timer = m_timer;
        QMetaObject::invokeMethod(timer, [timer] { timer->stop(); }, Qt::QueuedConnection);
    }
    if (stopped && m_files.load() > attempted)
        m_failed.fetch_add(m_files.load() - attempted);
    if (m_adapter) {
        const quint64 total = m_total.load();
        m_adapter->DoProgress(total, total);
        if (m_failed.load() > 0) {
            char text[160];
            std::snprintf(text, sizeof text, "%llu of %llu files could not be copied; %llu were copied.",
                          static_cast<unsigned long long>(m_failed.load()),
                          static_cast<unsigned long long>(m_files.load()),
                          static_cast<unsigned long long>(m_files.load() - m_failed.load()));
            std::string told = text;
            if (!m_firstReason.empty())
                told += " First: " + m_firstReason + ".";
            m_adapter->DoError(told.c_str());
        }
        m_adapter->Finish();
    }
    m_timer = nullptr;
    m_adapter = nullptr;
}

// ---- QPhotoSerialCallbackAdapter ----

QPhotoSerialCallbackAdapter::QPhotoSerialCallbackAdapter(IPhotoSerialCallback* callback, QObject* parent)
    : QObject(parent), m_callback(callback)
{
    registerTypes();
    connect(this, &QPhotoSerialCallbackAdapter::begin, this, &QPhotoSerialCallbackAdapter::OnBegin);
    connect(this, &QPhotoSerialCallbackAdapter::end, this, &QPhotoSerialCallbackAdapter::OnEnd,
            Qt::BlockingQueuedConnection);
    connect(this, &QPhotoSerialCallbackAdapter::progress, this, &QPhotoSerialCallbackAdapter::OnProgress);
    connect(this, &QPhotoSerialCallbackAdapter::error, this, &QPhotoSerialCallbackAdapter::OnError,
            Qt::BlockingQueuedConnection);
    emit begin();
}

QPhotoSerialCallbackAdapter::~QPhotoSerialCallbackAdapter()
{
    Finish();
    m_callback = nullptr;
}

void QPhotoSerialCallbackAdapter::DoProgress(quint64 process, quint64 total)
{
    emit progress(process, total);
}

void QPhotoSerialCallbackAdapter::DoError(const char* msg)
{
    if (!msg || m_ended.load())
        return;
    // The blocking hand-over keeps the text alive until the GUI thread took it;
    // on the GUI thread itself a blocking queued call could never complete.
    if (QThread::currentThread() == thread())
        OnError(msg);
    else if (QCoreApplication::instance())
        emit error(msg);
}

void QPhotoSerialCallbackAdapter::Finish()
{
    if (m_ended.exchange(true))
        return;
    if (QThread::currentThread() == thread())
        OnEnd();
    else if (QCoreApplication::instance())
        emit end();
}

void QPhotoSerialCallbackAdapter::OnBegin()
{
    if (m_callback)
        m_callback->OnBegin();
}

void QPhotoSerialCallbackAdapter::OnProgress(quint64 process, quint64 total)
{
    if (process > total)
        return;
    if (m_callback)
        m_callback->OnProgress(process, total);
}

void QPhotoSerialCallbackAdapter::OnEnd()
{
    if (m_callback)
        m_callback->OnEnd();
}

void QPhotoSerialCallbackAdapter::OnError(const char* msg)
{
    if (m_callback && msg)
        m_callback->OnError(msg);
}

// ---- QProgressTimer ----

QProgressTimer::QProgressTimer(QPhotoSerialThread* thread, IPhotoSerialCallback* callback)
    : QTimer(nullptr), m_adapter(new QPhotoSerialCallbackAdapter(callback, nullptr)), m_thread(thread)
{
    if (m_thread) {
        m_thread->SetTimer(this);
        m_thread->SetAdapter(m_adapter);
    }
    connect(this, &QTimer::timeout, this, &QProgressTimer::OnExecute);
}

QProgressTimer::~QProgressTimer()
{
    if (isActive())
        stop();
    delete m_adapter;
}

void QProgressTimer::OnExecute()
{
    if (!m_thread || !m_adapter)
        return;
    quint64 process = 0;
    quint64 total = 0;
    m_thread->GetProgress(process, total);
    if (process > 0 && process < total)
        m_adapter->DoProgress(process, total);
}

// ---- CPhotoSerialImpl ----

CPhotoSerialImpl::CPhotoSerialImpl(const char* prefix, IPhotoSerialCallback* callback)
    : m_prefix(prefix ? prefix : ""), m_callback(callback)
{
}

CPhotoSerialImpl::~CPhotoSerialImpl()
{
    DropWorker();
    FreePhotoDoc();
}

void CPhotoSerialImpl::DropWorker()
{
    // Joining the worker first delivers its last reports; only then may the
    // timer and adapter it used go.
    delete m_thread;
    m_thread = nullptr;
    delete m_timer;
    m_timer = nullptr;
}

void CPhotoSerialImpl::Release()
{
    delete this;
}

void CPhotoSerialImpl::LoadFromFile(const char*) {}

void CPhotoSerialImpl::FreePhotoDoc()
{
    FreeDocument();
}

void CPhotoSerialImpl::CancelAction()
{
    DropWorker();
}

void CPhotoSerialImpl::PauseCopy()
{
    m_pauseCopy = true;
    if (m_thread)
        m_thread->Pause();
}

void CPhotoSerialImpl::ResumeCopy()
{
    m_pauseCopy = false;
    if (m_thread)
        m_thread->Resume();
}

bool CPhotoSerialImpl::StartWorker(QPhotoSerialThread* thread)
{
    return thread->Start();
}

int CPhotoSerialImpl::SaveToFile(const char* path)
{
    DropWorker();
    m_thread = new QPhotoSerialThread(m_prefix.c_str(), path ? path : "", &m_items);
    if (m_callback)
        m_timer = new QProgressTimer(m_thread, m_callback);
    m_thread->SetStartPaused(m_pauseCopy);
    if (StartWorker(m_thread))
        return 0;
    // No worker: the callback is told here, and its end arrives at once.
    m_thread->SetTimer(nullptr);
    m_thread->SetAdapter(nullptr);
    if (m_timer) {
        m_timer->Adapter()->DoError("Export failed: the copy could not be started.");
        delete m_timer;
        m_timer = nullptr;
    }
    return EAGAIN;
}
