// Implementation notes: the class tree is fed live (FAT and NTFS records as
// the sweep reports them) and rebuilt in full when a sweep ends, so every
// final build starts from empty trees and zero counts: a record is never held
// or counted twice. Record lists hang under tree items as typed pointers;
// the window owns them and frees them only after the items are gone.
// The NTFS build that follows a sweep runs in short slices between GUI events
// (a damaged list is still walked once); any new build or leaving cancels it.
// Damaged volumes: the NTFS upward walk is the found-file library's, shared
// with the driver (bounded; a reused parent ends the path at the root); the
// HFS+ placement stops when a whole pass over the queue places nothing and
// hangs what is left under the root.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QMessageBox>
#include <QSet>
#include <QTableWidget>
#include <QTreeWidget>

#include <climits>
#include <type_traits>

#include <deque>

#include <Halvric/Halvric.h>
#include <Marlowen/Marlowen.h>
#include <Orvelle/Orvelle.h>

#include "data_util.h"
#include "linked_list.h"
#include "kx/found_ntfs.h"
#include "lost_file_records.h"
#include "lost_file_scan_dlg.h"
#include "preview_widgets.h"
#include "thumb_viewer.h"

using lostfile::Fs;

namespace {

// Limits the frames CreateFatFileTree keeps for nested folders, so a damaged chain cannot nest
// without end.
constexpr int kMaxFatDepth = 4096;
constexpr int kBuildSliceMs = 30;     // one slice of a build between GUI events
// A slice can overrun its time by the work of up to 127 records, which is the price of not reading
// the clock for each one.
constexpr int kBuildCheckEvery = 128;  // records between clock reads
// Indexed by the class number, so the order has to match kPhoto, kMusic, kVideo and kOther.
const char* const kClassNames[] = {"Photo", "Music", "Video", "Other"};

// Passing the parent to the constructor attaches the item and gives the parent ownership. Setting
// a check state is what makes Qt draw a box.
QTreeWidgetItem* makeFolderItem(QTreeWidgetItem* parent, const QString& name, const QIcon& icon)
{
    auto* item = new QTreeWidgetItem(parent);
    item->setText(0, name);
    item->setIcon(0, icon);
    item->setCheckState(0, Qt::Unchecked);
    return item;
}

// Null means no list, or a list of another record type. Callers treat both alike and hang a new
// list on the item.
template <typename List>
List* listOf(QTreeWidgetItem* item)
{
    const QVariant v = item->data(0, Qt::UserRole);
    return v.canConvert<List*>() ? v.value<List*>() : nullptr;
}

}  // namespace

// ---- placing one record in the class tree ----

bool LostFileScanDlg::passesFilter(const QString& ext, quint64 size, const QString& dateKey) const
{
    // The three filters use different values for "on": 0 for the type, 1 for the size, 0 for the
    // date. The Class and List buttons turn them off with 1, -1 and -1.
    if (m_treeState == 0 && ext != m_filterType)
        return false;
    // Both limits belong to the range: with 10 to 20, sizes 10 and 20 pass and 21 does not.
    if (m_sizeFilter == 1 && (size < m_sizeFrom || size > m_sizeTo))
        return false;
    // The keys are compared as text, so the limits must be written in the same sortable form. A
    // record with a null key passes whatever the dates.
    if (m_dateFilter == 0 && !dateKey.isNull() && (m_dateFrom > dateKey || m_dateTo < dateKey))
        return false;
    return true;
}

// Returns one bit per class, since an extension may pass more than one test. The answer is kept
// per extension because this is asked for every record that passes the filter, while the
// extensions are few.
int LostFileScanDlg::extensionClasses(const QString& ext)
{
    const auto known = m_extClasses.constFind(ext);
    if (known != m_extClasses.cend())
        return *known;
    const int classes = (QDataUtilXXXXX::IsPhoto(ext) ? 1 << kPhoto : 0) |
                        (QDataUtilXXXXX::IsMusic(ext) ? 1 << kMusic : 0) |
                        (QDataUtilXXXXX::IsVideo(ext) ? 1 << kVideo : 0) |
                        (QDataUtilXXXXX::IsOther(ext) ? 1 << kOther : 0);
    m_extClasses.insert(ext, classes);
    return classes;
}

