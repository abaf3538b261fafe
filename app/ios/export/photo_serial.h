#pragma once
// The media export: the writer collects each ticked record's file path and
// extension, and a copy worker copies the files into the chosen folder under
// running names ("Image_000000.jpg", "Sound_000000.m4a", ...) while a timer on
// the GUI thread polls its progress for the export's callback.
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <atomic>
#include <list>
#include <string>

#include "record_list_serial.h"
#include "util_thread.h"

// What a media export reports, always on the GUI thread: OnBegin when the
// copy is set up, OnProgress with the items taken so far, OnError with a text
// the user must be told (failed copies, a worker that could not start), and
// OnEnd once at the end of the run.
class IPhotoSerialCallback {
public:
    virtual void OnBegin() = 0;
    virtual void OnEnd() = 0;
    virtual void OnProgress(quint64 process, quint64 total) = 0;
    virtual void OnError(const char* msg) = 0;

protected:
    ~IPhotoSerialCallback() = default;
};

class QPhotoSerialCallbackAdapter;

// The copy worker of one export run.
class QPhotoSerialThread : public QUtilThread {
public:
    using Item = CRecordListSerial::Item;
    using Document = CRecordListSerial::Document;

    QPhotoSerialThread(const char* prefix, const char* folder, const Document* items);
    ~QPhotoSerialThread() override;

    // GUI thread, before the run starts.
    void SetTimer(QTimer* timer);
    void SetAdapter(QPhotoSerialCallbackAdapter* adapter);
    // The run holds after its first file (see CPhotoSerialImpl::PauseCopy).
    void SetStartPaused(bool paused) { m_startPaused = paused; }

    // Any thread: items taken so far and items of the run.
    virtual void GetProgress(quint64& process, quint64& total);

    // After the run: files that were to be copied, and those of them that
    // were not (failed copies and, after a stop, the ones never reached).
    quint64 FilesToCopy() const { return m_files.load(); }
    quint64 FilesNotCopied() const { return m_failed.load(); }

protected:
    void OnExecute() override;

private:
    // Copies one file under the next running name; false when it failed.
    bool CopyOne(const std::string& fn, const std::string& ext, quint64 number);

    std::atomic<quint64> m_processed{0};
    std::atomic<quint64> m_total{0};
    QTimer* m_timer = nullptr;
    QPhotoSerialCallbackAdapter* m_adapter = nullptr;
    std::string m_prefix;
    std::string m_folder;
    const Document* m_items;
    std::atomic<quint64> m_files{0};
    std::atomic<quint64> m_failed{0};
    std::string m_firstReason;  // worker side until it ends
    bool m_startPaused = false;
};

// Carries the reports of a run to the callback on the GUI thread. Made on the
// GUI thread; progress from the worker is queued, an error and the end from
// the worker wait until the GUI thread has taken them.
class QPhotoSerialCallbackAdapter : public QObject {
    Q_OBJECT
public:
    QPhotoSerialCallbackAdapter(IPhotoSerialCallback* callback, QObject* parent);
    // Delivers the end when the run did not (a worker that never ran).
    ~QPhotoSerialCallbackAdapter() override;

    virtual void DoProgress(quint64 process, quint64 total);
    // Either thread; the text is copied before this returns.
    void DoError(const char* msg);
    // Either thread, once: the end report, delivered before this returns.
    void Finish();

signals:
    void begin();
    void progress(quint64 process, quint64 total);
    void end();
    void error(const char* msg);

private slots:
    void OnBegin();
    void OnProgress(quint64 process, quint64 total);
    void OnEnd();
    void OnError(const char* msg);

private:
    IPhotoSerialCallback* m_callback;
    std::atomic<bool> m_ended{false};
};

// Polls the worker's progress every 200 ms on the GUI thread while the copy
// runs; owns the adapter.
class QProgressTimer : public QTimer {
    Q_OBJECT
public:
    QProgressTimer(QPhotoSerialThread* thread, IPhotoSerialCallback* callback);
    ~QProgressTimer() override;

    QPhotoSerialCallbackAdapter* Adapter() const { return m_adapter; }

protected slots:
    void OnExecute();

private:
    QPhotoSerialCallbackAdapter* m_adapter;
    QPhotoSerialThread* m_thread;
};

class CPhotoSerialImpl : public CRecordListSerial {
public:

    CPhotoSerialImpl(const char* prefix, IPhotoSerialCallback* callback);
    virtual ~CPhotoSerialImpl();
    CPhotoSerialImpl(const CPhotoSerialImpl&) = delete;
    CPhotoSerialImpl& operator=(const CPhotoSerialImpl&) = delete;

    // Stops a running copy, waits for its end, and destroys the writer.
    void Release() override;

    // GUI thread: starts copying into the folder `path`. 0 when the worker
    // started; otherwise the callback has been told and has had its end.
    int SaveToFile(const char* path);
    void LoadFromFile(const char* path);
    void FreePhotoDoc();
    // Stops a running copy and waits for it.
    void CancelAction();
    // GUI thread: holds the copy after the file it is on (also a copy started
    // later, which then stops after its first file) until resumed or stopped.
    void PauseCopy();
    void ResumeCopy();

    IPhotoSerialCallback* Callback() const { return m_callback; }
    const Document& Items() const { return m_items; }

protected:
    // Starts the worker; false when no thread could be made.
    virtual bool StartWorker(QPhotoSerialThread* thread);

private:
    void DropWorker();

    std::string m_prefix;
    IPhotoSerialCallback* m_callback;
    QPhotoSerialThread* m_thread = nullptr;
    QProgressTimer* m_timer = nullptr;
    bool m_pauseCopy = false;
};
