#pragma once
// Page 3: the first step of partition recovery. Lists the machine's disks,
// lets the user choose one and a search mode, and hands both to the main
// window, which opens the lost-partition search page.
#include "image_widgets.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
struct _Device_List;

class PartitionRecoveyDisk : public QImageWidget {
    Q_OBJECT
public:
    explicit PartitionRecoveyDisk(QWidget* parent = nullptr);
    ~PartitionRecoveyDisk() override;

    void InitButton();
    void InitTable();
    void InitConnect();

public slots:
    void OnitemClicked(QTreeWidgetItem* item, int column);
    void OnitemDoubleClicked(QTreeWidgetItem* item, int column);
    void OnBtnScan();
    void OnBtnHome();
    void OnBtnBackup();
    void OnBtnRestore();

private:
    QImageButton* m_btnHome = nullptr;
    QImageButton* m_btnScan = nullptr;
    QTreeWidget* m_driveTree = nullptr;
    QImageButton* m_btnBackup = nullptr;
    QImageButton* m_btnRestore = nullptr;
    QCheckBox* m_completeBox = nullptr;
    QCheckBox* m_quickBox = nullptr;
    QButtonGroup* m_modeGroup = nullptr;
    QLabel* m_partitionNameLabel = nullptr;
    QLabel* m_mountPointLabel = nullptr;
    QLabel* m_deviceIdLabel = nullptr;
    _Device_List* m_deviceList = nullptr;
};
