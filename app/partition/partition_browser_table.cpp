// Implementation notes: the file table is rebuilt from the records the
// libraries produced while browsing; it never reads the disk. Each row keeps
// a borrowed pointer to its record (column 0, user role, as void*), valid
// until the browser releases its library. Icons come from the name's suffix,
// so listing a folder creates no file anywhere.
#include <QTableWidget>
#include <QTreeWidget>

#include "data_util.h"
#include "partition_browser.h"
#include "partition_texts.h"
#include "partition_types.h"
#include "preview_widgets.h"

namespace {

// Limit for walks over records. An N chain whose next pointers loop back ends after a million
// steps instead of hanging the GUI thread.
constexpr size_t kMaxChainSteps = 1000000;
const Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;

// Returns the pointer stored on a tree item only if its stored type is exactly T*. An item without
// data, or with another library's node type, gives null, and filesOf then lists nothing.
template <typename T>
T* folderData(QTreeWidgetItem* item)
{
    if (!item)
        return nullptr;
    const QVariant v = item->data(0, Qt::UserRole);
    return v.userType() == qMetaTypeId<T*>() ? v.value<T*>() : nullptr;
}

}  // namespace

// Collects the files of one folder without touching the table. The first letter of m_nameText
// picks the record type, so callers set m_nameText beforehand. F, E and H find their records
// through the item's own data; N filters one shared list. The references borrow the records.
std::vector<PartitionRecoveryPage::FileRef> PartitionRecoveryPage::filesOf(QTreeWidgetItem* folder) const
{
    std::vector<FileRef> out;
    if (!folder || m_nameText.isEmpty())
        return out;
    switch (m_nameText.at(0).toLatin1()) {
    case 'F': {
        auto* node = folderData<tagStLinkNode>(folder);
        if (!node || !node->entries)
            break;
        // The entries array ends at a null pointer. Only is_dir equal to 1 marks a folder; an
        // entry with another value is listed as a file.
        for (size_t i = 0; node->entries[i] && i < kMaxChainSteps; ++i)
            if (node->entries[i]->is_dir != 1)
                out.push_back({node->entries[i], FatRecordName(node->entries[i])});
        break;
    }
    case 'N': {
        size_t steps = 0;
        // One list serves all folders, and a record belongs to the folder whose tree item its
        // caller_slot points to. The step count covers records visited, not just those that match.
        for (NTFS_DEL_FILEINFO_t* r = m_ntfsList; r && steps < kMaxChainSteps; r = r->next, ++steps)
            if (r->caller_slot == folder && r->kind != 1)
                out.push_back({r, NtfsRecordName(r->name, sizeof r->name)});
        break;
    }
    case 'E': {
        auto* node = folderData<tagStDirLinkNode>(folder);
        if (!node || !node->entries)
            break;
        for (size_t i = 0; node->entries[i] && i < kMaxChainSteps; ++i)
            if (node->entries[i]->is_dir != 1)
                out.push_back({node->entries[i], ExtRecordName(node->entries[i])});
        break;
    }
    case 'H': {
        auto* list = folderData<HfsFileList>(folder);
        if (!list)
            break;
        // No folder test here, unlike the other cases: each record in the list becomes a row.
        for (hfsp_file_list_Journal* r : *list)
            out.push_back({r, HfsRecordName(r)});
        break;
    }
    default:
        break;
    }
    return out;
}

