#pragma once
// Hand-over of found records from a scanning thread to the GUI thread. The
// scanning thread never waits for a record to be placed: records are
// collected and handed over in batches (a full batch as one queued call, the
// rest on a 200 ms tick), and the GUI thread places a batch in one pass. Each
// record of a batch is placed through its signal (RefreshTree,
// RefreshTreeNtfs, RefreshTreeFat), emitted on the GUI thread and connected
// directly to the slot that hands it to the window, so others may listen.
#include <QObject>

#include <atomic>
#include <QString>

#include "batch_handover.h"
#include "scan_types.h"

class QTimer;

class IScanCallBack {
public:
    virtual void OnRefresh(QString type) = 0;
    virtual void OnRefreshNtfs(NTFS_DEL_FILEINFO_t* record) = 0;
    virtual void OnRefreshFat(tagStFatInfo* record) = 0;
    // After each placed batch: counts and texts are updated once per batch.
    virtual void OnRefreshBatchPlaced() {}

protected:
    ~IScanCallBack() = default;
};

class QScanAdapter : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 200;
    static constexpr size_t kBatchRecords = BatchHandOver<int>::kBatchItems;

    QScanAdapter(IScanCallBack* callback, QObject* parent);
    ~QScanAdapter() override;

    // Scanning thread. A record must stay valid until it is placed or the
    // collected records are discarded.
    void DoRefreshTree(QString type);
    void DoRefreshTreeNtfs(NTFS_DEL_FILEINFO_t* record);
    void DoRefreshTreeFat(tagStFatInfo* record);
    // Scanning thread, at the end of a run: hands over what is collected.
    void Flush();

    // GUI thread.
    // Places every collected record now, held or not.
    void Drain();
    // Forgets collected records (before their list is rebuilt or released).
    void Discard();
    // Pause of the scan: the engine waits at its next progress step (one
    // read block or record) and nothing more is placed until released.
    void HoldScan(bool hold);
    bool ScanHeld() const { return m_scanHeld; }

    // Queued calls posted so far and records placed (for tests and benchmarks).
    quint64 HandOverCalls() const { return m_calls; }
    quint64 PlacedRecords() const { return m_placed; }
    quint64 CollectedRecords() const { return m_queue.appended(); }

signals:
    // GUI thread, one per placed record, in the order found.
    void RefreshTree(QString strType);
    void RefreshTreeNtfs(NTFS_DEL_FILEINFO* info);
    void RefreshTreeFat(stFatInFo* info);

public slots:
    // Hand one placed record to the window (nothing when it has gone).
    void OnRefreshTree(QString type);
    void OnRefreshTreeNtfs(NTFS_DEL_FILEINFO* info);
    void OnRefreshTreeFat(stFatInFo* info);

private slots:
    void OnHandOver();
    void OnTick();

private:
    struct Found {
        int kind;
        void* record;
        QString type;
    };
    void append(Found found);
    void place(size_t limit, bool evenHeld);

    IScanCallBack* m_callback;
    BatchHandOver<Found> m_queue;
    QTimer* m_tick = nullptr;
    std::atomic<quint64> m_calls{0};
    quint64 m_placed = 0;
    bool m_placing = false;
    bool m_scanHeld = false;
};
