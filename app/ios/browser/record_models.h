#pragma once
// Table models of the list views: pointers to an engine's records (all, or
// the deleted ones), the tick column that writes IDataChunk::checked, and per
// category the columns, their headers and cell texts.
#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "recover_base.h"

class QBaseRecoverModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit QBaseRecoverModel(QObject* parent = nullptr);
    ~QBaseRecoverModel() override;

    void setRecovery(IRecoverBase* recovery);
    // Rebuilds both lists from the engine; must not run while a run appends.
    void refresh();
    // Forgets every record pointer (the engine is about to free them).
    void clear();
    // Adds one record handed over by a running engine at the end: a list that
    // fills while its engine runs must not read the engine's list.
    void appendRecord(IDataChunk* record);
    void setShowOnlyDeleted(bool only);
    bool showOnlyDeleted() const { return m_showOnlyDeleted; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    IDataChunk* record(int row) const;

signals:
    void itemCehckChange(bool checked);

protected:
    // The text of one cell; `column` is below columnCount.
    virtual QString cellText(const IDataChunk* record, int column) const = 0;
    virtual QString headerText(int section) const = 0;
    // Tooltip of every cell of a row; empty for none.
    virtual QString toolTip(const IDataChunk*) const { return QString(); }

    IRecoverBase* m_recovery = nullptr;
    const std::vector<IDataChunk*>* m_current = nullptr;
    std::vector<IDataChunk*> m_allItems;
    std::vector<IDataChunk*> m_deletedItems;
    bool m_showOnlyDeleted = false;
};

#define KX_DECLARE_RECORD_MODEL(Name)                                                         \
    class Name : public QBaseRecoverModel {                                                   \
    public:                                                                                   \
        explicit Name(QObject* parent = nullptr) : QBaseRecoverModel(parent) {}               \
        int columnCount(const QModelIndex& parent = QModelIndex()) const override;            \
                                                                                              \
    protected:                                                                                \
        QString cellText(const IDataChunk* record, int column) const override;                \
        QString headerText(int section) const override;                                       \
        QString toolTip(const IDataChunk* record) const override;                             \
    }

KX_DECLARE_RECORD_MODEL(QCallModel);
KX_DECLARE_RECORD_MODEL(QContactModel);
KX_DECLARE_RECORD_MODEL(QMessageModel);
KX_DECLARE_RECORD_MODEL(QNoteModel);
KX_DECLARE_RECORD_MODEL(QSafariModel);
KX_DECLARE_RECORD_MODEL(QCalendarModel);

#undef KX_DECLARE_RECORD_MODEL
