// Implementation notes: the file table lists the records of the selected
// node; each row's name cell carries the record pointer. Icons come from the
// file name's type (looked up by suffix, cached per suffix), so nothing is
// written anywhere to find an icon. Ticks move between nodes, rows, the
// select-all box and the thumbnails by the parent rule: a parent is ticked
// exactly when all its children are.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QHash>
#include <QMimeDatabase>
#include <QPixmap>
#include <QTableWidget>
#include <QTreeWidget>

#include "data_util.h"
#include "kx/text.h"
#include "lost_file_records.h"
#include "lost_file_scan_dlg.h"
#include "preview_widgets.h"
#include "thumb_viewer.h"

using lostfile::Fs;

namespace {

// The cache is keyed by suffix, so "a.jpg" and "b.jpg" share one entry and the mime lookup runs
// once for both. The cache is static and has no lock, so call this from the GUI thread.
QIcon iconForName(const QString& name)
{
    static QHash<QString, QIcon> cache;
    const QString ext = lostfile::extensionOf(name);
    auto it = cache.find(ext);
    if (it != cache.end())
        return *it;
    // MatchExtension decides from the name alone. The listed file does not exist on disk, so there
    // is no content to look at.
    static QMimeDatabase mimes;
    const QMimeType mime = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    static QFileIconProvider provider;
    // Tries the exact theme icon, then the generic one. A desktop without an icon theme yields a
    // null icon, hence the provider's plain file icon after it.
    QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    if (icon.isNull())
        icon = provider.icon(QFileIconProvider::File);
    // The fallback icon is stored as well, so a suffix without an icon of its own is not looked up
    // again.
    cache.insert(ext, icon);
    return icon;
}

void setCentred(QTableWidgetItem* item, bool centred)
{
    if (centred)
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
}

// Node texts look like "jpg(12)", which gives "jpg". The last parenthesis is the cut, so "a(b)(3)"
// gives "a(b)"; text without one comes back whole.
QString cutBeforeParen(const QString& text)
{
    const int paren = text.lastIndexOf(QLatin1Char('('));
    return paren < 0 ? text : text.left(paren);
}

// A partly ticked child counts as not ticked. An item without children gives true, so a caller
// that may hold a leaf has to test childCount() first.
bool allChildrenChecked(QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->checkState(0) != Qt::Checked)
            return false;
    return true;
}

}  // namespace

QTreeWidget* LostFileScanDlg::currentTree() const
{
    return m_folderView == 1 ? m_folderTree : m_classTree;
}

// Also forgets the previewed record: the next fill may list the same record again, and previewRow
// would otherwise skip it as already shown. The cells hold just pointers, so the records
// themselves stay.
void LostFileScanDlg::deleteTableWidgetItemNode()
{
    if (!m_table)
        return;
    m_previewedRecord = nullptr;
    m_table->setRowCount(0);
}

// Relies on m_typeName being current, because it decides how the raw record pointer is read. The
// size text has three forms: the exact count such as "2048.byte", binary units for FAT in the
// class view, and decimal units for the rest.
void LostFileScanDlg::appendRow(void* record, int row, bool byteSizes)
{
    const Fs fs = lostfile::fsOfTypeName(m_typeName);
    const bool folderView = m_folderView == 1;
    const bool fatClass = fs == Fs::Fat && !folderView;
    const bool centreSizeAndType = fs == Fs::Fat;
    m_table->insertRow(row);
    const QString name = lostfile::recordName(fs, record);
    auto* nameCell = new QTableWidgetItem(iconForName(name), name);
    // Stored as void*, and the preview and thumbnail code reads it back with value<void*>().
    // Storing a typed pointer here would make those reads return null.
    nameCell->setData(Qt::UserRole, QVariant::fromValue(record));
    nameCell->setCheckState(Qt::Unchecked);
    // The preview and the thumbnails take the output file name from this cell's text, so the user
    // must not be able to edit it.
    nameCell->setFlags(nameCell->flags() & ~Qt::ItemIsEditable);
    setCentred(nameCell, fs == Fs::Fat && folderView && !byteSizes);
    const quint64 size = lostfile::recordSize(fs, record);
    QString sizeText;
    if (byteSizes)
        sizeText = QStringLiteral("%1.byte").arg(size);
    else if (fatClass)
        sizeText = lostfile::binarySizeText(size);
    else
        sizeText = lostfile::decimalSizeText(size);
    auto* sizeCell = new QTableWidgetItem(sizeText);
    setCentred(sizeCell, centreSizeAndType);
    auto* typeCell = new QTableWidgetItem(lostfile::extensionOf(name));
    setCentred(typeCell, centreSizeAndType);
    auto* timeCell = new QTableWidgetItem(lostfile::recordTimeText(fs, record));
    // The table takes ownership of the cells here. The name must stay in column 0, where the tick
    // code looks for the check box and the preview for the record.
    m_table->setItem(row, 0, nameCell);
    m_table->setItem(row, 1, sizeCell);
    m_table->setItem(row, 2, typeCell);
    m_table->setItem(row, 3, timeCell);
}