// Puts a record under the first class in `order` that accepts its extension, is switched on and
// has a node. The order decides ties: an extension that is both music and video goes to Music for
// FAT and to Video for NTFS.
template <typename List, typename Record>
void LostFileScanDlg::placeRecord(Record* record, const QString& ext, const int (&order)[kClassCount])
{
    const int classes = extensionClasses(ext);
    int chosen = -1;
    for (int c : order) {
        if ((classes & (1 << c)) && m_classFlags[c] && m_classNodes[c]) {
            chosen = c;
            break;
        }
    }
    // A record no class takes is missing from the class tree and its counts. The folder tree still
    // lists it, because the builders add it there separately.
    if (chosen < 0)
        return;
    ++m_classCounts[chosen];
    QTreeWidgetItem* classNode = m_classNodes[chosen];
    const auto known = m_extNodes[chosen].constFind(ext);
    if (known != m_extNodes[chosen].cend()) {
        // The list is kept untyped, so its type id is compared before the cast.
        if (List* list = known->type == qMetaTypeId<List*>() ? static_cast<List*>(known->list) : nullptr) {
            list->append(record);
            // The text is not renewed here. A thousand records for one node leave one entry in
            // this set and cost one setText in flushNodeTexts.
            m_staleTexts.insert(known->item);
            return;
        }
    }
    auto* node = new QTreeWidgetItem(classNode);
    auto* list = new List;
    list->append(record);
    // Counts the record just added; later ones show after the next flush.
    node->setText(0, ext + QStringLiteral("(1)"));
    node->setIcon(0, m_fileIcon);
    node->setCheckState(0, Qt::Unchecked);
    node->setData(0, Qt::UserRole, QVariant::fromValue(list));
    // The same list is now known to the item, to this lookup table and to the owning container
    // below. The first two must be dropped before the list is freed.
    m_extNodes[chosen].insert(ext, ExtNode{node, list, qMetaTypeId<List*>()});
    // One owning container per record type, so a list is later deleted as the type it was created
    // with.
    if constexpr (std::is_same_v<List, FatRecordList>)
        m_fatLists.emplace_back(list);
    else if constexpr (std::is_same_v<List, NtfsRecordList>)
        m_ntfsLists.emplace_back(list);
    else if constexpr (std::is_same_v<List, Ext2RecordList>)
        m_ext2Lists.emplace_back(list);
    else
        m_hfsLists.emplace_back(list);
}

// Both containers hold plain item pointers. Once the items are deleted, this has to run before the
// next placeRecord or flushNodeTexts.
void LostFileScanDlg::forgetExtensionNodes()
{
    for (auto& nodes : m_extNodes)
        nodes.clear();
    m_staleTexts.clear();
}

// Takes the number from the list, not from the old text, so a second call does no harm. "jpg(1)"
// with twelve records in its list becomes "jpg(12)".
void LostFileScanDlg::flushNodeTexts()
{
    for (QTreeWidgetItem* node : qAsConst(m_staleTexts)) {
        const QString text = node->text(0);
        const int paren = text.lastIndexOf(QLatin1Char('('));
        const QString cut = paren < 0 ? text : text.left(paren);
        // The variable declared in this condition stays in scope for the whole else-if chain.
        if (const QVariant v = node->data(0, Qt::UserRole); v.canConvert<FatRecordList*>())
            node->setText(0, QStringLiteral("%1(%2)").arg(cut).arg(v.value<FatRecordList*>()->size()));
        else if (v.canConvert<NtfsRecordList*>())
            node->setText(0, QStringLiteral("%1(%2)").arg(cut).arg(v.value<NtfsRecordList*>()->size()));
        else if (v.canConvert<HfsRecordList*>())
            node->setText(0, QStringLiteral("%1(%2)").arg(cut).arg(v.value<HfsRecordList*>()->size()));
        else if (v.canConvert<Ext2RecordList*>())
            node->setText(0, QStringLiteral("%1(%2)").arg(cut).arg(v.value<Ext2RecordList*>()->size()));
    }
    m_staleTexts.clear();
}

