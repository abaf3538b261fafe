// Implementation notes: the adapter lives on the GUI thread. The scanning
// thread appends to the shared queue; when a batch is full it posts one
// queued call (at most one on its way at a time), and the tick takes what a
// slow trickle of finds left behind. One pass places at most one batch, so a
// queue that grew while the GUI was busy is placed in several passes with
// GUI events between them. A pass never nests: a record's placement that
// processes events (a stop's wait) leaves the rest to the next pass. A pass
// places each record by emitting its signal; the signals are connected
// directly (same thread) to the slots that call the window, so a pass costs
// one emission a record and anyone may listen to what is placed.
#include "scan_adapter.h"

#include <QTimer>

namespace {

enum FoundKind { kFoundType = 0, kFoundNtfs = 1, kFoundFat = 2 };

}  // namespace

QScanAdapter::QScanAdapter(IScanCallBack* callback, QObject* parent) : QObject(parent), m_callback(callback)
{
    // Emitted on the GUI thread, where the adapter lives: a direct call.
    connect(this, &QScanAdapter::RefreshTree, this, &QScanAdapter::OnRefreshTree, Qt::DirectConnection);
    connect(this, &QScanAdapter::RefreshTreeNtfs, this, &QScanAdapter::OnRefreshTreeNtfs, Qt::DirectConnection);
    connect(this, &QScanAdapter::RefreshTreeFat, this, &QScanAdapter::OnRefreshTreeFat, Qt::DirectConnection);
    m_tick = new QTimer(this);
    connect(m_tick, &QTimer::timeout, this, &QScanAdapter::OnTick);
    m_tick->start(kTickMs);
}

void QScanAdapter::OnRefreshTree(QString type)
{
    if (m_callback)
        m_callback->OnRefresh(type);
}

void QScanAdapter::OnRefreshTreeNtfs(NTFS_DEL_FILEINFO* info)
{
    if (m_callback)
        m_callback->OnRefreshNtfs(info);
}

void QScanAdapter::OnRefreshTreeFat(stFatInFo* info)
{
    if (m_callback)
        m_callback->OnRefreshFat(info);
}

QScanAdapter::~QScanAdapter()
{
    // A hold left behind would stop the next window's sweep.
    if (m_scanHeld)
        ExportsData_Hold(0);
    m_queue.close();
    m_callback = nullptr;
}

void QScanAdapter::append(Found found)
{
    if (m_queue.append(std::move(found))) {
        ++m_calls;
        QMetaObject::invokeMethod(this, "OnHandOver", Qt::QueuedConnection);
    }
}

void QScanAdapter::DoRefreshTree(QString type)
{
    append(Found{kFoundType, nullptr, std::move(type)});
}

void QScanAdapter::DoRefreshTreeNtfs(NTFS_DEL_FILEINFO_t* record)
{
    append(Found{kFoundNtfs, record, QString()});
}

void QScanAdapter::DoRefreshTreeFat(tagStFatInfo* record)
{
    append(Found{kFoundFat, record, QString()});
}

void QScanAdapter::Flush()
{
    if (m_queue.flush()) {
        ++m_calls;
        QMetaObject::invokeMethod(this, "OnHandOver", Qt::QueuedConnection);
    }
}

void QScanAdapter::OnHandOver()
{
    place(kBatchRecords, false);
    if (m_queue.callArrived()) {
        ++m_calls;
        QMetaObject::invokeMethod(this, "OnHandOver", Qt::QueuedConnection);
    }
}

void QScanAdapter::OnTick()
{
    place(kBatchRecords, false);
}

void QScanAdapter::Drain()
{
    place(SIZE_MAX, true);
}

void QScanAdapter::Discard()
{
    m_queue.discard();
}

void QScanAdapter::HoldScan(bool hold)
{
    if (hold == m_scanHeld)
        return;
    m_scanHeld = hold;
    m_queue.setHeld(hold);
    ExportsData_Hold(hold ? 1 : 0);
}

void QScanAdapter::place(size_t limit, bool evenHeld)
{
    if (m_placing || !m_callback)
        return;
    m_placing = true;
    const auto batch = m_queue.take(limit, evenHeld);
    for (const Found& f : batch) {
        if (!m_callback)
            break;
        if (f.kind == kFoundNtfs)
            emit RefreshTreeNtfs(static_cast<NTFS_DEL_FILEINFO*>(f.record));
        else if (f.kind == kFoundFat)
            emit RefreshTreeFat(static_cast<stFatInFo*>(f.record));
        else
            emit RefreshTree(f.type);
    }
    m_placed += batch.size();
    if (!batch.empty() && m_callback)
        m_callback->OnRefreshBatchPlaced();
    m_placing = false;
}
