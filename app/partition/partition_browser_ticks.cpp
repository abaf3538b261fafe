// Implementation notes: ticks live on the tree items and on the rows'
// column-0 items. A clicked folder carries its tick down to the sub-folders
// already listed and sets each ancestor from its children both ways; a full
// set of ticked rows or a ticked select-all box only adds ticks upwards; an
// incomplete set or an unticked box removes every tick upwards.
#include <QCheckBox>
#include <QQueue>
#include <QTableWidget>
#include <QTreeWidget>

#include "partition_browser.h"

namespace {

bool allChildrenTicked(const QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->checkState(0) != Qt::Checked)
            return false;
    return true;
}

}  // namespace

void PartitionRecoveryPage::setTick(QTreeWidgetItem* item, bool ticked)
{
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
}

void PartitionRecoveryPage::untickAncestors(QTreeWidgetItem* item)
{
    for (QTreeWidgetItem* a = item->parent(); a; a = a->parent())
        setTick(a, false);
}

// bothWays: an ancestor with an unticked child is unticked; otherwise it
// keeps its state.
void PartitionRecoveryPage::tickAncestorsFromChildren(QTreeWidgetItem* item, bool bothWays)
{
    for (QTreeWidgetItem* a = item->parent(); a; a = a->parent()) {
        if (allChildrenTicked(a))
            setTick(a, true);
        else if (bothWays)
            setTick(a, false);
    }
}

void PartitionRecoveryPage::setAllRows(bool ticked)
{
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (QTableWidgetItem* cell = m_table->item(r, 0))
            cell->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void PartitionRecoveryPage::OnItemClickedPath(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    const bool ticked = item->checkState(0) != Qt::Unchecked;
    QTreeWidgetItem* current = m_tree->currentItem();
    if (item->childCount() == 0) {
        if (!ticked)
            untickAncestors(item);
        else
            tickAncestorsFromChildren(item, true);
        if (current && current == item) {
            m_selectAll->setChecked(ticked);
            OnSelectAllTableItem();
        }
        return;
    }
    QQueue<QTreeWidgetItem*> queue;
    queue.enqueue(item);
    while (!queue.isEmpty()) {
        QTreeWidgetItem* walked = queue.dequeue();
        for (int i = 0; i < walked->childCount(); ++i)
            queue.enqueue(walked->child(i));
        setTick(walked, ticked);
        if (walked == current) {
            m_selectAll->setChecked(ticked);
            setAllRows(ticked);
        }
    }
    if (item->parent() && !ticked)
        untickAncestors(item);
    tickAncestorsFromChildren(item, true);
}

void PartitionRecoveryPage::OnItemClickedTable()
{
    QTreeWidgetItem* current = m_tree->currentItem();
    if (!current)
        return;
    const int ticked = GetTableWidgetItemFileCount();
    if (ticked == m_table->rowCount()) {
        m_selectAll->setChecked(true);
        setTick(current, true);
        tickAncestorsFromChildren(current, false);
    } else {
        m_selectAll->setChecked(false);
        setTick(current, false);
        untickAncestors(current);
    }
}

void PartitionRecoveryPage::OnSelectAllTableItem()
{
    QTreeWidgetItem* current = m_tree ? m_tree->currentItem() : nullptr;
    if (!current || !m_table)
        return;
    if (m_selectAll->isChecked()) {
        setTick(current, true);
        tickAncestorsFromChildren(current, false);
        setAllRows(true);
    } else {
        setTick(current, false);
        untickAncestors(current);
        setAllRows(false);
    }
}

int PartitionRecoveryPage::GetTableWidgetItemFileCount()
{
    if (!m_table)
        return 0;
    int n = 0;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        const QTableWidgetItem* cell = m_table->item(r, 0);
        if (cell && cell->checkState() == Qt::Checked)
            ++n;
    }
    return n;
}