// Used for live records during a sweep and again by CreateFatFileTree. The new text shows once
// flushNodeTexts runs.
void LostFileScanDlg::OnRefreshFat(tagStFatInfo* record)
{
    if (!record || m_closing || record->is_dir)
        return;
    const QString ext = lostfile::extensionOf(lostfile::fatName(record));
    if (!passesFilter(ext, record->size, lostfile::fatDateKey(record)))
        return;
    static const int kOrder[kClassCount] = {kPhoto, kMusic, kVideo, kOther};
    placeRecord<FatRecordList>(record, ext, kOrder);
}

void LostFileScanDlg::OnRefreshNtfs(NTFS_DEL_FILEINFO_t* record)
{
    if (!record || m_closing)
        return;
    const QString ext = lostfile::ntfsExtension(record);
    // NTFS records carry no date the filter reads.
    if (!passesFilter(ext, record->size, QString()))
        return;
    // Video is tried before music here, unlike in the FAT order.
    static const int kOrder[kClassCount] = {kPhoto, kVideo, kMusic, kOther};
    placeRecord<NtfsRecordList>(record, ext, kOrder);
}

void LostFileScanDlg::Save_Hfs_Class_Information(hfsp_file_list_Journal* record)
{
    if (!record || m_closing)
        return;
    const QString name = lostfile::hfsName(record);
    // A name without a dot has no type to sort by. It stays out of the class tree, and
    // CreatHfsFileTree still lists it under its folder.
    if (!lostfile::hasDot(name))
        return;
    const QString ext = lostfile::extensionOf(name);
    if (!passesFilter(ext, record->size, lostfile::hfsDateKey(record->create_date)))
        return;
    static const int kOrder[kClassCount] = {kPhoto, kVideo, kMusic, kOther};
    placeRecord<HfsRecordList>(record, ext, kOrder);
}

// Renews the node texts once per batch of live records instead of once per record.
void LostFileScanDlg::OnRefreshBatchPlaced()
{
    flushNodeTexts();
}

void LostFileScanDlg::OnRefresh(QString typeName)
{
    static const int kOrder[kClassCount] = {kPhoto, kMusic, kVideo, kOther};
    for (int c : kOrder) {
        bool accepts = false;
        switch (c) {
        case kPhoto: accepts = QDataUtilXXXXX::IsPhoto(typeName); break;
        case kMusic: accepts = QDataUtilXXXXX::IsMusic(typeName); break;
        case kVideo: accepts = QDataUtilXXXXX::IsVideo(typeName); break;
        default: accepts = QDataUtilXXXXX::IsOther(typeName); break;
        }
        if (!accepts || !m_classFlags[c] || !m_classNodes[c])
            continue;
        // Ends the whole call when a node with this exact text is already there, so no second one
        // is added.
        for (int i = 0; i < m_classNodes[c]->childCount(); ++i)
            if (m_classNodes[c]->child(i)->text(0) == typeName)
                return;
        auto* node = new QTreeWidgetItem(m_classNodes[c]);
        node->setText(0, typeName);
        node->setIcon(0, m_fileIcon);
        node->setCheckState(0, Qt::Unchecked);
    }
}

// ---- clearing ----

void LostFileScanDlg::DeleteChildItem(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Iterative, so a deep folder tree needs no deep stack.
    std::vector<QTreeWidgetItem*> pending;
    // The children are noted before takeChildren detaches them. The item itself is kept; its
    // caller decides about it.
    for (int i = 0; i < item->childCount(); ++i)
        pending.push_back(item->child(i));
    const QList<QTreeWidgetItem*> direct = item->takeChildren();
    Q_UNUSED(direct);
    while (!pending.empty()) {
        QTreeWidgetItem* node = pending.back();
        pending.pop_back();
        // The destructor of a QTreeWidgetItem deletes its children. Taking them away first keeps
        // that from recursing, and from deleting nodes that are still waiting in `pending`.
        const QList<QTreeWidgetItem*> children = node->takeChildren();
        for (QTreeWidgetItem* child : children)
            pending.push_back(child);
        delete node;
    }
}

