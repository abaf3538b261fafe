// Implementation notes: how a tick set in one place (tree, table, select-all
// box, thumbnails) is carried to the others. Only the states 0 and 2 are ever
// set. Most rules wait for the finished state: ticks set during the scan are
// not carried over.
#include <QCheckBox>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "preview_widgets.h"
#include "progress_dialog.h"
#include "thumb_viewer.h"
#include "scaning_dlg.h"

namespace {

// An item with no children counts as ticked, since nothing speaks against it.
// OnItemClickTree_CheckState therefore tests childCount() before it asks about the root.
bool allChildrenTicked(QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->checkState(0) != Qt::Checked)
            return false;
    return true;
}

}  // namespace

// Rule A (clearWhenPartial): each ancestor becomes 2 when all its children are
// 2, else 0. Rule B: the same, but an ancestor with an unticked child keeps its state.
void QScaningDlg::applyAncestorRule(QTreeWidgetItem* item, bool clearWhenPartial)
{
    // The walk has to go upwards: each level is judged by children that this same pass has already
    // settled. If jpg was the last unticked type of its class, the class becomes 2 first and the
    // root then counts it as ticked. A null item or a top node changes nothing.
    for (QTreeWidgetItem* a = item ? item->parent() : nullptr; a; a = a->parent()) {
        if (allChildrenTicked(a))
            a->setCheckState(0, Qt::Checked);
        else if (clearWhenPartial)
            a->setCheckState(0, Qt::Unchecked);
    }
}

// No child test is needed: the callers have just unticked the item itself, so no ancestor can
// still have all its children ticked.
void QScaningDlg::untickAncestors(QTreeWidgetItem* item)
{
    for (QTreeWidgetItem* a = item ? item->parent() : nullptr; a; a = a->parent())
        a->setCheckState(0, Qt::Unchecked);
}

void QScaningDlg::setAllRows(Qt::CheckState state)
{
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (QTableWidgetItem* cell = m_table->item(r, 0))
            cell->setCheckState(state);
}

void QScaningDlg::OnItemClicked(QTreeWidgetItem* item)
{
    if (!item || !m_scanFinished)
        return;
    // The box is set first because selectALL reads the new state from it, not from the item. The
    // rows belong to the current node, so a click on another node leaves them alone.
    m_selectAll->setChecked(item->checkState(0) == Qt::Checked);
    if (item == m_tree->currentItem())
        selectALL();
    // Needed beside selectALL, which returns early on an empty table and is not called for a node
    // other than the current one.
    applyAncestorRule(item, true);
}

void QScaningDlg::OnItemClickTree_CheckState(QTreeWidgetItem* item, int)
{
    if (!m_scanFinished || !item)
        return;
    QTreeWidgetItem* root = rootNode();
    QTreeWidgetItem* current = m_tree->currentItem();
    if (item == root) {
        // Any state but 0 counts as ticked, so the nodes are given only 0 or 2. The iterator
        // visits the root as well; the rows are touched only when it reaches the current node,
        // whose finds they are.
        const Qt::CheckState state = root->checkState(0) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
        for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
            (*it)->setCheckState(0, state);
            if (*it == current) {
                m_selectAll->setChecked(state == Qt::Checked);
                setAllRows(state);
            }
        }
    } else if (item->parent() && item->childCount() > 0) {
        const Qt::CheckState state = item->checkState(0) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* typeNode = item->child(i);
            typeNode->setCheckState(0, state);
            if (typeNode == current) {
                m_selectAll->setChecked(state == Qt::Checked);
                setAllRows(state);
            }
        }
    }
    // This step can tick the root but not clear it: with 4 classes, ticking the last open one
    // makes the root 2, while 3 of 4 leaves it as it was.
    if (root && root->childCount() > 0 && allChildrenTicked(root))
        root->setCheckState(0, Qt::Checked);
}

