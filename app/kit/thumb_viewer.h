#pragma once
// Paged thumbnail viewer: every item is a plain record; only the current page
// of at most 100 items exists as cells (a picture above a check box).
#include <QWidget>

#include <list>
#include <string>
#include <vector>

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;
class QPreviewImageCtrl;

// One item of a QPagedThumbViewer. Its address is what the cells carry and what
// checkChanged(void*) hands out; it stays valid until the item is removed or
// the viewer is cleared.
struct ThumbItemRecord {
    std::string imagePath;  // UTF-8
    std::string caption;    // UTF-8
    bool checked = false;
    void* data = nullptr;   // the caller's own; never dereferenced here
};

class Ui_picutureNode {
public:
    QGridLayout* gridLayout = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QPreviewImageCtrl* previewCtrl = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QCheckBox* checkBox = nullptr;

    void setupUi(QWidget* picutureNode);
};

class QPictureNode : public QWidget {
    Q_OBJECT
public:
    enum { StyleShowCheck = 0x1, StyleFrame = 0x2 };

    explicit QPictureNode(QWidget* parent = nullptr);
    ~QPictureNode() override;

    void SetImage(const char* path);
    void SetText(const char* text);
    void SetCheck(bool checked);
    bool GetCheck() const;
    void SetData(void* data) { m_data = data; }
    void* GetData() const { return m_data; }
    void SetPreviewStyle(unsigned style);

    const std::string& imagePath() const { return m_imagePath; }
    QString text() const;
    QCheckBox* checkBox() const { return ui->checkBox; }
    QPreviewImageCtrl* preview() const { return ui->previewCtrl; }

signals:
    void checkChanged(void* object, bool state);

public slots:
    void OnBtnCheck();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showCaption();

    Ui_picutureNode* ui;
    QString m_caption;  // whole; the box shows it shortened to its width
    std::string m_imagePath;
    void* m_data = nullptr;
    unsigned m_previewStyle = 0;
};

class QThumbViewerWidget : public QWidget {
    Q_OBJECT
public:
    // Cell geometry of the grid: rows of five.
    enum { Columns = 5, CellX0 = 9, CellY0 = 9, CellStepX = 114, CellStepY = 127, CellW = 105, CellH = 118,
           RowWidth = 570 };

    explicit QThumbViewerWidget(QWidget* parent = nullptr);
    ~QThumbViewerWidget() override;

    int AddItem(const char* imagePath, const char* caption, bool checked, void* data, int position);
    void DeleteItem(int index);
    void ClearItems();
    int GetItemCount() const { return int(m_items.size()); }
    void* GetItemData(int index) const;
    void SetItemCheck(int index, bool checked);
    QPictureNode* GetItem(int index) const;

    QRect CellRect(int index) const;
    // Spreads the five columns over the given width (at least the cells
    // themselves), so the grid never needs a horizontal scroll bar.
    void FitWidth(int width);

signals:
    void itemCheckChanged(int index, bool state);

public slots:
    void OnItemCheckChanged(void* object, bool state);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void placeFrom(int index);

    std::vector<QPictureNode*> m_items;
    int m_stepX = CellStepX;
    int m_rowWidth = RowWidth;
    bool m_relayoutPending = false;
    int m_relayoutTimer = 0;
};

class Ui_QPagedThumbViewer {
public:
    QGridLayout* gridLayout = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QCheckBox* m_checkAll = nullptr;
    QPushButton* m_btnPrevious = nullptr;
    QLabel* label = nullptr;
    QPushButton* m_btnNext = nullptr;
    QLineEdit* m_edtPage = nullptr;
    QPushButton* m_btnGo = nullptr;

    void setupUi(QWidget* QPagedThumbViewer);
};

class QPagedThumbViewer : public QWidget {
    Q_OBJECT
public:
    enum { PageSize = 100 };

    explicit QPagedThumbViewer(QWidget* parent = nullptr);
    ~QPagedThumbViewer() override;

    int AddItem(const char* imagePath, const char* caption, bool checked, void* data, int position);
    void ClearItems();
    void Reset();
    void SetItemCheck(int index, bool checked);
    void SetCheckAll(Qt::CheckState state);
    void DeleteItem(int index);

    // Read-only views for owners and tests.
    int GetItemCount() const { return int(m_items.size()); }
    ThumbItemRecord* GetItem(int index);
    int currentPage() const { return m_page; }
    int pageCount() const;
    quint64 checkedCount() const { return m_checkedCount; }
    quint64 uncheckedCount() const { return m_uncheckedCount; }
    QThumbViewerWidget* grid() const { return m_grid; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QCheckBox* checkAllBox() const { return ui->m_checkAll; }
    QPushButton* previousButton() const { return ui->m_btnPrevious; }
    QPushButton* nextButton() const { return ui->m_btnNext; }
    QPushButton* goButton() const { return ui->m_btnGo; }
    QLineEdit* pageEdit() const { return ui->m_edtPage; }
    QLabel* pageLabel() const { return ui->label; }

    virtual void ResetRef();
    virtual void InitRef(bool& checked);
    virtual void DelRef(bool& checked);
    virtual void MoveRef(bool& checked);
    virtual Qt::CheckState GetRef();

signals:
    void checkChanged(void* item);
    void checkAllChanged(bool state);
    void onItemcheckchanged(int index, bool state);
    void Select_Table_Item_All(bool state);

public slots:
    void OnCheckChange(int index, bool check);
    void OnCheckAllChange();
    void OnBtnPrevious();
    void OnBtnNext();
    void OnBtnGo();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using ItemList = std::list<ThumbItemRecord>;

    ItemList::iterator iteratorAt(int index);
    int lastPage() const;
    bool onCurrentPage(int index) const;
    void redrawPageLine();
    void fillPage();

    Ui_QPagedThumbViewer* ui;
    QScrollArea* m_scroll = nullptr;
    QThumbViewerWidget* m_grid = nullptr;
    int m_page = 0;
    ItemList m_items;
    quint64 m_checkedCount = 0;
    quint64 m_uncheckedCount = 0;
    // Walks of the list start from the last position reached, so a run of
    // calls over neighbouring indices costs a step each, not a walk each.
    int m_cursorIndex = -1;
    ItemList::iterator m_cursor;
    // Changes with every insertion or removal: a page fill that lets events
    // run between cells gives up when the list changed under it.
    quint64 m_generation = 0;
};