void LostFileScanDlg::DeleteTreeItem(QTreeWidget* tree)
{
    if (!tree)
        return;
    const int count = tree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        // Taking index 0 moves the remaining items down, so the same index serves each round. The
        // count is read beforehand because it shrinks.
        QTreeWidgetItem* top = tree->takeTopLevelItem(0);
        DeleteChildItem(top);
        delete top;
    }
}

void LostFileScanDlg::resetTreesForBuild()
{
    // A sliced build still waiting for its timer holds pointers to items that are about to be
    // deleted, so it has to go first.
    cancelPendingBuild();
    // The build places every record of the list: collected ones would come twice.
    m_adapter->Discard();
    deleteTableWidgetItemNode();
    // Selection signals of the emptied trees would refill the table from freed lists.
    const bool classBlocked = m_classTree->blockSignals(true);
    const bool folderBlocked = m_folderTree->blockSignals(true);
    DeleteTreeItem(m_classTree);
    DeleteTreeItem(m_folderTree);
    m_classTree->blockSignals(classBlocked);
    m_folderTree->blockSignals(folderBlocked);
    // Must follow the deletion of the items, which carry pointers to these lists.
    freeRecordLists();
    InitTreeNode();
    makeClassNodes();
    // The counts start again together with the new class nodes; endBuild uses them to tell which
    // classes stayed empty.
    for (quint64& count : m_classCounts)
        count = 0;
}

// Common end of the FAT, NTFS, HFS+ and ext2 builds. The pending texts go first, while the items
// they point to still exist.
void LostFileScanDlg::endBuild()
{
    flushNodeTexts();
    for (int c = 0; c < kClassCount; ++c) {
        QTreeWidgetItem* node = m_classNodes[c];
        if (!node)
            continue;
        // An empty class is taken out of the tree. Its pointer is cleared so that placeRecord
        // passes over the class until the next build makes new nodes.
        if (m_classCounts[c] == 0) {
            m_classRoot->removeChild(node);
            delete node;
            m_classNodes[c] = nullptr;
        } else {
            node->setText(0, QStringLiteral("%1(%2)").arg(QLatin1String(kClassNames[c])).arg(m_classCounts[c]));
        }
    }
    m_classTree->expandItem(m_classRoot);
    m_folderTree->expandItem(m_folderRoot);
    m_treesBuilt = true;
    enableBackAndRecover();
}

// ---- FAT ----

void LostFileScanDlg::CreateFatFileTree(StLinkNode* head)
{
    if (m_closing)
        return;
    resetTreesForBuild();
    if (head) {
        // Each frame is an open folder: its tree item, its entry array and the next index to read.
        struct Frame {
            QTreeWidgetItem* item;
            tagStLinkNode* node;
            size_t index;
        };
        std::vector<Frame> stack{{m_folderRoot, head, 0}};
        // The chain holds one node per folder in depth-first order. If the root holds A and B, and
        // A holds A1, the chain runs root, A, A1, B. Each folder entry moves the cursor one node
        // on, so A takes the second node, A1 the third and, back in the root, B the fourth.
        tagStLinkNode* cursor = head;
        while (!stack.empty()) {
            Frame& top = stack.back();
            // A null entry ends the array. A missing node or array is treated the same way and
            // closes the folder.
            tagStFatInfo* entry = top.node && top.node->entries ? top.node->entries[top.index] : nullptr;
            if (!entry) {
                stack.pop_back();
                continue;
            }
            // Advanced before anything is pushed: push_back may move the frames and leave `top`
            // dangling.
            ++top.index;
            if (entry->is_dir) {
                // Once the chain has run out the cursor stays null, and later folders are shown
                // without content.
                cursor = cursor ? cursor->next : nullptr;
                QTreeWidgetItem* folder = makeFolderItem(top.item, lostfile::fatName(entry), m_fileIcon);
                // A chain shorter than its folder entries: the folder stays empty.
                if (cursor && stack.size() < static_cast<size_t>(kMaxFatDepth))
                    stack.push_back({folder, cursor, 0});
                continue;
            }
            // The list is made at a folder's first file. A folder that holds just subfolders has
            // none and gives an empty table.
            FatRecordList* list = listOf<FatRecordList>(top.item);
            if (!list) {
                list = new FatRecordList;
                m_fatLists.emplace_back(list);
                top.item->setData(0, Qt::UserRole, QVariant::fromValue(list));
            }
            list->append(entry);
            // The filter applies to the class tree alone; the folder tree takes the entry either
            // way.
            OnRefreshFat(entry);
        }
    }
    endBuild();
}

