// Implementation notes: the copy runs on the browser's worker and reads
// through the same library that browsed the partition, by the found-file
// facade's reader for the partition's type. The worker touches no widget:
// what it needs of the tree and the table is gathered on the GUI thread
// through a blocking queued call, and every change (busy bar, file name,
// unticking) goes back the same way, so the order of the steps holds. A
// ticked folder is listed down to its last sub-folder before the copy, so
// folders never expanded are copied too. Names, the block copy, failures
// and their reasons are the copy-out kit's.
#include <QCheckBox>
#include <QDir>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <deque>

#include "copy_out.h"
#include "data_util.h"
#include "kx/found_files.h"
#include "partition_browser.h"
#include "partition_texts.h"
#include "partition_types.h"

namespace {

const char* const kRowsFolder = "Kestrix";

// A name beginning with "." gets an "a" before it, so the copy is not hidden.
QString rowOutputName(const QString& name)
{
    return name.startsWith(QLatin1Char('.')) ? QStringLiteral("a") + name : name;
}

}  // namespace

bool PartitionRecoveryPage::start()
{
    return Start();
}

void PartitionRecoveryPage::onGui(const std::function<void()>& work)
{
    QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

bool PartitionRecoveryPage::stopSeen()
{
    WaitIfPaused();
    if (IsStopRequested())
        m_stopSeen = true;
    return m_stopSeen;
}

unsigned long long PartitionRecoveryPage::copyBlockSize() const
{
    if (!m_partition)
        return 0;
    if (m_partition->type == FS_EXT2 || m_partition->type == FS_EXT3 || m_partition->type == FS_EXT4)
        return ext2_get_blocksize();
    const int b = get_blocksize(m_partition);
    return b > 0 ? static_cast<unsigned long long>(b) : 0;
}

bool PartitionRecoveryPage::FatorNtfsorHfsRecovery(void* record, QString path, unsigned long long blockSize,
                                                   void* buffer)
{
    if (!m_partition || !record || !buffer || blockSize == 0 || blockSize > INT32_MAX)
        return false;
    const kx::found::RecordReader reader = kx::found::readerForRecord(m_partition, record);
    return copyout::copyToPath(path, reader.size, static_cast<uint32_t>(blockSize), reader.read);
}

copyout::Outcome PartitionRecoveryPage::copyOne(void* record, const QString& folder, const QString& name)
{
    if (!m_run->firstTime(record))
        return copyout::Outcome::Done;  // ticked in the tree and the table: written once
    const kx::found::RecordReader reader = kx::found::readerForRecord(m_partition, record);
    const copyout::Control control{[this] { WaitIfPaused(); }, [this] { return IsStopRequested(); }};
    const copyout::Outcome o = m_run->copy(folder, name, reader, control);
    if (o == copyout::Outcome::Stopped)
        m_stopSeen = true;
    return o;
}

void PartitionRecoveryPage::listSubtree(QTreeWidgetItem* top, copyout::Tally& tally)
{
    // A folder is listed when its parent is expanded; expanding it lists the
    // folders below it. Breadth first, bounded against a damaged volume (a
    // folder already on its path is never listed, so no loop gets here);
    // what a bound leaves unlisted is told, never dropped in silence.
    if (top->parent() && !m_expanded.contains(top->parent()))
        OnItemExpanded(top->parent());
    std::deque<std::pair<QTreeWidgetItem*, int>> queue{{top, 0}};
    int listed = 0;
    while (!queue.empty() && listed < copyout::kMaxWalkFiles) {
        auto [item, depth] = queue.front();
        queue.pop_front();
        if (depth >= copyout::kMaxWalkDepth) {
            if (item->childCount() > 0)
                tally.folderSkipped(QStringLiteral("The folders in \"%1\" were not listed: it lies %2 folders below "
                                                   "\"%3\", as deep as a copy goes.")
                                        .arg(FolderPathText(item))
                                        .arg(depth)
                                        .arg(FolderPathText(top)),
                                    FolderPathText(item));
            continue;
        }
        OnItemExpanded(item);
        for (int i = 0; i < item->childCount(); ++i, ++listed)
            queue.emplace_back(item->child(i), depth + 1);
    }
    if (!queue.empty())
        tally.folderSkipped(QStringLiteral("The walk below \"%1\" stopped after %2 folders: the folders past them "
                                           "were not listed.")
                                .arg(FolderPathText(top))
                                .arg(listed),
                            FolderPathText(top));
}

void PartitionRecoveryPage::OnExecute()
{
    m_stopSeen = false;
    Recovery_Tree();
    Recovery_table();
    emit Close_ProgressBar();
}

void PartitionRecoveryPage::Recovery_Tree()
{
    std::vector<FolderJob> jobs;
    onGui([this, &jobs] {
        if (!m_partition)
            return;
        m_nameText = QDataUtilXXXXX::PartitionTypeToString(static_cast<unsigned>(m_partition->type));
        // Every folder below a ticked one is copied, listed or not: list the
        // ticked subtrees first (their new folders take the tick).
        QList<QTreeWidgetItem*> tops;
        for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
            if ((*it)->checkState(0) == Qt::Checked && (!(*it)->parent() || (*it)->parent()->checkState(0) != Qt::Checked))
                tops.append(*it);
        for (QTreeWidgetItem* top : tops)
            listSubtree(top, m_run->tally);
        for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
            if ((*it)->checkState(0) != Qt::Checked)
                continue;
            // A folder already on its path is told, not entered again (its
            // files are the ones of the folder above, ticked or not).
            const QString loop = (*it)->data(0, kLoopRole).toString();
            if (!loop.isEmpty()) {
                m_run->tally.folderSkipped(loop, FolderPathText(*it));
                setTick(*it, false);
                continue;
            }
            FolderJob job;
            job.item = *it;
            job.folder = (*it)->text(0);
            job.files = filesOf(*it);
            jobs.push_back(std::move(job));
        }
    });
    for (const FolderJob& job : jobs) {
        if (m_stopSeen)
            break;
        // Each ticked folder goes beside the others, named by its own name.
        const QString folder = job.files.empty() ? QString() : m_run->folder({job.folder});
        for (const FileRef& file : job.files) {
            if (stopSeen())
                break;
            onGui([this, &file] { showCopyProgress(file.name); });
            if (copyOne(file.record, folder, file.name) == copyout::Outcome::Stopped)
                break;
        }
        QTreeWidgetItem* item = job.item;
        onGui([this, item] { setTick(item, false); });
    }
}

