#pragma once
// Hand-over of found records from a scanning thread to the GUI thread: each
// emission blocks the scanning thread until the GUI thread has taken the record.
#include <QObject>
#include <QString>

#include "scan_types.h"

class IScanCallBack {
public:
    virtual void OnRefresh(QString type) = 0;
    virtual void OnRefreshNtfs(NTFS_DEL_FILEINFO_t* record) = 0;
    virtual void OnRefreshFat(tagStFatInfo* record) = 0;

protected:
    ~IScanCallBack() = default;
};

class QScanAdapter : public QObject {
    Q_OBJECT
public:
    QScanAdapter(IScanCallBack* callback, QObject* parent);
    ~QScanAdapter() override;

    // Scanning thread only: the GUI thread would wait for itself forever.
    void DoRefreshTree(QString type);
    void DoRefreshTreeNtfs(NTFS_DEL_FILEINFO_t* record);
    void DoRefreshTreeFat(tagStFatInfo* record);

signals:
    void RefreshTree(QString strType);
    void RefreshTreeNtfs(NTFS_DEL_FILEINFO* info);
    void RefreshTreeFat(stFatInFo* info);

public slots:
    void OnRefreshTree(QString type);
    void OnRefreshTreeNtfs(NTFS_DEL_FILEINFO* info);
    void OnRefreshTreeFat(stFatInFo* info);

private:
    IScanCallBack* m_callback;
};