// ---- NTFS ----

void LostFileScanDlg::CreateNtfsFileTree(NTFS_DEL_FILEINFO* head)
{
    if (m_closing)
        return;
    resetTreesForBuild();
    // Created after the reset, which cancels and discards whatever build is present.
    m_ntfsBuild = std::make_unique<NtfsBuild>();
    m_ntfsBuild->next = head;
    // Counted up front to bound the loop in runNtfsSlice. Following `next` alone would not end on
    // a list that links back.
    m_ntfsBuild->left = distinctNodes(head);
    // Reference 0 stands for the root item. placeNtfsRecord leaves 0 out of its lookups, so a
    // record with no parent reference takes the parent walk.
    m_ntfsBuild->folders.insert(0, m_folderRoot);
    // At the worker's end the build runs in slices between GUI events, so the
    // window keeps answering; a direct call builds at once.
    if (sender() == this) {
        runNtfsSlice(kBuildSliceMs);
        // The first slice may already have finished the build and dropped its state, and then no
        // timer is needed. An interval of 0 fires once the waiting GUI events are handled.
        if (m_ntfsBuild)
            m_buildTimer->start(0);
    } else {
        // A negative budget turns the clock test off, so the build is complete when this returns.
        runNtfsSlice(-1);
    }
}

// Can be called with nothing pending. It does not call endBuild, so a build cut short leaves
// m_treesBuilt untouched.
void LostFileScanDlg::cancelPendingBuild()
{
    if (m_buildTimer)
        m_buildTimer->stop();
    m_ntfsBuild.reset();
}

void LostFileScanDlg::runNtfsSlice(int budgetMs)
{
    if (!m_ntfsBuild)
        return;
    QElapsedTimer clock;
    clock.start();
    int placed = 0;
    // The sweep list is finite, but a damaged one could link back on itself:
    // only its distinct records are placed.
    while (m_ntfsBuild->left > 0 && m_ntfsBuild->next) {
        // The clock is read at the 128th, 256th and later multiples. The return comes before a
        // record is taken, so the next slice goes on with exactly that one.
        if (budgetMs >= 0 && ++placed % kBuildCheckEvery == 0 && clock.elapsed() >= budgetMs)
            return;
        NTFS_DEL_FILEINFO_t* r = m_ntfsBuild->next;
        m_ntfsBuild->next = r->next;
        --m_ntfsBuild->left;
        placeNtfsRecord(r);
    }
    // The state can go now, because no more records are placed. This also stops the timer, which
    // would otherwise call for another slice.
    cancelPendingBuild();
    endBuild();
}