// Rows for the records a node holds whose names contain `filter`; false when
// the node holds no record list of this scan's file system.
void LostFileScanDlg::fillTableFromItem(QTreeWidgetItem* item, const QString& filter, bool byteSizes)
{
    const QVariant data = item->data(0, Qt::UserRole);
    const Fs fs = lostfile::fsOfTypeName(m_typeName);
    // The four list types are flattened into untyped pointers, so one loop can filter and add
    // rows. The file system of m_typeName tells the record helpers what the pointers are.
    QList<void*> records;
    // Both tests have to agree: the scan's file system and the list type stored in the node. A
    // list left from another file system is then skipped rather than read with the wrong layout.
    if (fs == Fs::Fat && data.canConvert<FatRecordList*>()) {
        if (auto* list = data.value<FatRecordList*>())
            for (auto* r : *list)
                records.append(r);
    } else if (fs == Fs::Ntfs && data.canConvert<NtfsRecordList*>()) {
        if (auto* list = data.value<NtfsRecordList*>())
            for (auto* r : *list)
                records.append(r);
    } else if (fs == Fs::Hfs && data.canConvert<HfsRecordList*>()) {
        if (auto* list = data.value<HfsRecordList*>())
            for (auto* r : *list)
                records.append(r);
    } else if (fs == Fs::Ext2 && data.canConvert<Ext2RecordList*>()) {
        if (auto* list = data.value<Ext2RecordList*>())
            for (auto* r : *list)
                records.append(r);
    }
    // Painting is held back while rows are inserted, so a long list is drawn once and not row by
    // row.
    m_table->setUpdatesEnabled(false);
    int row = 0;
    for (void* r : records) {
        // The row number advances for shown records alone. If the second and fourth of five
        // records match, they become rows 0 and 1, so a row number is not an index into the record
        // list.
        if (!filter.isEmpty() && !lostfile::recordName(fs, r).contains(filter, Qt::CaseInsensitive))
            continue;
        appendRow(r, row++, byteSizes);
    }
    m_table->setUpdatesEnabled(true);
}

void LostFileScanDlg::OnItemSeleteChanged()
{
    if (m_closing)
        return;
    // The search text was meant for the node shown before; the new node is listed without a
    // filter.
    if (m_search && !m_search->text().isEmpty())
        m_search->clearLine();
    deleteTableWidgetItemNode();
    // Refreshed before any row is made, because fillTableFromItem and appendRow both derive the
    // file system from this name.
    if (m_partition)
        m_typeName = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
    QTreeWidget* tree = currentTree();
    if (!tree)
        return;
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* item = selected.first();
    if (lostfile::fsOfTypeName(m_typeName) != Fs::None) {
        // The root and the class nodes carry no record list. Selecting one leaves the table empty
        // and sends no signal.
        if (item->data(0, Qt::UserRole).isNull())
            return;
        fillTableFromItem(item, QString(), false);
    }
    emit TableWidgetItemChanged();
}

void LostFileScanDlg::AAAA(QString text)
{
    // Refills the table from the selected class node with the names that contain the text, with
    // sizes in bytes. An empty text brings back the full list.
    if (m_partition)
        m_typeName = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
    // The folder view has no thumbnails: the table stays as it is.
    if (m_folderView == 1 || !m_classTree)
        return;
    deleteTableWidgetItemNode();
    const QList<QTreeWidgetItem*> selected = m_classTree->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* item = selected.first();
    if (lostfile::fsOfTypeName(m_typeName) != Fs::None) {
        if (item->data(0, Qt::UserRole).isNull())
            return;
        fillTableFromItem(item, text, true);
    }
    // Thumbnails are matched to rows by index, so a filtered table needs them rebuilt. OnBtnLeft
    // does that as its last step.
    if (m_viewMode == 1)
        OnBtnLeft();
}

