#pragma once
// Page 5: the lost-partition search. Runs one search of a whole disk on its
// worker, shows the progress with Pause, Continue and Stop, lists what was
// found, and opens the found-partition browser over itself for a chosen row.
#include <atomic>

#include "image_widgets.h"
#include "util_thread.h"

class QLabel;
class QProgressBar;
class QTableWidget;
class QTimer;
class PartitionRecoveryPage;
struct Physics_Device_Struct;
struct _Partition_Info;

class PartitionInfoDlg : public QImageWidget, public QUtilThread {
    Q_OBJECT
public:
    explicit PartitionInfoDlg(QWidget* parent = nullptr);
    ~PartitionInfoDlg() override;

    void setPartitonstruct(Physics_Device_Struct* device);
    void setPartitionstructMode(int mode);
    void start();
    void OnAfterScan();
    void DeleteTableWidgetItemNode();

    QTableWidget* table() const { return m_table; }
    PartitionRecoveryPage* browser() const { return m_browser; }

signals:
    void TobuildTableInfo(_Partition_Info* info);

public slots:
    void OnTobuildTableInfo(_Partition_Info* info);
    void OnBtnNext();
    void OnBtnBack();
    void OnPause();
    void OnContinue();
    void OnBtnStop();
    void Ontimer();

protected:
    void OnExecute() override;

private:
    void initButton();
    void initTable();

    bool m_paused = false;
    PartitionRecoveryPage* m_browser = nullptr;
    QImageButton* m_btnBack = nullptr;
    QImageButton* m_btnNext = nullptr;
    QLabel* m_percent = nullptr;
    QLabel* m_hint = nullptr;
    QImageButton* m_btnPause = nullptr;
    QImageButton* m_btnContinue = nullptr;
    QImageButton* m_btnStop = nullptr;
    QProgressBar* m_progress = nullptr;
    QTableWidget* m_table = nullptr;
    Physics_Device_Struct* m_device = nullptr;
    _Partition_Info* m_found = nullptr;
    QTimer* m_timer = nullptr;
    int m_mode = 0;
    std::atomic<bool> m_closing{false};    // the destructor runs: a late hand-off builds nothing
    std::atomic<bool> m_searching{false};  // the worker is inside the search
};
