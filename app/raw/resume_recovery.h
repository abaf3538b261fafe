#pragma once
// The saved-scan list: every saved scan the index names, its size, its save
// date on a click, and Scan to reopen it against the partition it came from.
#include <QString>
#include <QStringList>

#include "image_widgets.h"
#include "scan_types.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
struct save_info;

class ResumeRecovery : public QImageWidget {
    Q_OBJECT
public:
    explicit ResumeRecovery(QWidget* parent = nullptr);
    ~ResumeRecovery() override;

    // The first listed partition the saved scan was taken from: same disk and
    // volume identity, start, size and file-system type; null when none is attached.
    Partiton_Struct* ScanInfoCompare(save_info* info);

    // "%1MB", "%1K" or "%1Byte" of a byte count.
    static QString sizeText(qint64 size);

    // Read by tests.
    QTreeWidget* listView() const { return m_list; }
    QTreeWidgetItem* headingRow() const { return m_heading; }
    QLabel* dateLabel() const { return m_saveDate; }
    QLabel* nameLabel() const { return m_fileName; }
    QStringList entries() const { return m_paths; }

public slots:
    void OnBtnHome();
    void OnBtnRecovery();
    void OnitemClicked(QTreeWidgetItem* item, int column);

private:
    void InitButton();
    void InitTable();
    void InitConnect();
    // Drops the first entry equal to path and rewrites the index from the rest.
    void prune(const QString& path);
    void tell(const QString& text);
    // The saved-scan entry a row stands for (itself or its detail line); null for the heading.
    QTreeWidgetItem* entryOf(QTreeWidgetItem* item) const;

    QImageButton* m_btnHome = nullptr;
    QImageButton* m_btnScan = nullptr;
    QTreeWidget* m_list = nullptr;
    QTreeWidgetItem* m_heading = nullptr;
    QStringList m_paths;
    QLabel* m_saveDate = nullptr;
    QLabel* m_fileName = nullptr;
    _Device_List* m_partitions = nullptr;
};