// ---- ticks ----

void LostFileScanDlg::setSubtreeCheck(QTreeWidgetItem* item, Qt::CheckState state)
{
    // An explicit stack replaces recursion, so a very deep folder tree cannot exhaust the call
    // stack.
    std::vector<QTreeWidgetItem*> pending{item};
    while (!pending.empty()) {
        QTreeWidgetItem* node = pending.back();
        pending.pop_back();
        node->setCheckState(0, state);
        // Does nothing unless this node is the current one of the visible tree, so at most one
        // node of the subtree rewrites the rows.
        syncTableWithItem(node);
        for (int i = 0; i < node->childCount(); ++i)
            pending.push_back(node->child(i));
    }
}

// The item must already have its new state. The walk goes bottom up because each level reads what
// the level below has just been given. With A holding two ticked children and a sibling B
// unticked, A becomes ticked and the root above them unticked.
void LostFileScanDlg::updateParentChecks(QTreeWidgetItem* item)
{
    for (QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent())
        p->setCheckState(0, allChildrenChecked(p) ? Qt::Checked : Qt::Unchecked);
}

// The rows follow a node that is the one the table lists.
void LostFileScanDlg::syncTableWithItem(QTreeWidgetItem* item)
{
    QTreeWidget* tree = item->treeWidget();
    // Leaves the select-all box alone too: it describes the listed node, not the one being changed
    // here.
    if (!tree || tree != currentTree() || tree->currentItem() != item)
        return;
    const bool checked = item->checkState(0) == Qt::Checked;
    m_selectAll->setChecked(checked);
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (QTableWidgetItem* cell = m_table->item(r, 0))
            cell->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Runs after Qt has toggled the box, so the state read here is the new one. The root passes its
// state down, a node with children passes it down and up, and a leaf passes it up and to the rows.
void LostFileScanDlg::OnItemClicked(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    const Qt::CheckState s = item->checkState(0);
    const QString text = item->text(0);
    const bool hasParen = text.contains(QLatin1Char('('));
    // The thumbnail button depends on the part before the count: "jpg(12)" is tested as "jpg". A
    // text without a parenthesis disables it.
    m_btnLeft->setEnabled(m_folderView == 0 && hasParen && QDataUtilXXXXX::IsPhoto(cutBeforeParen(text)));
    if (!item->parent()) {
        if (s != Qt::PartiallyChecked)
            setSubtreeCheck(item, s);
    } else if (item->childCount() > 0) {
        for (int i = 0; i < item->childCount(); ++i)
            setSubtreeCheck(item->child(i), s != Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
        // The class tree has three levels: root, class and extension. A node with both a parent
        // and children is a class, so its parent is the root and one step up is enough.
        if (s == Qt::Unchecked)
            item->parent()->setCheckState(0, Qt::Unchecked);
        else
            updateParentChecks(item->child(0));
    } else {
        if (s == Qt::Unchecked) {
            // One unticked child is enough to untick its ancestors, so the siblings need no scan.
            for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
                p->setCheckState(0, Qt::Unchecked);
        } else {
            updateParentChecks(item);
        }
        if (m_classTree->currentItem() == item) {
            // SelectAll reads the new state from this box, so the box has to be set before the
            // call.
            m_selectAll->setChecked(s != Qt::Unchecked);
            SelectAll();
        }
    }
    // Can tick the root but does not untick it; the branches above have done that. The child count
    // test keeps an empty root from passing as fully ticked.
    if (QTreeWidgetItem* root = m_classTree->topLevelItem(0))
        if (root->childCount() > 0 && allChildrenChecked(root))
            root->setCheckState(0, Qt::Checked);
}

// The folder tree counterpart of OnItemClicked. Folders nest to any depth here, so unticking walks
// up to the top instead of one level.
void LostFileScanDlg::OnItemClickedB(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    const Qt::CheckState s = item->checkState(0);
    if (item->childCount() == 0) {
        if (s == Qt::Unchecked) {
            for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
                p->setCheckState(0, Qt::Unchecked);
        } else {
            updateParentChecks(item);
        }
        if (m_folderTree->currentItem() == item) {
            m_selectAll->setChecked(s != Qt::Unchecked);
            SelectAll();
        }
        return;
    }
    // A folder can hold files of its own besides subfolders. If it is the current node, this call
    // also ticks its rows, so SelectAll is not needed on this path.
    setSubtreeCheck(item, s != Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
    if (s == Qt::Unchecked)
        for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
            p->setCheckState(0, Qt::Unchecked);
    updateParentChecks(item);
}

// Spreads the state of the select-all box to the current node, its ancestors, the rows and the
// thumbnails. With no current node or an empty table it changes nothing.
void LostFileScanDlg::SelectAll()
{
    QTreeWidget* tree = currentTree();
    QTreeWidgetItem* current = tree ? tree->currentItem() : nullptr;
    if (!current || m_table->rowCount() == 0)
        return;
    const bool checked = m_selectAll->isChecked();
    current->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    m_thumbs->SetCheckAll(checked ? Qt::Checked : Qt::Unchecked);
    if (checked)
        updateParentChecks(current);
    else
        for (QTreeWidgetItem* p = current->parent(); p; p = p->parent())
            p->setCheckState(0, Qt::Unchecked);
    for (int r = 0; r < m_table->rowCount(); ++r) {
        if (QTableWidgetItem* cell = m_table->item(r, 0)) {
            cell->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
            // The thumbnail view may hold fewer items than the table has rows, for instance before
            // it has been filled.
            if (r < m_thumbs->GetItemCount())
                m_thumbs->SetItemCheck(r, checked);
        }
        emit itemCheckChanged(r, checked);
    }
}

void LostFileScanDlg::OnCellClickedTable(int row, int)
{
    if (m_copyPending == 1) {
        if (row < m_thumbs->GetItemCount())
            m_thumbs->SetItemCheck(row, false);
        m_thumbs->SetCheckAll(Qt::Unchecked);
        return;
    }
    // Counts the ticked rows up to the first unticked one. With five rows and the third unticked
    // the result is 2, not 4, which is enough because it is compared just with the full row count.
    int ticked = 0;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QTableWidgetItem* cell = m_table->item(r, 0);
        if (!cell)
            continue;
        if (cell->checkState() != Qt::Checked)
            break;
        ++ticked;
    }
    const bool all = ticked == m_table->rowCount();
    QTreeWidgetItem* current = currentTree()->currentItem();
    if (!current)
        return;
    m_selectAll->setChecked(all);
    if (all) {
        current->setCheckState(0, Qt::Checked);
        // Goes upward and ticks an ancestor when its children are all ticked. The others keep
        // their state.
        for (QTreeWidgetItem* p = current->parent(); p; p = p->parent())
            if (allChildrenChecked(p))
                p->setCheckState(0, Qt::Checked);
    } else {
        for (QTreeWidgetItem* p = current; p; p = p->parent())
            p->setCheckState(0, Qt::Unchecked);
    }
}

// Takes the state from its argument, where SelectAll takes it from the box. It leaves the
// thumbnails alone, sends no itemCheckChanged, and sets the rows even when no node is current.
void LostFileScanDlg::On_Select_Table_Item_All(bool checked)
{
    QTreeWidgetItem* current = currentTree()->currentItem();
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (QTableWidgetItem* cell = m_table->item(r, 0))
            cell->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    m_selectAll->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    if (!current)
        return;
    if (checked) {
        current->setCheckState(0, Qt::Checked);
        for (QTreeWidgetItem* p = current->parent(); p; p = p->parent())
            if (allChildrenChecked(p))
                p->setCheckState(0, Qt::Checked);
    } else {
        for (QTreeWidgetItem* p = current; p; p = p->parent())
            p->setCheckState(0, Qt::Unchecked);
    }
}

void LostFileScanDlg::On_TreeItemClick_CheckBox()
{
    if (m_folderView == 0 && m_viewMode != 0 && m_thumbs)
        m_thumbs->SetCheckAll(Qt::Checked);
}

// Carries a tick from the thumbnail view to the table. The index serves as the row number because
// ON_TableWidgetItemChanged adds item r for row r, and the class tree is used because the folder
// view shows no thumbnails.
void LostFileScanDlg::OnTableChanged(int index, bool checked)
{
    QTableWidgetItem* cell = m_table->item(index, 0);
    if (cell)
        cell->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    QTreeWidgetItem* current = m_classTree->currentItem();
    if (checked) {
        int ticked = 0;
        for (int r = 0; r < m_table->rowCount(); ++r) {
            QTableWidgetItem* c = m_table->item(r, 0);
            if (!c || c->checkState() != Qt::Checked)
                break;
            ++ticked;
        }
        // Some row is still unticked, so the node and the select-all box stay as they are.
        if (ticked != m_table->rowCount())
            return;
        m_selectAll->setChecked(true);
        m_thumbs->SetCheckAll(Qt::Checked);
        if (current) {
            current->setCheckState(0, Qt::Checked);
            for (QTreeWidgetItem* p = current->parent(); p; p = p->parent())
                if (allChildrenChecked(p))
                    p->setCheckState(0, Qt::Checked);
        }
    } else {
        m_selectAll->setChecked(false);
        m_thumbs->SetCheckAll(Qt::Unchecked);
        for (QTreeWidgetItem* p = current; p; p = p->parent())
            p->setCheckState(0, Qt::Unchecked);
    }
}

// ---- view modes ----

void LostFileScanDlg::OnMulPreviewPage()
{
    QTreeWidget* tree = m_folderView != 0 ? m_folderTree : m_classTree;
    QTreeWidgetItem* current = tree ? tree->currentItem() : nullptr;
    if (!current)
        return;
    // "jpg(12)" is tested as "jpg". The thumbnails stay for a photo type in the class view; any
    // other node switches to the table with the preview.
    const QString text = cutBeforeParen(current->text(0));
    if (m_viewMode == 1 && m_folderView == 0 && QDataUtilXXXXX::IsPhoto(text))
        return;
    OnBtnRight();
}

void LostFileScanDlg::OnBtnLeft()
{
    const QString resources = QIVorsalinUtil::getResourcePath();
    m_btnLeft->setEnabled(false);
    m_btnLeft->setBtnImage(resources + QStringLiteral("/image/btn_left_deep.png"));
    m_btnMid->setEnabled(true);
    m_btnMid->setBtnImage(resources + QStringLiteral("/image/btn_mid.png"));
    m_btnRight->setEnabled(true);
    m_btnRight->setBtnImage(resources + QStringLiteral("/image/btn_right.png"));
    // Set before ON_TableWidgetItemChanged below, which returns at once unless the mode is 1.
    m_viewMode = 1;
    m_table->hide();
    m_selectAll->hide();
    m_preview->hide();
    m_thumbs->show();
    ON_TableWidgetItemChanged();
}

void LostFileScanDlg::OnBtnMid()
{
    const QString resources = QIVorsalinUtil::getResourcePath();
    m_btnLeft->setEnabled(true);
    m_btnLeft->setBtnImage(resources + QStringLiteral("/image/btn_left.png"));
    m_btnMid->setEnabled(false);
    m_btnMid->setBtnImage(resources + QStringLiteral("/image/btn_mid_deep.png"));
    m_btnRight->setEnabled(true);
    m_btnRight->setBtnImage(resources + QStringLiteral("/image/btn_right.png"));
    m_preview->hide();
    m_selectAll->show();
    m_thumbs->hide();
    m_table->show();
    // With the preview hidden the table takes the full height, from 76 down to 426.
    m_table->setGeometry(238, 76, 562, 350);
    m_viewMode = 2;
}

void LostFileScanDlg::OnBtnRight()
{
    if (!m_table)
        return;
    const QString resources = QIVorsalinUtil::getResourcePath();
    // Thumbnails exist in the class view alone, so the folder view keeps their button off.
    m_btnLeft->setEnabled(m_folderView == 0);
    m_btnLeft->setBtnImage(resources + QStringLiteral("/image/btn_left.png"));
    m_btnMid->setEnabled(true);
    m_btnMid->setBtnImage(resources + QStringLiteral("/image/btn_mid.png"));
    m_btnRight->setEnabled(false);
    m_btnRight->setBtnImage(resources + QStringLiteral("/image/btn_right_deep.png"));
    m_thumbs->hide();
    m_preview->show();
    m_selectAll->show();
    m_table->show();
    // The table starts 214 lower than in mode 2 to leave room for the preview, and ends at 425,
    // about the same bottom edge.
    m_table->setGeometry(238, 290, 562, 135);
    m_viewMode = 3;
}

// Thumbnails of the table's rows; a placeholder while the scan worker still
// uses the library, since the library keeps one read position.
void LostFileScanDlg::ON_TableWidgetItemChanged()
{
    if (m_folderView == 1 || m_viewMode != 1)
        return;
    m_table->hide();
    m_preview->hide();
    m_thumbs->show();
    m_thumbs->ClearItems();
    const QString folder = previewFolder();
    const QString placeholder = QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/FileCorrupt.png");
    // Without a preview folder there is nowhere to copy to, so the rows get the placeholder, as
    // they do while the worker runs.
    const bool canRead = !m_workerRunning.load() && !folder.isEmpty();
    int ticked = 0;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QTableWidgetItem* cell = m_table->item(r, 0);
        // Stops instead of skipping: a skipped row would shift the later thumbnails, and item r
        // would no longer belong to row r.
        if (!cell)
            break;
        void* record = cell->data(Qt::UserRole).value<void*>();
        QString picture = placeholder;
        if (canRead) {
            // The name comes from a scanned disk, so it goes through the two kx helpers before it
            // serves as an output path.
            const QString path = QString::fromStdString(
                kx::uniqueOutputPath(folder.toStdString(), kx::sanitizeComponent(cell->text().toStdString())));
            // A record that cannot be copied, or whose copy is no image, keeps the placeholder.
            // Its item is still added, so the indexes stay in step.
            if (copyRecordTo(record, path) && QIVorsalinUtil::isImage(path))
                picture = path;
        }
        // The UTF-8 buffers are temporaries that live until this statement ends.
        m_thumbs->AddItem(picture.toUtf8().constData(), cell->text().toUtf8().constData(), false, record, r);
        if (cell->checkState() == Qt::Checked) {
            m_thumbs->SetItemCheck(r, true);
            ++ticked;
        }
    }
    if (ticked == m_table->rowCount())
        m_thumbs->SetCheckAll(Qt::Checked);
}

void LostFileScanDlg::OnTableWidgetItemClicked(QTableWidgetItem* item)
{
    previewRow(item ? m_table->row(item) : -1);
}

// Keyboard paging previews the row it reaches, as a click does.
void LostFileScanDlg::OnTableWidgetItemPageUpOrPageDown()
{
    previewRow(m_table->currentRow());
}

void LostFileScanDlg::previewRow(int row)
{
    const QString resources = QIVorsalinUtil::getResourcePath();
    // Mode 2 has no visible preview, so nothing is copied out for it. A row of -1 stands for no
    // item.
    if (m_viewMode == 2 || row < 0) {
        m_preview->SetImage(resources + QStringLiteral("/image/nopreview.png"));
        return;
    }
    QTableWidgetItem* cell = m_table->item(row, 0);
    if (!cell)
        return;
    // A click both selects and clicks the row: its file is copied out once.
    void* record = cell->data(Qt::UserRole).value<void*>();
    if (record && record == m_previewedRecord)
        return;
    m_previewedRecord = record;
    showPreviewOf(record, cell->text());
}

// The cheap tests come first, and a file is copied out only for a photo while the worker is idle.
// "nopreview" stands for not tried, "FileCorrupt" for a copy that failed or is no image.
void LostFileScanDlg::showPreviewOf(void* record, const QString& shownName)
{
    const QString resources = QIVorsalinUtil::getResourcePath();
    QString name = shownName;
    // A name like ".jpg" becomes "a.jpg", so there is a base name before the suffix.
    if (name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('a'));
    if (!QDataUtilXXXXX::IsPhoto(lostfile::extensionOf(name)) || m_workerRunning.load()) {
        m_preview->SetImage(resources + QStringLiteral("/image/nopreview.png"));
        return;
    }
    const QString folder = previewFolder();
    if (folder.isEmpty())
        return;
    const QString path =
        QString::fromStdString(kx::uniqueOutputPath(folder.toStdString(), kx::sanitizeComponent(name.toStdString())));
    const bool copied = copyRecordTo(record, path);
    m_preview->SetShowStyle(PreviewStyleFit);
    m_preview->SetImage(copied && QIVorsalinUtil::isImage(path) ? path : resources + QStringLiteral("/image/FileCorrupt.png"));
}