void PartitionRecoveryPage::Recovery_table()
{
    struct Row {
        bool ticked = false;
        void* record = nullptr;
        QString name;
    };
    std::vector<Row> rows;
    onGui([this, &rows] {
        for (int r = 0; r < m_table->rowCount(); ++r) {
            const QTableWidgetItem* cell = m_table->item(r, 0);
            Row row;
            if (cell) {
                row.ticked = cell->checkState() == Qt::Checked;
                row.record = cell->data(Qt::UserRole).value<void*>();
                row.name = cell->text();
            }
            rows.push_back(row);
        }
    });
    const bool anyTicked = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.ticked; });
    if (anyTicked) {
        const QString folder = m_run->folder({QLatin1String(kRowsFolder)});
        for (size_t i = 0; i < rows.size(); ++i) {
            if (stopSeen())
                break;
            if (!rows[i].ticked)
                continue;
            onGui([this, &rows, i] { showCopyProgress(rows[i].name); });
            if (copyOne(rows[i].record, folder, rowOutputName(rows[i].name)) == copyout::Outcome::Stopped)
                break;
            const int row = static_cast<int>(i);
            onGui([this, row] {
                if (QTableWidgetItem* cell = m_table->item(row, 0))
                    cell->setCheckState(Qt::Unchecked);
            });
        }
        onGui([this] {
            if (m_selectAll->isChecked())
                m_selectAll->setChecked(false);
        });
    }
}