void LostFileScanDlg::placeNtfsRecord(NTFS_DEL_FILEINFO_t* r)
{
    // The class tree takes the record first, through the filter; the folder path below is built
    // whether or not it passed.
    OnRefreshNtfs(r);
    // The record names its parent: once that folder has been placed (and
    // checked) by an earlier walk, the whole path is known without a read.
    QTreeWidgetItem* known = r->parent_reference != 0 ? m_ntfsBuild->folders.value(r->parent_reference, nullptr) : nullptr;
    kx::found::NtfsChain chain;
    if (!known) {
        // The one parent walk every road shares; it ends early on a folder
        // this build has placed already.
        chain = m_ntfsBuild->paths.chainOf(r->mft_reference, [this](uint64_t reference) {
            return reference != 0 && m_ntfsBuild->folders.contains(reference);
        });
        if (chain.known)
            known = m_ntfsBuild->folders.value(chain.knownAt, nullptr);
    }
    QTreeWidgetItem* item = known ? known : m_folderRoot;
    // The chain runs from the nearest folder upward, so it is read backwards. For a file in A/B it
    // holds B, then A: A is made under the root, then B under A. If A was placed before, the walk
    // stops there and B alone is made. With the parent known at once, the chain is empty and the
    // loop does nothing.
    for (auto it = chain.folders.rbegin(); it != chain.folders.rend(); ++it) {
        QTreeWidgetItem* existing = m_ntfsBuild->folders.value(it->reference, nullptr);
        if (!existing) {
            existing = makeFolderItem(item, QString::fromStdString(it->name), m_fileIcon);
            // Registered by reference, so later records of this folder skip the parent walk.
            m_ntfsBuild->folders.insert(it->reference, existing);
        }
        item = existing;
    }
    // Records of one folder mostly follow each other in the list.
    NtfsRecordList* list = item == m_ntfsBuild->lastItem ? m_ntfsBuild->lastList : listOf<NtfsRecordList>(item);
    if (!list) {
        list = new NtfsRecordList;
        m_ntfsLists.emplace_back(list);
        item->setData(0, Qt::UserRole, QVariant::fromValue(list));
    }
    list->append(r);
    m_ntfsBuild->lastItem = item;
    m_ntfsBuild->lastList = list;
}

// ---- HFS+ ----

void LostFileScanDlg::CreatHfsFileTree(void* headPointer)
{
    if (m_closing)
        return;
    resetTreesForBuild();
    auto* head = static_cast<hfsp_file_list_Journal*>(headPointer);
    std::vector<hfsp_file_list_Journal*> files;
    std::deque<hfsp_file_list_Journal*> queue;
    QSet<uint32_t> folderIds;
    // Ends the loop at the first record met twice, so a list that links back on itself is read
    // once.
    QSet<const void*> seen;
    for (hfsp_file_list_Journal* r = head; r && !seen.contains(r); r = r->next) {
        seen.insert(r);
        if (r->type == HFSP_RECORD_FILE) {
            Save_Hfs_Class_Information(r);
            files.push_back(r);
        } else if (r->type == HFSP_RECORD_FOLDER) {
            // The ids are gathered before any folder is placed. That separates a parent that comes
            // later in the list from one that is not there.
            folderIds.insert(r->id);
            queue.push_back(r);
        }
    }
    QHash<uint32_t, QTreeWidgetItem*> items;
    items.insert(0, m_folderRoot);
    // Counts folders put back in a row. If B names A as parent but comes first, B is put back, A
    // goes under the root, the count returns to 0 and B finds A.
    size_t sinceLastPlaced = 0;
    while (!queue.empty()) {
        hfsp_file_list_Journal* folder = queue.front();
        queue.pop_front();
        QTreeWidgetItem* parent = nullptr;
        // The size is taken after the pop. With X and Y naming each other as parent, both are put
        // back and the count is 2. X comes up again with one folder left in the queue, 2 exceeds
        // 1, and X goes under the root; Y then finds X.
        if (!folderIds.contains(folder->parent_id) || sinceLastPlaced > queue.size())
            parent = m_folderRoot;  // unknown parent, or a cycle that can never be placed
        else
            parent = items.value(folder->parent_id, nullptr);
        if (!parent) {
            queue.push_back(folder);
            ++sinceLastPlaced;
            continue;
        }
        sinceLastPlaced = 0;
        QTreeWidgetItem* item = makeFolderItem(parent, lostfile::hfsName(folder), m_fileIcon);
        // When two folders share an id, the first keeps it and receives the files and subfolders.
        // The second is still shown, as an item of its own.
        if (!items.contains(folder->id))
            items.insert(folder->id, item);
    }
    for (hfsp_file_list_Journal* f : files) {
        // A file whose parent folder is not in the list goes under the root.
        QTreeWidgetItem* item = items.value(f->parent_id, m_folderRoot);
        HfsRecordList* list = listOf<HfsRecordList>(item);
        if (!list) {
            list = new HfsRecordList;
            m_hfsLists.emplace_back(list);
            item->setData(0, Qt::UserRole, QVariant::fromValue(list));
        }
        list->append(f);
    }
    endBuild();
}

