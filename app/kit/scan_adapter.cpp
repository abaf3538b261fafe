// Implementation notes: the connections are blocking-queued from the adapter
// to itself; the adapter lives on the GUI thread, so the emitting thread waits
// until the slot has run there. Arguments are not copied for such a call, so
// the record pointer types need no registration.
#include "scan_adapter.h"

QScanAdapter::QScanAdapter(IScanCallBack* callback, QObject* parent) : QObject(parent), m_callback(callback)
{
    connect(this, SIGNAL(RefreshTree(QString)), this, SLOT(OnRefreshTree(QString)), Qt::BlockingQueuedConnection);
    connect(this, SIGNAL(RefreshTreeNtfs(NTFS_DEL_FILEINFO*)), this, SLOT(OnRefreshTreeNtfs(NTFS_DEL_FILEINFO*)),
            Qt::BlockingQueuedConnection);
    connect(this, SIGNAL(RefreshTreeFat(stFatInFo*)), this, SLOT(OnRefreshTreeFat(stFatInFo*)),
            Qt::BlockingQueuedConnection);
}

QScanAdapter::~QScanAdapter() = default;

void QScanAdapter::DoRefreshTree(QString type)
{
    emit RefreshTree(type);
}

void QScanAdapter::DoRefreshTreeNtfs(NTFS_DEL_FILEINFO_t* record)
{
    emit RefreshTreeNtfs(record);
}

void QScanAdapter::DoRefreshTreeFat(tagStFatInfo* record)
{
    emit RefreshTreeFat(record);
}

void QScanAdapter::OnRefreshTree(QString type)
{
    if (m_callback)
        m_callback->OnRefresh(QString(type));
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
