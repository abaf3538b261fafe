#pragma once
// First step of raw recovery: the disks with their partitions and a file
// class; Scan parks both in the main window and asks for the raw-scan window.
#include <QString>

#include "image_widgets.h"
#include "scan_types.h"

class QComboBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

class QDiskTreeDlg : public QImageDialog {
    Q_OBJECT
public:
    explicit QDiskTreeDlg(QWidget* parent = nullptr);
    ~QDiskTreeDlg() override;

    Partiton_Struct* getPartition();
    tagScanFileType GetScanType() const;
    void SetString(QString text);
    QString GetString() const;

public slots:
    void OnBtnHome();
    void OnBtnScan();
    void OnitemClicked(QTreeWidgetItem* item, int column);

private:
    void InitControls();
    void InitConnects();
    void fillTree();

    QLabel* m_volumeName = nullptr;
    QLabel* m_mountPoint = nullptr;
    QLabel* m_partitionType = nullptr;
    QImageButton* m_btnHome = nullptr;
    QImageButton* m_btnScan = nullptr;
    QComboBox* m_fileClass = nullptr;
    QTreeWidget* m_tree = nullptr;
    QString m_text;
    _Device_List* m_devices = nullptr;
    _Device_List* m_partitions = nullptr;
};

// Declared once for both partition choice pages.
#ifndef KX_PARTITION_METATYPE_DECLARED
#define KX_PARTITION_METATYPE_DECLARED
Q_DECLARE_METATYPE(Partiton_Struct*)
#endif