// ---- ext2 and ext3 ----

void LostFileScanDlg::CreateExt2FileTree(void* list)
{
    // A null list leaves the present trees as they are, where a null head in CreateFatFileTree
    // empties them.
    if (m_closing || !list)
        return;
    resetTreesForBuild();
    // One folder item per group node that holds finds; a damaged list could link back on itself.
    QSet<const void*> seen;
    for (void* at = list; at && !seen.contains(at); at = ext2_get_next(at)) {
        seen.insert(at);
        auto* node = static_cast<tagStDirLinkNode*>(at);
        QTreeWidgetItem* folder = nullptr;
        Ext2RecordList* records = nullptr;
        // The array ends at its count or at the first null entry, whichever comes first.
        for (uint32_t i = 0; node->entries && i < node->count && node->entries[i]; ++i) {
            EXT2_FILE_INFO* r = node->entries[i];
            if (r->is_dir)
                continue;
            // Made at the first file, so a group that holds nothing but directories leaves no item
            // behind.
            if (!folder) {
                folder = makeFolderItem(m_folderRoot, QString::fromUtf8(ext2_get_filename(node, EXT2_NAME_NODE)), m_fileIcon);
                records = new Ext2RecordList;
                m_ext2Lists.emplace_back(records);
                folder->setData(0, Qt::UserRole, QVariant::fromValue(records));
            }
            // Added before the filter is asked: the folder shows its full content, and
            // placeExt2Record decides about the class tree.
            records->append(r);
            placeExt2Record(r);
        }
    }
    endBuild();
}

void LostFileScanDlg::placeExt2Record(EXT2_FILE_INFO* record)
{
    const QString ext = lostfile::ext2Extension(record);
    if (!passesFilter(ext, record->size, lostfile::ext2DateKey(record)))
        return;
    static const int kOrder[kClassCount] = {kPhoto, kMusic, kVideo, kOther};
    placeRecord<Ext2RecordList>(record, ext, kOrder);
}

void LostFileScanDlg::CreateExt3FileTree()
{
    if (m_closing)
        return;
    deleteTableWidgetItemNode();
    const bool classBlocked = m_classTree->blockSignals(true);
    const bool folderBlocked = m_folderTree->blockSignals(true);
    DeleteTreeItem(m_folderTree);
    // The root item was deleted with the tree. This build makes no folder items, so the pointer
    // stays null.
    m_folderRoot = nullptr;
    m_classTree->clear();
    // The class items are gone, and the pointers kept for them must not outlive them.
    forgetExtensionNodes();
    m_classTree->blockSignals(classBlocked);
    m_folderTree->blockSignals(folderBlocked);
    freeRecordLists();
    const QString resources = QIVorsalinUtil::getResourcePath();
    m_classRoot = new QTreeWidgetItem(m_classTree);
    m_classRoot->setText(0, QStringLiteral("All files"));
    m_classRoot->setIcon(0, QIcon(resources + QStringLiteral("/image/diskIcon.png")));
    m_classRoot->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    m_classRoot->setCheckState(0, Qt::Unchecked);
    for (int c = 0; c < kClassCount; ++c) {
        m_classNodes[c] = makeFolderItem(m_classRoot, QLatin1String(kClassNames[c]), m_fileIcon);
        m_classCounts[c] = 0;
    }
    // The engine's type list is short and finite; the bound guards a damaged one.
    constexpr int kMaxTypes = 4096;
    int types = 0;
    for (const char* type = Get_Dir(); type && types < kMaxTypes; type = Get_Dir(), ++types) {
        const QString name = QString::fromLatin1(type).toLower();
        quint64 count = 0;
        // There is no count to ask for, so files are requested by index until one is missing: a
        // type with indexes 0 to 11 gives 12. The upper limit keeps the cast to int in range.
        while (count < static_cast<quint64>(INT_MAX) && Get_File_pr(type, static_cast<int>(count)))
            ++count;
        const QString text = QStringLiteral("%1(%2)").arg(name).arg(count);
        const bool tests[kClassCount] = {QDataUtilXXXXX::IsPhoto(name), QDataUtilXXXXX::IsMusic(name),
                                         QDataUtilXXXXX::IsVideo(name), QDataUtilXXXXX::IsOther(name)};
        // Unlike placeRecord, this makes no first-match choice: a type that passes two tests is
        // listed under both classes. The nodes carry text and no record list, so selecting one
        // leaves the table empty.
        for (int c = 0; c < kClassCount; ++c) {
            if (!tests[c])
                continue;
            makeFolderItem(m_classNodes[c], text, m_fileIcon);
            m_classCounts[c] += count;
        }
    }
    quint64 total = 0;
    for (int c = 0; c < kClassCount; ++c) {
        total += m_classCounts[c];
        if (m_classFlags[c])
            m_classNodes[c]->setText(0, QStringLiteral("%1(%2)").arg(QLatin1String(kClassNames[c])).arg(m_classCounts[c]));
    }
    m_classRoot->setText(0, QStringLiteral("All files(%1)").arg(total));
    m_classTree->expandItem(m_classRoot);
    m_treesBuilt = true;
    if (total == 0)
        QMessageBox::about(nullptr, QStringLiteral("Informatin"), QStringLiteral(" no File"));
    enableBackAndRecover();
}