// Appends one row. The casts below rely on m_nameText still having the letter that filesOf used
// for this record, and at(0) needs it non-empty; filesOf returns no files for an empty one.
void PartitionRecoveryPage::addRow(const FileRef& file, bool searching)
{
    const QChar fs = m_nameText.at(0);
    const int row = m_table->rowCount();
    m_table->insertRow(row);

    float bytes = 0;
    // N and E rows keep this text; only F and H records supply a date below.
    QString date = QLatin1String(kNoDateText);
    if (fs == QLatin1Char('F')) {
        auto* r = static_cast<tagStFatInfo*>(file.record);
        // A float holds 24 significant bits, so large sizes are rounded before formatting:
        // 16777217 becomes 16777216. That is fine for display, not for copying.
        bytes = static_cast<float>(r->size);
        date = FatDateText(r);
    } else if (fs == QLatin1Char('N')) {
        bytes = static_cast<float>(static_cast<int64_t>(static_cast<NTFS_DEL_FILEINFO_t*>(file.record)->size));
    } else if (fs == QLatin1Char('E')) {
        bytes = static_cast<float>(static_cast<int64_t>(static_cast<EXT2_FILE_INFO*>(file.record)->size));
    }
    const bool hfs = fs == QLatin1Char('H');
    QString sizeText;
    if (hfs) {
        auto* r = static_cast<hfsp_file_list_Journal*>(file.record);
        date = HfsDateText(r->create_date);
        // A search shows the exact count, so 2048 reads "2048.byte"; a plain listing goes through
        // FileSizeText.
        sizeText = searching ? QStringLiteral("%1.byte").arg(static_cast<qlonglong>(r->size))
                             : FileSizeText(static_cast<float>(r->size));
    } else {
        sizeText = FileSizeText(bytes);
    }

    auto* nameItem = new QTableWidgetItem(FileIconForName(file.name), file.name);
    nameItem->setData(Qt::UserRole, QVariant::fromValue(file.record));
    // Qt draws a check box only once a check state is set, and GetTableWidgetItemFileCount counts
    // these states.
    nameItem->setCheckState(Qt::Unchecked);
    // previewRow takes the file name and type from this cell's text, so it must stay as listed.
    nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
    auto* sizeItem = new QTableWidgetItem(sizeText);
    auto* typeItem = new QTableWidgetItem(FileTypeText(file.name));
    auto* dateItem = new QTableWidgetItem(date);
    if (!hfs) {
        nameItem->setTextAlignment(kCentred);
        sizeItem->setTextAlignment(kCentred);
        typeItem->setTextAlignment(kCentred);
    }
    m_table->setItem(row, 0, nameItem);
    m_table->setItem(row, 1, sizeItem);
    m_table->setItem(row, 2, typeItem);
    m_table->setItem(row, 3, dateItem);
}

// Adds rows without clearing old ones; both callers empty the table first. A search is a
// case-sensitive substring match: "abc" finds "xabc.txt" but not "ABC.txt". Empty text matches
// every named file, and nameless records are dropped only while searching.
void PartitionRecoveryPage::fillTable(QTreeWidgetItem* folder, bool searching, const QString& text)
{
    for (const FileRef& f : filesOf(folder)) {
        if (searching && (f.name.isEmpty() || !f.name.contains(text, Qt::CaseSensitive)))
            continue;
        addRow(f, searching);
    }
}

void PartitionRecoveryPage::OnitemSelectionChanged()
{
    if (m_search)
        m_search->clearLine();  // a field that held text lists the folder once more, then we rebuild
    // Comes after the field is cleared, because clearing can fill the table; in the other order
    // the folder's rows could appear twice.
    DeleteTableNode();
    if (!m_partition)
        return;
    m_nameText = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
    if (m_nameText.isEmpty())
        return;
    QTreeWidgetItem* folder = nullptr;
    // H follows the selection, so with nothing selected the table stays empty; the other types use
    // the current item.
    if (m_nameText.startsWith(QLatin1Char('H'))) {
        const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
        folder = selected.isEmpty() ? nullptr : selected.first();
    } else {
        folder = m_tree->currentItem();
    }
    fillTable(folder, false, QString());
}

// Rebuilds the table with the current folder's files whose names contain the text. Without a
// partition the old rows stay; without a current item the table is left empty.
void PartitionRecoveryPage::AAAA(QString text)
{
    if (!m_partition)
        return;
    m_nameText = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
    DeleteTableNode();
    QTreeWidgetItem* current = m_tree->currentItem();
    if (!current || m_nameText.isEmpty())
        return;
    QTreeWidgetItem* folder = current;
    // Here it is N that follows the selection, while H uses the current item, the reverse of
    // OnitemSelectionChanged.
    if (m_nameText.startsWith(QLatin1Char('N'))) {
        const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
        folder = selected.isEmpty() ? nullptr : selected.first();
    }
    fillTable(folder, true, text);
}
