#pragma once
// The seven list category views: a table of the category's records with a
// tick column, a check-all box in the header and the deleted-only filter.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QTableView>

#include <initializer_list>
#include <vector>

#include "calendar_recover.h"
#include "call_recover.h"
#include "contact_recover.h"
#include "message_recover.h"
#include "paged_view.h"
#include "record_models.h"
#include "safari_recover.h"

class QCheckHeaderView;

namespace Ui {
// The list form: the table above the deleted-only box.
class pagedList {
public:
    QGridLayout* gridLayout = nullptr;
    QTableView* m_table = nullptr;
    QHBoxLayout* m_horizontalLayout = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QCheckBox* m_checkShowOnlyDelete = nullptr;
    void setupUi(QWidget* form);
};
}  // namespace Ui

class QListPagedView : public QBasePagedView {
    Q_OBJECT
public:
    explicit QListPagedView(QWidget* parent = nullptr);
    ~QListPagedView() override;

    void Reset(const char* path) override;
    void SetHasDeletedItems(bool has) override;
    void OnBegin() override;
    void OnEnd() override;

    QTableView* table() const { return m_ui.m_table; }
    QCheckBox* deletedOnlyBox() const { return m_ui.m_checkShowOnlyDelete; }
    QCheckHeaderView* header() const { return m_header; }
    QBaseRecoverModel* model() const { return m_model; }

public slots:
    virtual void OnCheckAllChange(bool checkAll);
    virtual void OnItemCheckChange(bool check);
    void OnCheckShowOnlyDeleted();

    // Column widths: a positive one is kept (dates, types, durations), a
    // negative one is a share of the room the kept ones leave. The columns
    // always fill the pane: there is no sideways scrolling.
    void SetColumnWidths(std::initializer_list<int> widths);
    void FitColumns();

protected:
    // Called by each category's constructor with its engine and model.
    void Bind(IRecoverBase* engine, QBaseRecoverModel* model);
    // The table's own resizes refit its columns.
    bool eventFilter(QObject* watched, QEvent* event) override;

    Ui::pagedList m_ui;
    QCheckHeaderView* m_header = nullptr;
    QBaseRecoverModel* m_model = nullptr;
    std::vector<int> m_widths;
};

// One category: its engine and model held by value.
template <class Engine, class Model>
class TListPagedView : public QListPagedView {
public:
    explicit TListPagedView(QWidget* parent = nullptr) : QListPagedView(parent) { Bind(&m_recover, &m_model); }
    ~TListPagedView() override
    {
        // Reports still delivered while the worker ends change nothing.
        m_active = false;
        m_recover.Stop();
    }
    Engine& recover() { return m_recover; }

protected:
    Engine m_recover;
    Model m_model;
};

class QCallPagedView : public TListPagedView<CCallRecover, QCallModel> {
public:
    explicit QCallPagedView(QWidget* parent = nullptr);
};

class QContactPagedView : public TListPagedView<CContactRecover, QContactModel> {
public:
    explicit QContactPagedView(QWidget* parent = nullptr);
};

class QMessagePagedView : public TListPagedView<CMessageRecover, QMessageModel> {
public:
    explicit QMessagePagedView(QWidget* parent = nullptr);
};

class QNotePagedView : public TListPagedView<CNoteRecover, QNoteModel> {
public:
    explicit QNotePagedView(QWidget* parent = nullptr);
};

class QSafariPagedView : public TListPagedView<CSafariRecover, QSafariModel> {
public:
    explicit QSafariPagedView(QWidget* parent = nullptr);
};

class QCalendarPagedView : public TListPagedView<CCalendarRecover, QCalendarModel> {
public:
    explicit QCalendarPagedView(QWidget* parent = nullptr);
};

// The reminders table grows with every record of its run.
class QReminderPagedView : public TListPagedView<CReminderRecover, QCalendarModel> {
public:
    explicit QReminderPagedView(QWidget* parent = nullptr);
    void OnReceive(RecoverType type, IDataChunk* data, quint64 process, quint64 total) override;
};