void QScaningDlg::selectALL()
{
    QTreeWidgetItem* current = m_tree->currentItem();
    if (!m_scanFinished || !current || m_table->rowCount() < 1)
        return;
    const bool ticked = m_selectAll->isChecked();
    current->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    m_thumbs->SetCheckAll(ticked ? Qt::Checked : Qt::Unchecked);
    if (ticked)
        applyAncestorRule(current, true);
    else
        untickAncestors(current);
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QTableWidgetItem* cell = m_table->item(r, 0);
        if (!cell)
            continue;
        cell->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
        m_thumbs->SetItemCheck(r, ticked);
    }
}

void QScaningDlg::OnCellClicked()
{
    QTreeWidgetItem* current = m_tree->currentItem();
    if (!m_scanFinished || !current)
        return;
    int ticked = 0;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QTableWidgetItem* cell = m_table->item(r, 0);
        if (cell && cell->checkState() == Qt::Checked)
            ++ticked;
    }
    // A missing cell is not counted, so it keeps the node from being ticked. With 3 rows and 2
    // ticks, 2 != 3 clears the box, the node and its ancestors.
    if (ticked == m_table->rowCount()) {
        m_selectAll->setChecked(true);
        current->setCheckState(0, Qt::Checked);
        applyAncestorRule(current, true);
    } else {
        m_selectAll->setChecked(false);
        current->setCheckState(0, Qt::Unchecked);
        untickAncestors(current);
    }
}

void QScaningDlg::OnCellChanged(int row, int)
{
    // OnExecute scans while m_recoveryMark is 0 and copies finds out otherwise; the thumbnails
    // follow a changed cell here only at 1.
    if (!m_scanFinished || !m_table || !m_thumbs || m_recoveryMark != 1)
        return;
    m_thumbs->SetItemCheck(row, false);
    m_thumbs->SetCheckAll(Qt::Unchecked);
}

void QScaningDlg::onItemchanged(int index, bool state)
{
    QTreeWidgetItem* current = m_tree->currentItem();
    QTableWidgetItem* cell = m_table->item(index, 0);
    if (state) {
        if (cell)
            cell->setCheckState(Qt::Checked);
        // One unticked row ends the call here: the box, the node and its ancestors change only
        // with the tick that completes the list.
        for (int r = 0; r < m_table->rowCount(); ++r) {
            QTableWidgetItem* c = m_table->item(r, 0);
            if (!c || c->checkState() != Qt::Checked)
                return;
        }
        m_selectAll->setChecked(true);
        m_thumbs->SetCheckAll(Qt::Checked);
        if (current) {
            current->setCheckState(0, Qt::Checked);
            applyAncestorRule(current, false);
        }
    } else {
        if (cell)
            cell->setCheckState(Qt::Unchecked);
        m_selectAll->setChecked(false);
        if (current) {
            current->setCheckState(0, Qt::Unchecked);
            untickAncestors(current);
        }
    }
}

void QScaningDlg::On_Select_Table_Item_All(bool state)
{
    QTreeWidgetItem* current = m_tree->currentItem();
    setAllRows(state ? Qt::Checked : Qt::Unchecked);
    m_selectAll->setChecked(state);
    if (!current)
        return;
    if (state) {
        current->setCheckState(0, Qt::Checked);
        applyAncestorRule(current, false);
    } else {
        current->setCheckState(0, Qt::Unchecked);
        untickAncestors(current);
    }
}

void QScaningDlg::OnTreeItemClickCheckBox()
{
    if (m_viewMode == 1)
        m_thumbs->SetCheckAll(Qt::Checked);
}

bool QScaningDlg::anythingTicked() const
{
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked)
            return true;
    // A partly ticked list leaves its type node at 0, so 2 ticked rows out of 5 are noticed only
    // by this count.
    return GetFileCount() > 0;
}

// Counts the ticked rows, not the listed ones, and only for the listing now in the table.
unsigned QScaningDlg::GetFileCount() const
{
    if (!m_table)
        return 0;
    unsigned n = 0;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QTableWidgetItem* cell = m_table->item(r, 0);
        if (cell && cell->checkState() == Qt::Checked)
            ++n;
    }
    return n;
}