// ---- Class and List buttons ----

void LostFileScanDlg::On_Btn_Class()
{
    m_btnClass->setEnabled(false);
    m_btnClass->setBtnImage(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/btn_class_deep.png"));
    m_btnList->setEnabled(true);
    m_btnList->setBtnImage(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/BBBB.png"));
    // Set early, because currentTree and the row layout depend on it.
    m_folderView = 0;
    deleteTableWidgetItemNode();
    // A rebuild is needed when the trees were built for one type, or for a saved scan. Otherwise
    // the class tree is just shown again.
    if (m_treeState == 0 || m_readMode == READ_MODE_SAVED) {
        if (m_partition)
            m_typeName = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
        // The filters are switched off before the rebuild, since passesFilter reads them for every
        // record placed.
        m_treeState = 1;
        m_sizeFilter = -1;
        m_dateFilter = -1;
        m_classFlags[kPhoto] = m_classFlags[kMusic] = m_classFlags[kVideo] = m_classFlags[kOther] = true;
        // endBuild sets this again. The NTFS build may end later than this call, when it runs in
        // slices.
        m_treesBuilt = false;
        buildFromKeptList();
    }
    m_table->show();
    m_preview->show();
    m_btnLeft->setEnabled(true);
    m_btnFilter->setEnabled(true);
    m_classTree->show();
    m_folderTree->hide();
    // The table was emptied above, so there is nothing left for a tick to stand for.
    m_selectAll->setChecked(false);
}

void LostFileScanDlg::On_Btn_List()
{
    m_btnList->setEnabled(false);
    m_btnList->setBtnImage(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/btn_list_deep.png"));
    m_btnClass->setEnabled(true);
    m_btnClass->setBtnImage(QIVorsalinUtil::getResourcePath() + QStringLiteral("/image/btn_class.png"));
    m_folderView = 1;
    deleteTableWidgetItemNode();
    m_selectAll->setChecked(false);
    m_selectAll->show();
    // Rebuilds only to drop a filter. Without one the folder tree from the last build is still
    // complete.
    if (m_treeState == 0) {
        if (m_partition)
            m_typeName = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
        m_treeState = 1;
        m_sizeFilter = -1;
        m_dateFilter = -1;
        m_classFlags[kPhoto] = m_classFlags[kMusic] = m_classFlags[kVideo] = m_classFlags[kOther] = true;
        m_treesBuilt = false;
        buildFromKeptList();
    }
    // The folder view has no thumbnails, so the table comes back whatever mode was in use, and the
    // thumbnail button goes off below.
    m_thumbs->hide();
    m_table->show();
    m_btnLeft->setEnabled(false);
    m_folderTree->show();
    m_classTree->hide();
}
