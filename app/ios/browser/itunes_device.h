#pragma once
// Page 9: the list of the user's iTunes backups and the way into one of them.
#include <QAbstractTableModel>
#include <QItemDelegate>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "device_mgr.h"
#include "image_widgets.h"

class QDeviceModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit QDeviceModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void SearchDevice(const char* root);
    QDeviceInfo* GetItemData(int row);

private:
    mutable QDeviceMgr m_mgr;
};

class QDeviceItemDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit QDeviceItemDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

namespace Ui {
class deviceWidget {
public:
    QTableView* deviceView = nullptr;
    QImageButton* resetRecoveryMode = nullptr;
    QImageButton* startScan = nullptr;
    void setupUi(QWidget* form);
};
}  // namespace Ui

class QiTunesDevice : public QImageWidget, public Ui::deviceWidget {
    Q_OBJECT
public:
    explicit QiTunesDevice(QWidget* parent = nullptr);
    ~QiTunesDevice() override;

    QDeviceModel* model() { return &m_model; }

    // What a backup that cannot be opened shows: its message ("%1" the
    // reason) and the text of its date column.
    static const char* const kRefused;
    static const char* const kRefusedDate;

public slots:
    void OnBack();
    void OnNext();

private:
    QDeviceModel m_model;
    QDeviceItemDelegate* m_delegate = nullptr;
};

class Ui_QLockedDlg {
public:
    QLabel* label = nullptr;
    QPushButton* m_btnOk = nullptr;
    void setupUi(QDialog* dialog);
};

// The notice shown for an encrypted backup.
class QLockedDlg : public QImageDialog {
    Q_OBJECT
public:
    explicit QLockedDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~QLockedDlg() override;

    static const char* const kNotice;

private:
    Ui_QLockedDlg m_ui;
};
