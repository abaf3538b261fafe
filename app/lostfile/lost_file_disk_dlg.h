#pragma once
// Page 6: the disks and their partitions, the chosen partition's facts, the
// file class, and Scan, which hands both to the main window and asks for page 7.
#include <QMetaType>

#include <Dunmarrow/Dunmarrow.h>

#include "image_widgets.h"

class QComboBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

// Declared once for both partition choice pages.
#ifndef KX_PARTITION_METATYPE_DECLARED
#define KX_PARTITION_METATYPE_DECLARED
Q_DECLARE_METATYPE(Partiton_Struct*)
#endif

class LostFileDiskDlg : public QImageDialog {
    Q_OBJECT
public:
    explicit LostFileDiskDlg(QWidget* parent = nullptr);
    ~LostFileDiskDlg() override;

public slots:
    void OnBtnHome();
    void OnBtnScan();
    void OnitemClicked(QTreeWidgetItem* item, int column);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fillTree();
    void showNotice();

    QLabel* m_volumeName = nullptr;
    QLabel* m_mountPoint = nullptr;
    QLabel* m_partitionType = nullptr;
    QImageButton* m_btnHome = nullptr;
    QImageButton* m_btnScan = nullptr;
    QComboBox* m_fileClass = nullptr;
    QTreeWidget* m_tree = nullptr;
    _Device_List* m_devices = nullptr;
    _Device_List* m_partitions = nullptr;
};
